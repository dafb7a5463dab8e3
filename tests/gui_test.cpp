// The window driven through its real widgets on Qt's offscreen platform.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include "commands.h"
#include "error.h"
#include "main_window.h"
#include "offscreen.h"
#include "platform.h"
#include "startup.h"
#include "test_support.h"

namespace {

// A square wave: the first half of each period is at level, the rest at -level. With period 40 and
// level 9000, samples 0 to 19 are 9000 and 20 to 39 are -9000; the odd period 73 gives 36 high and
// 37 low samples. The period must not be 0, because it divides the index.
std::vector<std::int32_t> tone(std::size_t count, std::int32_t period, std::int32_t level) {
    std::vector<std::int32_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::int32_t phase = static_cast<std::int32_t>(i) % period;
        samples[i] = phase < period / 2 ? level : -level;
    }
    return samples;
}

// A window whose requester records what it would show.
class Window : public testing::Test {
protected:
    // Focus, key and geometry checks need a window that is really on the platform's screen, so the
    // test waits for it. A failed ASSERT here makes GoogleTest skip the test body.
    void SetUp() override {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        std::uint32_t mask = 0;
        // Takes out whatever IDs were queued up to now, so that the first next_id of a test sees
        // only what the test itself caused.
        while (queue.new_input(&mask) != 0) {
        }
    }

    // error_hook is a global that outlives the window, so it is cleared for whichever test
    // follows.
    void TearDown() override { error_hook = nullptr; }

    // Takes the oldest queued ID, or 0 when there is none. new_input wants somewhere to put its
    // mask, which matters only to the queue's own test.
    std::int32_t next_id() {
        std::uint32_t mask = 0;
        return queue.new_input(&mask);
    }

    // Leaves the fields filled and both sound files written, but creates no output file, so its
    // existence later shows that a run wrote it. Tests call this again to undo their changes to
    // the inputs or the fields.
    void make_inputs() {
        write_pcm_wave(modulator, 8000, 16, 1, tone(6000, 40, 9000));
        write_pcm_wave(carrier, 8000, 16, 1, tone(1000, 73, 15000));
        window.pop_modulator->setContents(QString::fromStdString(modulator));
        window.pop_carrier->setContents(QString::fromStdString(carrier));
        window.pop_output->setContents(QString::fromStdString(output));
        inputs.add(modulator);
        inputs.add(carrier);
    }

    // The queue and the three vectors are declared before the window because the window refers to
    // the queue and its requester writes to the vectors. Members are destroyed in reverse order,
    // so the window goes first.
    ReturnIdQueue queue;
    std::vector<QString> shown;
    std::vector<RequesterIcon> icons;
    std::vector<bool> busy_under_requester; // the busy cursor was still up when it showed
    // Replaces the modal message box, which would block the test. One call appends to all three
    // vectors, so the same index describes the same requester in each.
    MainWindow window{queue, [this](QWidget *, const QString &text, RequesterIcon icon) {
                          shown.push_back(text);
                          icons.push_back(icon);
                          busy_under_requester.push_back(QApplication::overrideCursor() != nullptr);
                      }};
    // Has to precede the three paths, whose initialisers call dir.file.
    TempDir dir;
    std::string modulator = dir.file("modulator.wav");
    std::string carrier = dir.file("carrier.wav");
    std::string output = dir.file("output.wav");
    UnchangedFiles inputs;
};

// Gives null for an empty cell and also for a cell that holds a layout or a spacer, so callers can
// compare the result without looking at the item.
QWidget *grid_widget(QGridLayout *grid, int row, int column) {
    QLayoutItem *item = grid->itemAtPosition(row, column);
    return item == nullptr ? nullptr : item->widget();
}

// qobject_cast accepts null, so an empty cell and a widget of another class both give the marker
// text. A misplaced label then fails a comparison instead of crashing the test.
QString label_text(QWidget *widget) {
    auto *label = qobject_cast<QLabel *>(widget);
    return label == nullptr ? QStringLiteral("<not a label>") : label->text();
}

// The controls and the settings record at 67 ms, 50 %, 16 bands, volume 100 %, Normalize on.
void expect_defaults(const MainWindow &window) {
    EXPECT_EQ(window.slider_window_length->value(), 67);
    EXPECT_EQ(window.slider_overlap->value(), 50);
    EXPECT_EQ(window.slider_band_count->value(), 16);
    EXPECT_EQ(window.slider_volume->value(), 100);
    EXPECT_TRUE(window.check_normalize->isChecked());
    EXPECT_EQ(window.slider_volume->valueLabel()->text(), "100");

    // The record is checked apart from the controls because it follows them only when their IDs
    // are dispatched; one of the two can be at the defaults while the other is not.
    const GuiSettings &settings = window.settings();
    EXPECT_EQ(settings.window_ms, 67u);
    EXPECT_EQ(settings.overlap_percent, 50u);
    EXPECT_EQ(settings.band_count, 16u);
    EXPECT_EQ(settings.volume, 1.0);
    EXPECT_EQ(settings.normalize, 1);
}

TEST_F(Window, StartsAtTheDefaults) {
    expect_defaults(window);
    EXPECT_EQ(window.slider_window_length->valueLabel()->text(), "67");

    EXPECT_TRUE(window.running());
    EXPECT_EQ(window.windowTitle(), "Kelmira Vocoder");
    for (PathPopup *popup : {window.pop_modulator, window.pop_carrier, window.pop_output}) {
        EXPECT_EQ(popup->contents(), "");
        EXPECT_EQ(popup->field()->maxLength(), 256);
    }
}

TEST_F(Window, HasTheSliderRanges) {
    struct Range {
        ValueSlider *slider;
        int minimum;
        int maximum;
    };
    // The upper end of the overlap, 50, stays below the 100 % that vocode_derive_sizes refuses,
    // and the lower end of the band count, 1, keeps out the refused 0. Volume 200 is a factor of
    // 2.0.
    for (const Range &range :
         {Range{window.slider_window_length, 1, 500}, Range{window.slider_overlap, 0, 50},
          Range{window.slider_band_count, 1, 64}, Range{window.slider_volume, 0, 200}}) {
        EXPECT_EQ(range.slider->slider()->minimum(), range.minimum);
        EXPECT_EQ(range.slider->slider()->maximum(), range.maximum);
    }
}

TEST_F(Window, KeepsPlayAndVocodeAndListenDisabled) {
    std::vector<QPushButton *> never = {window.play_modulator, window.play_carrier,
                                        window.play_output, window.button_vocode_listen};
    for (QPushButton *button : never) {
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    }
    // With real inputs ID_VOCODE goes through a whole run. Vocode and About are disabled and
    // enabled again by their handlers, and that must not enable the other four buttons along with
    // them.
    make_inputs();
    for (std::int32_t id : {ID_VOCODE, ID_RESTORE_DEFAULTS, ID_ABOUT}) {
        window.dispatch(id);
        for (QPushButton *button : never) {
            EXPECT_FALSE(button->isEnabled()) << "after ID " << id;
        }
    }
    EXPECT_TRUE(window.button_vocode->isEnabled());
    EXPECT_TRUE(window.button_about->isEnabled());
    EXPECT_EQ(window.play_modulator->text(), "Play");
}

TEST_F(Window, LaysOutTheFileRows) {
    // The file rows' grid is the first item of the layout around the pop-ups. If a widget or
    // another kind of layout stood there, the cast would give null and the ASSERT would end the
    // test before the grid is used.
    auto *grid = qobject_cast<QGridLayout *>(
        window.pop_modulator->parentWidget()->layout()->itemAt(0)->layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->columnCount(), 3);
    EXPECT_EQ(label_text(grid_widget(grid, 0, 0)), "Modulator File :");
    EXPECT_EQ(label_text(grid_widget(grid, 1, 0)), "Carrier File :");
    EXPECT_EQ(label_text(grid_widget(grid, 2, 0)), "Output File :");
    EXPECT_EQ(grid_widget(grid, 0, 1), window.pop_modulator);
    EXPECT_EQ(grid_widget(grid, 1, 1), window.pop_carrier);
    EXPECT_EQ(grid_widget(grid, 2, 1), window.pop_output);
    EXPECT_EQ(grid_widget(grid, 0, 2), window.play_modulator);
    EXPECT_EQ(grid_widget(grid, 1, 2), window.play_carrier);
    EXPECT_EQ(grid_widget(grid, 2, 2), window.play_output);
}

TEST_F(Window, LaysOutTheParameterRows) {
    // The frame is reached from a button inside it, so this also proves that Restore Defaults sits
    // within the Parameters group.
    auto *frame = qobject_cast<QGroupBox *>(window.button_restore->parentWidget());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->title(), "Parameters");
    auto *grid = qobject_cast<QGridLayout *>(frame->layout());
    ASSERT_NE(grid, nullptr);
    // Five rows of three cells make 15 items. Each of them is compared below, so an additional
    // item cannot go unnoticed.
    EXPECT_EQ(grid->count(), 15);
    EXPECT_EQ(grid->rowCount(), 5);
    EXPECT_EQ(label_text(grid_widget(grid, 0, 0)), "Window Length :");
    EXPECT_EQ(label_text(grid_widget(grid, 1, 0)), "Window Overlap :");
    EXPECT_EQ(label_text(grid_widget(grid, 2, 0)), "Band Count :");
    EXPECT_EQ(label_text(grid_widget(grid, 3, 0)), "Output Volume :");
    EXPECT_EQ(grid_widget(grid, 0, 1), window.slider_window_length);
    EXPECT_EQ(grid_widget(grid, 1, 1), window.slider_overlap);
    EXPECT_EQ(grid_widget(grid, 2, 1), window.slider_band_count);
    EXPECT_EQ(grid_widget(grid, 3, 1), window.slider_volume);
    EXPECT_EQ(label_text(grid_widget(grid, 0, 2)), "ms");
    EXPECT_EQ(label_text(grid_widget(grid, 1, 2)), "%");
    // The band count has no unit, yet its cell holds an empty label; a cell without one would read
    // "<not a label>".
    EXPECT_EQ(label_text(grid_widget(grid, 2, 2)), "");
    EXPECT_EQ(label_text(grid_widget(grid, 3, 2)), "%");
    EXPECT_EQ(grid_widget(grid, 4, 0), window.button_restore);
    EXPECT_EQ(window.button_restore->text(), "Restore Defaults");
    EXPECT_EQ(label_text(grid_widget(grid, 4, 1)), "Normalize");
    EXPECT_EQ(grid_widget(grid, 4, 2), window.check_normalize);
}

TEST_F(Window, HasTheButtonRowInOrder) {
    std::vector<QPushButton *> row = {window.button_vocode, window.button_vocode_listen,
                                      window.button_about, window.button_quit};
    std::vector<QString> texts = {"Vocode", "Vocode and Listen", "About", "Quit"};
    // Comparing x of neighbours is meaningful only because geometry() is relative to the parent
    // the buttons share, and because SetUp waited until the window was laid out and shown.
    for (std::size_t i = 0; i < row.size(); ++i) {
        EXPECT_EQ(row[i]->text(), texts[i]);
        if (i > 0) {
            EXPECT_LT(row[i - 1]->geometry().x(), row[i]->geometry().x());
        }
    }
}

// One user action and the single ID it has to queue. The action gets the window as an argument
// because the table exists before any fixture does.
struct ControlCase {
    const char *name;
    std::int32_t id;
    std::function<void(MainWindow &)> act;
};

// Without this GoogleTest would print the bytes of the row, std::function included, where the name
// says which control failed.
void PrintTo(const ControlCase &c, std::ostream *os) {
    *os << c.name;
}

class ControlDelivers : public Window, public testing::WithParamInterface<ControlCase> {};

TEST_P(ControlDelivers, ItsReturnId) {
    GetParam().act(window);
    EXPECT_EQ(next_id(), GetParam().id);
    // One action queues one ID; a second one would make the event loop handle the same action
    // twice.
    EXPECT_EQ(next_id(), 0);
}

// Works through mouse events, which a disabled button ignores, hence the enabling. The button
// stays enabled afterwards, so a test that looks at the enabled state cannot use this first.
void click(QAbstractButton *button) {
    button->setEnabled(true); // the Play buttons and Vocode and Listen are never enabled
    QTest::mouseClick(button, Qt::LeftButton);
}

// The sliders are moved with the Left key because the overlap starts at 50, its maximum: a step to
// the right would change no value and queue no ID. close() only queues RETURN_ID_QUIT; whether the
// window really ends is decided when that ID is dispatched.
const ControlCase control_cases[] = {
    {"CloseGadget", RETURN_ID_QUIT, [](MainWindow &w) { w.close(); }},
    {"WindowLength", ID_WINDOW_LENGTH,
     [](MainWindow &w) { QTest::keyClick(w.slider_window_length->slider(), Qt::Key_Left); }},
    {"Overlap", ID_OVERLAP,
     [](MainWindow &w) { QTest::keyClick(w.slider_overlap->slider(), Qt::Key_Left); }},
    {"BandCount", ID_BAND_COUNT,
     [](MainWindow &w) { QTest::keyClick(w.slider_band_count->slider(), Qt::Key_Left); }},
    {"Volume", ID_VOLUME,
     [](MainWindow &w) { QTest::keyClick(w.slider_volume->slider(), Qt::Key_Left); }},
    {"Normalize", ID_NORMALIZE,
     [](MainWindow &w) { QTest::keyClick(w.check_normalize, Qt::Key_Space); }},
    {"RestoreDefaults", ID_RESTORE_DEFAULTS, [](MainWindow &w) { click(w.button_restore); }},
    {"Vocode", ID_VOCODE, [](MainWindow &w) { click(w.button_vocode); }},
    {"VocodeAndListen", ID_VOCODE_LISTEN, [](MainWindow &w) { click(w.button_vocode_listen); }},
    {"About", ID_ABOUT, [](MainWindow &w) { click(w.button_about); }},
    {"Quit", ID_QUIT, [](MainWindow &w) { click(w.button_quit); }},
    {"PlayModulator", ID_PLAY_MODULATOR, [](MainWindow &w) { click(w.play_modulator); }},
    {"PlayCarrier", ID_PLAY_CARRIER, [](MainWindow &w) { click(w.play_carrier); }},
    {"PlayOutput", ID_PLAY_OUTPUT, [](MainWindow &w) { click(w.play_output); }},
};

// The lambda makes the row's name part of the test's name, so names must be unique within a table
// and hold neither spaces nor punctuation.
INSTANTIATE_TEST_SUITE_P(Controls, ControlDelivers, testing::ValuesIn(control_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Window, ReadsTheSettingsFromTheWidgetsWhenTheirIdsArrive) {
    window.slider_window_length->setValue(250);
    window.slider_overlap->setValue(10);
    window.slider_band_count->setValue(64);
    window.check_normalize->setChecked(false);
    window.slider_band_count->setValue(33); // two queued IDs, both read the current value
    // setValue and setChecked queue IDs just as the user's input does, and the record is untouched
    // until this loop. Both band count IDs are handled after the second setValue, so each reads 33
    // and the 64 never reaches the record.
    for (std::int32_t id = next_id(); id != 0; id = next_id()) {
        window.dispatch(id);
    }
    EXPECT_EQ(window.settings().window_ms, 250u);
    EXPECT_EQ(window.settings().overlap_percent, 10u);
    EXPECT_EQ(window.settings().band_count, 33u);
    EXPECT_EQ(window.settings().normalize, 0);
}

class VolumeSlider : public Window, public testing::WithParamInterface<int> {};

TEST_P(VolumeSlider, GivesPercentOverOneHundred) {
    window.slider_volume->setValue(GetParam());
    EXPECT_EQ(next_id(), ID_VOLUME);
    window.dispatch(ID_VOLUME);
    // An exact comparison is sound here: 0, 1.5 and 2.0 all have exact binary values.
    EXPECT_EQ(window.settings().volume, GetParam() / 100.0);
    EXPECT_EQ(window.slider_volume->valueLabel()->text(), QString::number(GetParam()));
}

// 100 is missing on purpose: the slider already stands there, so setting it would change nothing
// and queue no ID.
INSTANTIATE_TEST_SUITE_P(Percent, VolumeSlider, testing::Values(0, 150, 200));

TEST_F(Window, RestoresTheDefaultsAfterChanges) {
    window.slider_window_length->setValue(500);
    window.slider_overlap->setValue(0);
    window.slider_band_count->setValue(64);
    window.slider_volume->setValue(0);
    window.check_normalize->setChecked(false);
    // Brings the changes into the record first, so that restoring has something to undo in the
    // record as well as in the controls.
    for (std::int32_t id = next_id(); id != 0; id = next_id()) {
        window.dispatch(id);
    }
    click(window.button_restore);
    // Restoring moves the controls, which queue IDs of their own behind ID_RESTORE_DEFAULTS. The
    // loop handles these too, and they must read the default values and not bring back old ones.
    for (std::int32_t id = next_id(); id != 0; id = next_id()) {
        window.dispatch(id);
    }
    expect_defaults(window);
}

TEST_F(Window, RestoreDefaultsSetsTheRecordWithoutTheNotifications) {
    window.slider_overlap->setValue(5);
    // The 5 must reach the record before the restore; otherwise the record would still hold the
    // initial 50 and the check below would prove nothing.
    window.dispatch(next_id());
    window.dispatch(ID_RESTORE_DEFAULTS);
    // Throws away the IDs that the moved controls queued, so the 50 can only have come from the
    // handler of ID_RESTORE_DEFAULTS itself.
    queue.clear();
    EXPECT_EQ(window.settings().overlap_percent, 50u);
}

class IdChangingNothing : public Window, public testing::WithParamInterface<std::int32_t> {};

TEST_P(IdChangingNothing, LeavesSettingsWidgetsAndRunning) {
    // Moves one setting off its default, so that an ID that wrongly restores the defaults shows up
    // as 16 instead of 40.
    window.slider_band_count->setValue(40);
    window.dispatch(next_id());
    window.pop_output->setContents(QString::fromStdString(output));
    window.dispatch(GetParam());
    EXPECT_EQ(window.settings().band_count, 40u);
    EXPECT_EQ(window.settings().window_ms, 67u);
    EXPECT_EQ(window.slider_band_count->value(), 40);
    EXPECT_TRUE(window.running());
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_EQ(next_id(), 0);
}

// 0 is what new_input gives for an empty queue, so dispatching it has to be harmless.
INSTANTIATE_TEST_SUITE_P(Ids, IdChangingNothing,
                         testing::Values(ID_VOCODE_LISTEN, ID_PLAY_MODULATOR, ID_PLAY_CARRIER,
                                         ID_PLAY_OUTPUT, 0, 14, -2));

// A flag that is true leaves the field as make_inputs filled it; false empties it. The message is
// the only one that may appear.
struct EmptyFieldCase {
    const char *name;
    bool modulator;
    bool carrier;
    bool output;
    const char *message;
};

void PrintTo(const EmptyFieldCase &c, std::ostream *os) {
    *os << c.name;
}

class VocodeWithEmptyField : public Window, public testing::WithParamInterface<EmptyFieldCase> {};

TEST_P(VocodeWithEmptyField, ShowsItsMessageAndEnablesVocodeAgain) {
    const EmptyFieldCase &c = GetParam();
    make_inputs();
    // The fields are emptied after make_inputs, so the files themselves exist and an empty field
    // is the one reason for the refusal.
    if (!c.modulator) {
        window.pop_modulator->setContents("");
    }
    if (!c.carrier) {
        window.pop_carrier->setContents("");
    }
    if (!c.output) {
        window.pop_output->setContents("");
    }
    window.dispatch(ID_VOCODE);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], c.message);
    EXPECT_EQ(icons[0], RequesterIcon::Warning);
    EXPECT_TRUE(window.button_vocode->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_TRUE(window.running());
}

// The fields are checked from the modulator to the output and the first empty one ends the check:
// with all three empty only the modulator's message is shown.
const EmptyFieldCase empty_field_cases[] = {
    {"AllEmpty", false, false, false, "Modulator file not specified!"},
    {"NoCarrier", true, false, true, "Carrier file not specified!"},
    {"NoOutput", true, true, false, "Output file not specified!"},
};

INSTANTIATE_TEST_SUITE_P(Fields, VocodeWithEmptyField, testing::ValuesIn(empty_field_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Window, VocodesAndStaysReadyForAnotherRun) {
    make_inputs();
    window.slider_band_count->setValue(8);
    window.slider_volume->setValue(150);
    // The run takes its values from the record, so the queued IDs have to be dispatched before
    // ID_VOCODE.
    for (std::int32_t id = next_id(); id != 0; id = next_id()) {
        window.dispatch(id);
    }
    window.dispatch(ID_VOCODE);
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(shown.empty()) << shown.front().toStdString();
    EXPECT_TRUE(window.button_vocode->isEnabled());
    EXPECT_TRUE(window.running());

    // A fresh GuiSettings holds the same defaults as the window, so only the two changed values
    // are set here: 8 bands, and 150 % as the factor 1.5. The command's output is then the measure
    // for the window's, byte for byte.
    GuiSettings settings;
    settings.band_count = 8;
    settings.volume = 1.5;
    std::string reference = dir.file("reference.wav");
    ASSERT_TRUE(vocode_command(settings, modulator, carrier, reference).done);
    EXPECT_EQ(read_bytes(output), read_bytes(reference));

    // A second run in the same window, over the existing output. The bands and the volume stay as
    // they were, so equal bytes show that the run used the new length and kept the other settings.
    window.slider_window_length->setValue(20);
    window.dispatch(next_id());
    window.dispatch(ID_VOCODE);
    EXPECT_TRUE(shown.empty());
    settings.window_ms = 20;
    ASSERT_TRUE(vocode_command(settings, modulator, carrier, reference).done);
    EXPECT_EQ(read_bytes(output), read_bytes(reference));
}

// A run disables the focused Vocode button; the focus comes back to it instead of passing on to
// About, where the next Return would open the About requester. A failed run too.
TEST_F(Window, KeepsTheFocusOnVocodeAfterARun) {
    // The successful pass comes first; the failing one then refills the fields with make_inputs
    // and names a carrier that does not exist. A failed run leaves by another path, which has to
    // give the focus back as well.
    for (bool fail : {false, true}) {
        make_inputs();
        if (fail) {
            window.pop_carrier->setContents(QString::fromStdString(dir.file("missing.wav")));
        }
        // QApplication::focusWidget gives null while no window of the application is active, so
        // the window is activated before the focus is set.
        window.activateWindow();
        window.button_vocode->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), window.button_vocode);
        window.dispatch(ID_VOCODE);
        EXPECT_EQ(shown.size(), fail ? 1u : 0u);
        EXPECT_EQ(QApplication::focusWidget(), window.button_vocode) << "fail " << fail;
        // The key goes to whichever widget holds the focus, as real typing does. Had the focus
        // passed on to About, ID_ABOUT would be queued instead.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(next_id(), ID_VOCODE);
        // The requesters are counted for each pass, so the list starts empty again.
        shown.clear();
    }
}

TEST_F(Window, PassesABlankPathOnAsAPath) {
    make_inputs();
    window.pop_carrier->setContents(" ");
    window.dispatch(ID_VOCODE);
    ASSERT_EQ(shown.size(), 1u);
    // A single blank is not an empty field, so it passes the check for missing names and reaches
    // fopen. The two spaces in the message are the one after "fopen" and the path itself.
    EXPECT_EQ(shown[0], "fopen  : No such file or directory");
}

// The step functions receive nothing but an index, so they reach the window through this global. A
// test that uses it has to set it before its dispatch, because an earlier test's window is gone by
// then.
MainWindow *busy_window = nullptr;
// Starts as true, so a run that never came to a step fails the check for false.
bool vocode_enabled_in_run = true;

// Posts the press and the release instead of sending them, so that they wait in Qt's event queue
// like input that arrives while the program is busy. Qt takes ownership of posted events and
// deletes them, which is why they are made with new. The release carries NoButton as its state
// because no button is down any more.
void post_click(QWidget *target) {
    QPointF centre = QRectF(target->rect()).center();
    QPointF global = target->mapToGlobal(centre);
    QCoreApplication::postEvent(target,
                                new QMouseEvent(QEvent::MouseButtonPress, centre, global,
                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(target,
                                new QMouseEvent(QEvent::MouseButtonRelease, centre, global,
                                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// Clicks Vocode and About while the run goes on.
int step_clicking(std::int32_t) {
    // Read at every step, so the value of the last step is the one the test sees.
    vocode_enabled_in_run = busy_window->button_vocode->isEnabled();
    post_click(busy_window->button_vocode);
    post_click(busy_window->button_about);
    return 0;
}

TEST_F(Window, DiscardsInputThatArrivesDuringARun) {
    make_inputs();
    busy_window = &window;
    window.hooks.step = step_clicking;
    window.dispatch(ID_VOCODE);
    EXPECT_FALSE(vocode_enabled_in_run);
    EXPECT_TRUE(window.button_vocode->isEnabled());
    // next_id also delivers events that are still pending, so clicks left in Qt's queue by the run
    // would turn up here as IDs, not only those already queued as IDs.
    EXPECT_EQ(next_id(), 0) << "a click made during the run was acted on";
    EXPECT_TRUE(shown.empty());

    // Input after the run is handled as usual.
    post_click(window.button_about);
    // Nothing else between the posting and this line handles events: new_input must deliver them
    // itself before it looks for an ID.
    EXPECT_EQ(next_id(), ID_ABOUT);
}

// The pointer's shape over the window at the last step of a run, Qt::ArrowCursor for none set.
Qt::CursorShape cursor_in_run = Qt::ArrowCursor;

// overrideCursor gives null when no cursor is set for the whole application, which is reported as
// the ordinary arrow.
Qt::CursorShape current_cursor() {
    const QCursor *cursor = QApplication::overrideCursor();
    return cursor == nullptr ? Qt::ArrowCursor : cursor->shape();
}

int step_looking(std::int32_t) {
    cursor_in_run = current_cursor();
    return 0;
}

// A disk that fills up in the middle of the run.
int step_failing(std::int32_t index) {
    cursor_in_run = current_cursor();
    // Fails in the third step, indexes 0 and 1 having gone through. The cursor is recorded above
    // this, before the report interrupts the run.
    if (index == 2) {
        error_report("wave_write: write error: %s", "No space left on device");
    }
    return 0;
}

TEST_F(Window, ShowsABusyCursorFromStartToEndOfARun) {
    make_inputs();
    // The run that completes comes first and shows no requester, so the single one counted after
    // the loop belongs to the failing run.
    for (auto step : {step_looking, step_failing}) {
        // Back to the arrow for each pass, or the wait cursor seen in the first run would satisfy
        // the check in the second.
        cursor_in_run = Qt::ArrowCursor;
        window.hooks.step = step;
        window.dispatch(ID_VOCODE);
        EXPECT_EQ(cursor_in_run, Qt::WaitCursor);
        // Qt keeps override cursors on a stack, and null means that it is empty: each cursor the
        // run set has been taken off again, after a failure too.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor stays";
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "wave_write: write error: No space left on device");
    EXPECT_FALSE(busy_under_requester[0]) << "the requester shows a busy cursor";
}

TEST_F(Window, ShowsAnEngineErrorAndGoesOn) {
    make_inputs();
    // Replaces the 16-bit modulator under the same name with a 24-bit one, so that the fields stay
    // valid and the refusal comes from the engine's reader.
    write_pcm_wave(modulator, 8000, 24, 1, std::vector<std::int32_t>(3000, 5));
    window.dispatch(ID_VOCODE);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "wave_read: only 8-bit and 16-bit audio supported");
    EXPECT_EQ(icons[0], RequesterIcon::Warning);
    EXPECT_FALSE(busy_under_requester[0]);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(output)) << "the incomplete output stays behind";
    EXPECT_TRUE(window.button_vocode->isEnabled());
    EXPECT_TRUE(window.running());

    // Writes the 16-bit modulator again. The same window then has to complete a run, and the count
    // of requesters stays at the 1 from the failure.
    make_inputs();
    window.dispatch(ID_VOCODE);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(output));
}

TEST_F(Window, ShowsTheAboutText) {
    bool about_enabled = true;
    // This window gets a requester of its own that looks at the About button while the text is up.
    // The lambda is made before the window it asks about, so it finds it through busy_window,
    // which is set before the dispatch.
    MainWindow about_window(queue, [&](QWidget *, const QString &text, RequesterIcon icon) {
        about_enabled = busy_window->button_about->isEnabled();
        shown.push_back(text);
        icons.push_back(icon);
    });
    busy_window = &about_window;
    about_window.dispatch(ID_ABOUT);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(icons[0], RequesterIcon::Information);
    QStringList lines = shown[0].split('\n');
    ASSERT_EQ(lines.size(), 7);
    EXPECT_TRUE(lines[0].startsWith("Kelmira Vocoder 1.3"));
    EXPECT_EQ(lines[2], "");
    EXPECT_TRUE(lines[3].startsWith("Sorvenda 0.1"));
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "Read the supplied documentation for more information about this program.");
    for (int i : {0, 1, 3, 4}) {
        EXPECT_TRUE(lines[i].contains("the Sorvenda developers")) << lines[i].toStdString();
    }
    // Started as true, so false proves that the requester ran and found the button disabled.
    EXPECT_FALSE(about_enabled);
    EXPECT_TRUE(about_window.button_about->isEnabled());
}

// The parameter picks one of the three path pop-ups, so that an open dialog is shown to hold back
// the close gadget whichever pop-up it belongs to.
class QuitGuard : public Window, public testing::WithParamInterface<int> {
protected:
    PathPopup *popup() {
        PathPopup *popups[] = {window.pop_modulator, window.pop_carrier, window.pop_output};
        return popups[GetParam()];
    }
};

TEST_P(QuitGuard, RefusesTheCloseGadgetWhileAFileDialogIsOpen) {
    QTest::mouseClick(popup()->popButton(), Qt::LeftButton);
    ASSERT_NE(popup()->dialog(), nullptr);
    EXPECT_TRUE(popup()->dialog()->isVisible());
    // A modal dialog would keep the close gadget from being used at all; it is because this one is
    // not modal that the guard is needed.
    EXPECT_FALSE(popup()->dialog()->isModal());
    EXPECT_TRUE(popup()->requesterActive());

    // close() hides nothing and only queues its ID. The refusal happens in dispatch, which shows
    // the warning and leaves the window running and visible.
    window.close();
    window.dispatch(next_id());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "You must close the ASL-requester before you can quit the program!");
    EXPECT_EQ(icons[0], RequesterIcon::Warning);
    EXPECT_TRUE(window.running());
    EXPECT_TRUE(window.isVisible());

    // The Quit button is not guarded: its ID ends the program even with the dialog open, unlike
    // RETURN_ID_QUIT.
    window.dispatch(ID_QUIT);
    EXPECT_FALSE(window.running());
    // Closes the dialog that the test left open, before the fixture is taken down.
    popup()->dialog()->reject();
}

TEST_P(QuitGuard, AcceptsTheCloseGadgetOnceTheDialogIsClosed) {
    QTest::mouseClick(popup()->popButton(), Qt::LeftButton);
    // Cancelling is enough to lift the guard; no file has to be picked.
    popup()->dialog()->reject();
    EXPECT_FALSE(popup()->requesterActive());
    window.dispatch(RETURN_ID_QUIT);
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(window.running());
}

INSTANTIATE_TEST_SUITE_P(Popups, QuitGuard, testing::Values(0, 1, 2));

// Opens the pop-up's file dialog with its own button.
QFileDialog *open_dialog(PathPopup *popup) {
    QTest::mouseClick(popup->popButton(), Qt::LeftButton);
    return popup->dialog();
}

// Presses the dialog's accept button (Open or Save).
void accept_dialog(QFileDialog *dialog) {
    // accept is protected in QFileDialog but public in QDialog, and it is virtual: the call
    // through the base class compiles and still runs the file dialog's own checks, such as the
    // question before a file is replaced.
    static_cast<QDialog *>(dialog)->accept(); // QFileDialog::accept, as its own button does
}

// The accept button's text without its shortcut marker.
QString accept_button_text(QFileDialog *dialog) {
    // Searches the children of Qt's own widget dialog. The marker texts below match no expected
    // button text, so a dialog built otherwise fails the comparison.
    auto *box = dialog->findChild<QDialogButtonBox *>();
    if (box == nullptr) {
        return "<no buttons>";
    }
    for (QAbstractButton *button : box->buttons()) {
        if (box->buttonRole(button) == QDialogButtonBox::AcceptRole) {
            return button->text().remove('&');
        }
    }
    return "<no accept button>";
}

// Answers the next question box that comes up (such as the one before a file is replaced) with
// the button named answer, and records its text.
class QuestionAnswerer {
public:
    // Must exist before the call that opens the box, because that call blocks in an event loop of
    // its own, in which only the timer can still act. The timer repeats until the object is
    // destroyed, so the object's scope should end with the question it is meant for. The callback
    // holds this, so the object has to stay where it is.
    explicit QuestionAnswerer(QString answer) : answer_(std::move(answer)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // Null as long as no modal widget is up, and also when the modal widget is not a
            // message box; the next tick looks again.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            text = box->text();
            for (QAbstractButton *button : box->buttons()) {
                if (button->text().remove('&') == answer_) {
                    button->click();
                    return;
                }
            }
            // No button has the wanted text. Rejecting the box lets the blocked call return, so
            // the test fails on its checks instead of hanging.
            box->reject();
        });
        timer_.start(10);
    }

    QString text;

private:
    QString answer_;
    QTimer timer_;
};

TEST_F(Window, FileDialogsPickSoundFilesAndSaveTheOutput) {
    struct DialogCase {
        PathPopup *popup;
        const char *title;
        QFileDialog::AcceptMode accept_mode;
        QFileDialog::FileMode file_mode;
        const char *button;
        std::string pick;
    };
    // The dialogs for the inputs accept existing files only, so one is created, and both of them
    // pick it. The output file is left out, so that saving raises no question.
    write_bytes(modulator, {0});
    const DialogCase cases[] = {
        {window.pop_modulator, "Select a Modulator File...", QFileDialog::AcceptOpen,
         QFileDialog::ExistingFile, "Open", modulator},
        {window.pop_carrier, "Select a Carrier File...", QFileDialog::AcceptOpen,
         QFileDialog::ExistingFile, "Open", modulator},
        {window.pop_output, "Select a Output File...", QFileDialog::AcceptSave,
         QFileDialog::AnyFile, "Save", output},
    };
    const QStringList filters = {"Sound files (*.wav *.wave *.aif *.aiff *.aifc)", "All files (*)"};
    for (const DialogCase &c : cases) {
        QFileDialog *dialog = open_dialog(c.popup);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), c.title);
        EXPECT_EQ(dialog->nameFilters(), filters);
        EXPECT_EQ(dialog->selectedNameFilter(), filters[0]);
        EXPECT_EQ(dialog->acceptMode(), c.accept_mode);
        EXPECT_EQ(dialog->fileMode(), c.file_mode);
        EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_EQ(accept_button_text(dialog), c.button);
        dialog->setDirectory(QString::fromStdString(dir.path().string()));
        dialog->selectFile(QString::fromStdString(c.pick));
        accept_dialog(dialog);
        // An accepted dialog puts the full path into its field and is closed, which also lifts the
        // guard on quitting.
        EXPECT_EQ(c.popup->contents(), QString::fromStdString(c.pick));
        EXPECT_FALSE(c.popup->requesterActive());
    }
}

TEST_F(Window, FileDialogsOpenInTheFieldsFolderElseInTheLastPicksFolder) {
    TempDir elsewhere;
    std::filesystem::create_directory(dir.path() / "speech");
    std::string speech = dir.file("speech/voice.wav");
    write_bytes(speech, {0});
    // Compares resolved paths, because the temporary folder may be reached through a symbolic
    // link. canonical throws for a folder that does not exist, so this also proves that the folder
    // is there.
    auto folder = [](QFileDialog *dialog) {
        return std::filesystem::canonical(dialog->directory().absolutePath().toStdString());
    };

    // Its field's folder, with the name selected.
    window.pop_carrier->setContents(QString::fromStdString(elsewhere.file("chord.wav")));
    // chord.wav itself was never created; the existing folder in the field is enough to decide
    // where the dialog opens.
    QFileDialog *carrier_dialog = open_dialog(window.pop_carrier);
    EXPECT_EQ(folder(carrier_dialog), std::filesystem::canonical(elsewhere.path()));
    carrier_dialog->reject();

    // A pick in one dialog is where the others open while their fields name no folder.
    QFileDialog *modulator_dialog = open_dialog(window.pop_modulator);
    modulator_dialog->setDirectory(QString::fromStdString(dir.path().string()));
    modulator_dialog->selectFile(QString::fromStdString(speech));
    accept_dialog(modulator_dialog);
    ASSERT_EQ(window.pop_modulator->contents(), QString::fromStdString(speech));
    // The folder "gone" does not exist, so the output field names no usable folder and the dialog
    // falls back on "speech", where the modulator was just picked.
    window.pop_output->setContents(QString::fromStdString(dir.file("gone/robot.wav")));
    QFileDialog *output_dialog = open_dialog(window.pop_output);
    EXPECT_EQ(folder(output_dialog), std::filesystem::canonical(dir.path() / "speech"));
    output_dialog->reject();

    // The field's own folder wins over the last pick, also when the dialog was open before.
    carrier_dialog = open_dialog(window.pop_carrier);
    EXPECT_EQ(folder(carrier_dialog), std::filesystem::canonical(elsewhere.path()));
    carrier_dialog->reject();
    // With the field empty, the same dialog now opens in the last pick's folder, although it stood
    // in the other folder a moment ago.
    window.pop_carrier->setContents("");
    carrier_dialog = open_dialog(window.pop_carrier);
    EXPECT_EQ(folder(carrier_dialog), std::filesystem::canonical(dir.path() / "speech"));
    carrier_dialog->reject();
}

TEST_F(Window, OutputDialogAsksBeforeReplacingAFile) {
    write_bytes(output, {1, 2, 3});
    // The field starts with a different name, so it can be seen whether the answer changed it.
    window.pop_output->setContents(QString::fromStdString(dir.file("other.wav")));
    QFileDialog *dialog = open_dialog(window.pop_output);
    dialog->selectFile(QString::fromStdString(output));
    {
        // "No" must leave the dialog open for another choice and the field as it was. The block
        // ends this answerer's timer, or it would still be there to answer the second question
        // with "No".
        QuestionAnswerer no("No");
        accept_dialog(dialog);
        EXPECT_TRUE(no.text.contains("already exists")) << no.text.toStdString();
    }
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(window.pop_output->contents(), QString::fromStdString(dir.file("other.wav")));
    {
        QuestionAnswerer yes("Yes");
        accept_dialog(dialog);
        EXPECT_FALSE(yes.text.isEmpty());
    }
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(window.pop_output->contents(), QString::fromStdString(output));
    // The dialog only chooses a name. Even after "Yes" the old contents stay until a run replaces
    // them.
    EXPECT_EQ(read_bytes(output), (std::vector<std::uint8_t>{1, 2, 3})) << "the dialog wrote";
}

TEST_F(Window, OutputDialogGivesANameWithoutSuffixTheModulators) {
    struct SuffixCase {
        const char *modulator;
        const char *typed;
        const char *saved;
    };
    // A typed name without a suffix gets that of the modulator, its case kept: speech.AIFF makes
    // robot into robot.AIFF. aifc becomes aiff, a typed suffix wins over the modulator's, and a
    // modulator without one adds nothing. Only the modulator's name counts, no such file is
    // written.
    const SuffixCase cases[] = {
        {"speech.wav", "robot", "robot.wav"},   {"speech.AIFF", "robot", "robot.AIFF"},
        {"speech.aifc", "robot", "robot.aiff"}, {"speech.aif", "robot.wav", "robot.wav"},
        {"speech", "robot", "robot"},           {"", "robot", "robot"},
    };
    for (const SuffixCase &c : cases) {
        window.pop_modulator->setContents(c.modulator);
        // Emptied for each row, so that the name from the previous row does not take part in the
        // next dialog.
        window.pop_output->setContents("");
        QFileDialog *dialog = open_dialog(window.pop_output);
        dialog->setDirectory(QString::fromStdString(dir.path().string()));
        dialog->selectFile(c.typed);
        accept_dialog(dialog);
        EXPECT_EQ(window.pop_output->contents(), QString::fromStdString(dir.file(c.saved)))
            << c.modulator;
    }
}

TEST(OutputSuffix, IsTheModulatorsSoundFileSuffix) {
    // Upper case is kept through the change from aifc to aiff, so SPEECH.AIFC gives AIFF. A suffix
    // that is none of the sound files' gives an empty result, and so does a dot that belongs to a
    // folder, as in dir.wav/speech.
    const std::pair<const char *, const char *> cases[] = {
        {"/a/speech.wav", "wav"}, {"speech.WAV", "WAV"},
        {"speech.wave", "wave"},  {"speech.aif", "aif"},
        {"speech.aiff", "aiff"},  {"speech.aifc", "aiff"},
        {"SPEECH.AIFC", "AIFF"},  {"speech.txt", ""},
        {"speech", ""},           {"", ""},
        {"dir.wav/speech", ""},
    };
    for (const auto &[path, suffix] : cases) {
        EXPECT_EQ(output_suffix(path), suffix) << path;
    }
}

// A drag from another program that ends over target: its mime data as a file manager gives it
// (text/uri-list, and the same as text/plain), entered, moved and dropped. Returns the action
// the window took the drop as, Qt::IgnoreAction when it refused it.
Qt::DropAction drag_and_drop(QWidget *target, const QStringList &uris,
                             Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction |
                                                       Qt::LinkAction) {
    QMimeData mime;
    // A text/uri-list ends each line with a carriage return and a line feed, the last one too.
    mime.setData("text/uri-list", (uris.join("\r\n") + "\r\n").toUtf8());
    mime.setText(uris.join("\n"));
    const QPointF at = QRectF(target->rect()).center();
    QDragEnterEvent enter(at.toPoint(), offered, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at.toPoint(), offered, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    // The drop is sent even if the enter or move event was refused, so the drop handler has to do
    // its own refusing. Sending the events straight to the target also needs no pointer or drag
    // loop.
    QDropEvent drop(at, offered, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

struct DropCase {
    const char *name;
    int target;                    // 0 to 2: a path field; 3: a slider; 4: the Vocode button
    std::vector<std::string> uris; // %D stands for the test's folder
    Qt::DropActions offered;
    std::vector<std::string> fields; // the three fields afterwards; %D the folder, "=" unchanged
};

void PrintTo(const DropCase &c, std::ostream *os) {
    *os << c.name;
}

class Drop : public Window, public testing::WithParamInterface<DropCase> {
protected:
    // Replaces each "%D" and leaves other percent signs, such as the escape %20, for the URL
    // decoding. The search starts from the front again each time, so it ends only because the
    // folder's path has no "%D" in it; the path must also need no escaping, as it goes into the
    // URLs as it is.
    std::string expand(const std::string &text) {
        std::string folder = dir.path().string();
        std::string out = text;
        for (std::size_t at = out.find("%D"); at != std::string::npos; at = out.find("%D")) {
            out.replace(at, 2, folder);
        }
        return out;
    }

    // Indexes 0 to 2 follow the order of the fields in DropCase, so a single file dropped on
    // target i is expected in field i.
    QWidget *target(int index) {
        QWidget *targets[] = {window.pop_modulator->field(), window.pop_carrier->field(),
                              window.pop_output->field(), window.slider_overlap->slider(),
                              window.button_vocode};
        return targets[index];
    }
};

TEST_P(Drop, FillsTheFieldsWithLocalPathsOnly) {
    const DropCase &c = GetParam();
    std::filesystem::create_directory(dir.path() / "sub dir");
    // Three different texts, so that a path put into the wrong field, or a field emptied by a
    // refused drop, is noticed.
    const QString before[] = {"mod before", "car before", "out before"};
    PathPopup *popups[] = {window.pop_modulator, window.pop_carrier, window.pop_output};
    for (int i = 0; i < 3; ++i) {
        popups[i]->setContents(before[i]);
    }
    QStringList uris;
    for (const std::string &uri : c.uris) {
        uris << QString::fromStdString(expand(uri));
    }
    // A row whose fields all stay unchanged is one whose drop has to be refused, which is why the
    // table has no separate flag for it.
    const bool filled = c.fields != std::vector<std::string>{"=", "=", "="};
    const Qt::DropAction taken = drag_and_drop(target(c.target), uris, c.offered);
    // Never a move, which would let the source delete the file.
    const Qt::DropAction as = (c.offered & Qt::CopyAction) != 0 ? Qt::CopyAction : Qt::LinkAction;
    // Copy is preferred where it is offered. LinkWithoutCopy offers a link or a move and is taken
    // as a link; MoveOnly leaves nothing acceptable and is refused.
    EXPECT_EQ(taken, filled ? as : Qt::IgnoreAction);
    for (int i = 0; i < 3; ++i) {
        QString expected =
            c.fields[i] == "=" ? before[i] : QString::fromStdString(expand(c.fields[i]));
        EXPECT_EQ(popups[i]->contents(), expected) << "field " << i;
    }
    // Filling fields by a drop queues no ID, so a drop on the Vocode button does not start a run
    // either.
    EXPECT_EQ(next_id(), 0);
}

const Qt::DropActions any_action = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

// One file goes to the field under the pointer and is refused elsewhere. Two or three fill the
// fields from the modulator on, wherever they land: two on the output field change the modulator
// and the carrier only. Four files, a folder, a web address or another host refuse the whole drop,
// so LocalAndWeb does not take its local half. Escapes are decoded, %25 to a plain %, and a host
// of localhost counts as local. The dropped files need not exist.
const DropCase drop_cases[] = {
    {"OnModulator",
     0,
     {"file://%D/my%20speech%C3%A9.wav"},
     any_action,
     {"%D/my speech\u00e9.wav", "=", "="}},
    {"OnCarrier", 1, {"file://%D/chord.aiff"}, any_action, {"=", "%D/chord.aiff", "="}},
    {"OnOutput", 2, {"file://%D/robot%25.wav"}, any_action, {"=", "=", "%D/robot%.wav"}},
    {"LocalhostUrl", 0, {"file://localhost%D/a.wav"}, any_action, {"%D/a.wav", "=", "="}},
    {"LinkWithoutCopy",
     0,
     {"file://%D/a.wav"},
     Qt::LinkAction | Qt::MoveAction,
     {"%D/a.wav", "=", "="}},
    {"TwoOnAField",
     2,
     {"file://%D/m.wav", "file://%D/c.wav"},
     any_action,
     {"%D/m.wav", "%D/c.wav", "="}},
    {"ThreeOnASlider",
     3,
     {"file://%D/m.wav", "file://%D/c.wav", "file://%D/o.wav"},
     any_action,
     {"%D/m.wav", "%D/c.wav", "%D/o.wav"}},
    {"ThreeOnVocode",
     4,
     {"file://%D/m.wav", "file://%D/c.wav", "file://%D/o.wav"},
     any_action,
     {"%D/m.wav", "%D/c.wav", "%D/o.wav"}},
    {"WebUrl", 0, {"https://example.org/speech.wav"}, any_action, {"=", "=", "="}},
    {"OtherHost", 0, {"file://far.example.org%D/a.wav"}, any_action, {"=", "=", "="}},
    {"LocalAndWeb", 3, {"file://%D/m.wav", "ftp://example.org/c.wav"}, any_action, {"=", "=", "="}},
    {"Folder", 1, {"file://%D/sub%20dir"}, any_action, {"=", "=", "="}},
    {"OneOffTheFields", 3, {"file://%D/m.wav"}, any_action, {"=", "=", "="}},
    {"Four",
     0,
     {"file://%D/1.wav", "file://%D/2.wav", "file://%D/3.wav", "file://%D/4.wav"},
     any_action,
     {"=", "=", "="}},
    {"MoveOnly", 0, {"file://%D/a.wav"}, Qt::MoveAction, {"=", "=", "="}},
};

INSTANTIATE_TEST_SUITE_P(Drops, Drop, testing::ValuesIn(drop_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// QLineEdit::setText would clear the undo history, so the path has to be entered as an edit for
// undo to bring back typed.wav.
TEST_F(Window, DroppedPathIsUndoneLikeTyping) {
    window.pop_modulator->setContents("typed.wav");
    drag_and_drop(window.pop_modulator->field(), {"file:///tmp/dropped.wav"});
    ASSERT_EQ(window.pop_modulator->contents(), "/tmp/dropped.wav");
    window.pop_modulator->field()->undo();
    EXPECT_EQ(window.pop_modulator->contents(), "typed.wav");
}

TEST_F(Window, DroppedPathLongerThanTheFieldIsRefused) {
    // The path has 5 + 300 + 4 = 309 characters against the field's 256. Cutting it to fit would
    // name a different file, so the field stays empty.
    std::string name(300, 'n');
    drag_and_drop(window.pop_modulator->field(),
                  {QString::fromStdString("file:///tmp/" + name + ".wav")});
    EXPECT_EQ(window.pop_modulator->contents(), "");
}

// Text is dropped as into any line edit, except text made of file: URLs only, which some
// programs give instead of a URL list.
TEST_F(Window, DroppedTextIsTextUnlessItNamesFiles) {
    struct TextCase {
        const char *text;
        const char *modulator;
        const char *carrier;
    };
    // Every line has to be a file: URL for the text to count as a list of files; the fifth row
    // mixes one with a note and goes in as it is, line break included. A web address is refused as
    // a URL list but is ordinary text here.
    const TextCase cases[] = {
        {"speech.wav", "speech.wav", ""},
        {"https://example.org/speech.wav", "https://example.org/speech.wav", ""},
        {"file:///tmp/my%20speech.wav\n", "/tmp/my speech.wav", ""},
        {"file:///tmp/m.wav\r\nfile:///tmp/c.wav", "/tmp/m.wav", "/tmp/c.wav"},
        {"file:///tmp/m.wav\nnotes", "file:///tmp/m.wav\nnotes", ""},
    };
    for (const TextCase &c : cases) {
        window.pop_modulator->setContents("");
        window.pop_carrier->setContents("");
        QMimeData mime;
        // Sets text/plain alone, without the URL list that drag_and_drop adds.
        mime.setText(c.text);
        QLineEdit *field = window.pop_modulator->field();
        const QPoint at = field->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(field, &enter);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(field, &drop);
        EXPECT_EQ(window.pop_modulator->contents(), c.modulator) << c.text;
        EXPECT_EQ(window.pop_carrier->contents(), c.carrier) << c.text;
    }
}

// Return and Enter reach Vocode from every path field, and from a focused Vocode button; a
// focused button of its own takes them.
TEST_F(Window, ReturnStartsVocodeAsTheButtonDoes) {
    EXPECT_TRUE(window.button_vocode->isDefault());
    struct KeyCase {
        QWidget *widget;
        std::int32_t id;
    };
    // The slider has no use for Return, so it passes on to the default button as from the path
    // fields. About and Quit have to react themselves while they hold the focus.
    const KeyCase cases[] = {
        {window.pop_modulator->field(), ID_VOCODE},
        {window.pop_carrier->field(), ID_VOCODE},
        {window.pop_output->field(), ID_VOCODE},
        {window.button_vocode, ID_VOCODE},
        {window.slider_band_count->slider(), ID_VOCODE},
        {window.button_about, ID_ABOUT},
        {window.button_quit, ID_QUIT},
    };
    for (const KeyCase &c : cases) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            c.widget->setFocus();
            // Key_Enter is the key on the number pad, whose events carry the keypad modifier; a
            // handler that accepts no modifier at all would miss it.
            QTest::keyClick(c.widget, key,
                            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            EXPECT_EQ(next_id(), c.id) << c.widget->metaObject()->className() << " key " << key;
            // Guards against a field that starts Vocode itself while the default button does so
            // too.
            EXPECT_EQ(next_id(), 0) << "one press, one ID";
        }
    }
    // Return must go the way of the button and not around it, or a key press in a field could
    // start a second run.
    window.button_vocode->setEnabled(false); // as during a run
    QTest::keyClick(window.pop_output->field(), Qt::Key_Return);
    EXPECT_EQ(next_id(), 0);
    window.button_vocode->setEnabled(true);
    QTest::keyClick(window.pop_output->field(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(next_id(), 0) << "Ctrl+Return is not Return";
}

// Two files dropped on the modulator field, the output typed and Return in it: the same bytes as
// the command with the same settings.
TEST_F(Window, DropAndReturnVocodeAsTheCommandDoes) {
    make_inputs();
    // make_inputs was needed for the files; its paths are taken out again so that only the drop
    // and the typing fill the fields.
    for (PathPopup *popup : {window.pop_modulator, window.pop_carrier, window.pop_output}) {
        popup->setContents("");
    }
    drag_and_drop(window.pop_modulator->field(),
                  {QUrl::fromLocalFile(QString::fromStdString(modulator)).toString(),
                   QUrl::fromLocalFile(QString::fromStdString(carrier)).toString()});
    // Typed key by key into the field instead of set, as a user would enter it.
    QTest::keyClicks(window.pop_output->field(), QString::fromStdString(output));
    QTest::keyClick(window.pop_output->field(), Qt::Key_Return);
    std::int32_t id = next_id();
    ASSERT_EQ(id, ID_VOCODE);
    window.dispatch(id);
    EXPECT_TRUE(shown.empty()) << shown.front().toStdString();
    std::string reference = dir.file("reference.wav");
    ASSERT_TRUE(vocode_command(GuiSettings{}, modulator, carrier, reference).done);
    EXPECT_EQ(read_bytes(output), read_bytes(reference));
}

TEST_F(Window, GivesTheExtraWidthToTheFieldsAndSliders) {
    const QSize natural = window.sizeHint();
    window.resize(natural);
    // A resize takes effect through the event loop, so the comparison is repeated until the size
    // has arrived. The widths measured before that would belong to the old layout.
    QTRY_COMPARE(window.size(), natural);
    std::vector<QWidget *> growing = {window.pop_modulator->field(), window.pop_output->field(),
                                      window.slider_window_length->slider(),
                                      window.slider_volume->slider()};
    std::vector<QWidget *> steady = {window.play_modulator, window.check_normalize,
                                     window.button_restore, window.slider_volume->valueLabel(),
                                     window.pop_carrier->popButton()};
    auto widths = [](const std::vector<QWidget *> &widgets) {
        std::vector<int> out;
        for (QWidget *widget : widgets) {
            out.push_back(widget->width());
        }
        return out;
    };
    const std::vector<int> growing_before = widths(growing);
    const std::vector<int> steady_before = widths(steady);
    window.resize(natural + QSize(300, 0));
    QTRY_COMPARE(window.width(), natural.width() + 300);
    const std::vector<int> growing_after = widths(growing);
    for (std::size_t i = 0; i < growing.size(); ++i) {
        // The four widgets lie in different rows, so each can receive nearly the whole 300 pixels.
        // The 50 left over allow for what the layout keeps for itself.
        EXPECT_GE(growing_after[i], growing_before[i] + 250) << i;
    }
    // The other widgets must keep their exact width, not just grow less.
    EXPECT_EQ(widths(steady), steady_before);
}

TEST_F(Window, KeepsTheRowSpacingWhenTaller) {
    const QSize natural = window.sizeHint();
    window.resize(natural);
    QTRY_COMPARE(window.size(), natural);
    std::vector<QWidget *> rows = {window.pop_modulator,  window.pop_carrier,
                                   window.pop_output,     window.slider_window_length,
                                   window.slider_overlap, window.slider_band_count,
                                   window.slider_volume,  window.button_restore};
    // The file rows and the parameter rows have different parents, so their positions are mapped
    // to the window to be comparable.
    auto tops = [&] {
        std::vector<int> out;
        for (QWidget *row : rows) {
            out.push_back(row->mapTo(&window, QPoint(0, 0)).y());
        }
        return out;
    };
    const std::vector<int> before = tops();
    const int vocode_before = window.button_vocode->mapTo(&window, QPoint(0, 0)).y();
    window.resize(natural + QSize(0, 400));
    QTRY_COMPARE(window.height(), natural.height() + 400);
    // No row may move by a single pixel, while the button row goes down by at least 350 of the 400
    // added. The extra height therefore has to open up between the two.
    EXPECT_EQ(tops(), before);
    EXPECT_GE(window.button_vocode->mapTo(&window, QPoint(0, 0)).y(), vocode_before + 350)
        << "the button row stays at the bottom";
}

TEST_F(Window, PathFieldsHoldAtMost256Characters) {
    // Typed characters beyond the 256th are dropped one by one, whereas a dropped path that is too
    // long is refused whole.
    QTest::keyClicks(window.pop_modulator->field(), QString(300, 'p'));
    EXPECT_EQ(window.pop_modulator->contents().size(), 256);
}

TEST_F(Window, EventLoopEndsOnQuit) {
    window.slider_window_length->setValue(123);
    click(window.button_quit);
    // Both IDs are queued before the loop starts. It has to take them in order, so the 123 is in
    // the record when Quit ends it, and it must not wait for new input first, because none will
    // come.
    event_loop(window);
    EXPECT_FALSE(window.running());
    EXPECT_EQ(window.settings().window_ms, 123u);
}

TEST_F(Window, EventLoopEndsOnAnAcceptedQuitRequest) {
    // Only queues the request. No file dialog is open, so the loop accepts it.
    window.close();
    event_loop(window);
    EXPECT_FALSE(window.running());
}

TEST(ReturnIdQueue, DoesNotWaitWhileIdsAreQueued) {
    ReturnIdQueue queue;
    queue.return_id(ID_NORMALIZE);
    queue.wait(1); // would block for input that never comes
    // Starts at a value that is neither 0 nor 1, so the checks show that new_input wrote to it.
    std::uint32_t mask = 7;
    EXPECT_EQ(queue.new_input(&mask), ID_NORMALIZE);
    // The mask is 1 when the ID taken was the last, which tells the caller that it may wait, and 0
    // while more are queued, as after the first of the two IDs below.
    EXPECT_EQ(mask, 1u);
    queue.return_id(ID_OVERLAP);
    queue.return_id(ID_VOLUME);
    EXPECT_EQ(queue.new_input(&mask), ID_OVERLAP);
    EXPECT_EQ(mask, 0u) << "an ID is still queued";
}

// The real requester: a modal box with the icon and the single button "OK", closed from a timer.
struct RequesterCase {
    RequesterIcon icon;
    QMessageBox::Icon shown;
};

class MessageRequester : public testing::TestWithParam<RequesterCase> {};

TEST_P(MessageRequester, ShowsTheTextWithTheSingleButtonOk) {
    QString text;
    QStringList buttons;
    // The format and the icon start at values no case expects, so a box that never appeared cannot
    // pass.
    Qt::TextFormat format = Qt::RichText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer closer;
    int tries = 0;
    // Connected before message_requester is called, because that call does not return until the
    // box is closed and only the timer can act meanwhile.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box == nullptr) {
            // After 200 ticks of 10 ms, about two seconds without a message box, all windows are
            // closed so that whatever is open instead cannot block the test for ever.
            if (++tries > 200) {
                QApplication::closeAllWindows();
            }
            return;
        }
        text = box->text();
        format = box->textFormat();
        icon = box->icon();
        for (QAbstractButton *button : box->buttons()) {
            buttons << button->text();
        }
        QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
    });
    closer.start(10);
    // The text has markup and a printf conversion in it: both must show literally, since error
    // messages contain file names that could look like either.
    message_requester(nullptr, "fopen <b>%s</b>: No such file or directory", GetParam().icon);
    EXPECT_EQ(text, "fopen <b>%s</b>: No such file or directory");
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(buttons, QStringList{"OK"});
    EXPECT_EQ(icon, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Icons, MessageRequester,
    testing::Values(RequesterCase{RequesterIcon::Warning, QMessageBox::Warning},
                    RequesterCase{RequesterIcon::Information, QMessageBox::Information}));

// Counts the objects of the tree and makes the one numbered fail_at fail.
int objects_made = 0;
// -1 fits no object, because the count only goes up from 1.
int fail_at = -1;
// Called for each object made; false reports that object as failed. The count is raised before the
// comparison, so the first object has number 1.
bool count_objects() {
    return ++objects_made != fail_at;
}

TEST(BuildGui, FailsAsAWholeWhenAnyObjectFails) {
    ReturnIdQueue queue;
    objects_made = 0;
    fail_at = -1;
    build_object_check = count_objects;
    // The first build fails nowhere and serves to count the objects. The window is deleted at
    // once, as create hands it to the caller.
    delete MainWindow::create(queue);
    const int total = objects_made;
    ASSERT_GT(total, 30);
    // The first two, the middle and the last two objects. A failure at the very end matters most,
    // as nearly the whole tree exists by then and create still has to return null.
    for (int k : {1, 2, total / 2, total - 1, total}) {
        objects_made = 0;
        fail_at = k;
        EXPECT_EQ(MainWindow::create(queue), nullptr) << "object " << k;
    }
    // The check is a global and would go on counting in every window made by later tests.
    build_object_check = nullptr;
}

// Makes the very first object fail, so build_gui has nothing to show and must end the program.
bool no_object() {
    return false;
}

// Where the child of a death test writes its standard output: named after the test process, which
// the child (run anew by the threadsafe style) knows as its parent.
std::string stdout_file(pid_t test_process) {
    return (std::filesystem::temp_directory_path() /
            ("sorvenda-gui-test-" + std::to_string(test_process) + ".txt"))
        .string();
}

// The line on standard output as ever, and on standard error; status 1.
TEST(BuildGuiDeathTest, PrintsItsLineAndEndsWithStatusOne) {
    // Worked out in the test process from its own number. The child starts the test anew and gets
    // another value here, so inside the statement it uses its parent's number to reach the same
    // file.
    std::string out = stdout_file(getpid());
    // EXPECT_EXIT compares standard error only, which is why standard output goes through a file
    // and is read back after the child has ended.
    EXPECT_EXIT(
        {
            build_object_check = no_object;
            if (std::freopen(stdout_file(getppid()).c_str(), "w", stdout) == nullptr) {
                // A status other than the expected 1, so a failed redirection is not taken for the
                // ending under test.
                std::_Exit(3);
            }
            build_gui();
        },
        testing::ExitedWithCode(1), "Error! - Failed to create Application!\n");
    std::vector<std::uint8_t> bytes = read_bytes(out);
    // Removed before the check, so no file stays behind whatever the result.
    std::filesystem::remove(out);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "Error! - Failed to create Application!\n");
}

} // namespace

// The order matters: Qt reads the platform's name when the application is made, and the message
// handler has to be there by then to get its messages. The application outlives the tests, as
// widgets cannot exist without it. The threadsafe style is set last, after the command line is
// read, and makes death tests start the program again instead of going on in a bare fork.
int main(int argc, char **argv) {
    // Never a real display: CTest's discovery runs this binary without the test environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler(quiet_offscreen);
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
