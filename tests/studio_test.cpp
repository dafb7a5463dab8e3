// The studio window (sorvenda --studio) driven through its real widgets on Qt's offscreen
// platform, and the command line of sorvenda.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>

#include <gtest/gtest.h>

#include "command_line.h"
#include "convert.h"
#include "files.h"
#include "main_window.h"
#include "offscreen.h"
#include "options.h"
#include "player.h"
#include "studio_window.h"
#include "test_support.h"

namespace {

// The folders come from a path set at build time, so the tests find their files from any working
// directory.
const std::string fixtures = SORVENDA_SOURCE_DIR "/tests/fixtures";
const std::string examples = SORVENDA_SOURCE_DIR "/examples";

// Waits, handling events, until done() or about ten seconds have passed.
template <typename F> bool wait_until(F done) {
    // The condition is tested before the first wait, so something already true costs no time.
    // qWait runs the event loop, without which the window would not hear that its run has ended.
    // The last call to done() tells success from running out of the 1000 waits of 10 ms.
    for (int i = 0; i < 1000 && !done(); ++i) {
        QTest::qWait(10);
    }
    return done();
}

// A studio window whose settings live in a scratch folder and whose requester records what it
// would show.
class Studio : public testing::Test {
protected:
    // Each test gets a window of its own on an empty settings file.
    void SetUp() override { open(); }

    // Requesters are replaced by a function that notes their text in shown, so no modal box stops
    // a test and its wording can be checked. The window has to be exposed before the tests send
    // keys and ask what is visible.
    void open() {
        window = std::make_unique<StudioWindow>(
            [this](QWidget *, const QString &text, RequesterIcon) { shown.push_back(text); },
            settings_file);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Closes the window as the user would and makes a new one on the same settings.
    void reopen() {
        // The old window is closed and destroyed before the new one is made. Assigning a new
        // window directly would build it first, while the old one had not yet finished with the
        // settings file. Pointers to the old window's widgets, its shaping dialog among them, are
        // dead after this call and have to be fetched again.
        window->close();
        window.reset();
        open();
    }

    // Returns once no run is on its way, which is also at once when the click was refused and no
    // run began. The caller has to look at shown, the status line or the output to tell the two
    // apart.
    void vocode_and_wait() {
        window->button_vocode->click();
        ASSERT_TRUE(wait_until([this] { return !window->vocoding(); }));
    }

    // Finds an item by the words the user reads, with the & that marks the access key taken out of
    // both the menu's and the item's text. It looks at the items directly in the menu and returns
    // null when there is none, which the callers check or compare.
    QAction *menu_action(const QString &menu, const QString &text) {
        for (QAction *top : window->menuBar()->actions()) {
            if (top->text().remove(QLatin1Char('&')) != menu) {
                continue;
            }
            for (QAction *action : top->menu()->actions()) {
                if (action->text().remove(QLatin1Char('&')) == text) {
                    return action;
                }
            }
        }
        return nullptr;
    }

    // The order of the members matters: the settings file is named inside dir, and the window,
    // declared last, is destroyed first, while shown and the scratch folder that it uses still
    // exist.
    TempDir dir;
    QString settings_file = QString::fromStdString(dir.file("studio.conf"));
    // The texts of all requesters since the test began; reopen() does not clear it.
    std::vector<QString> shown;
    std::unique_ptr<StudioWindow> window;
};

QString qs(const std::string &text) {
    return QString::fromStdString(text);
}

// Puts a carrier played from MIDI notes into the open shaping dialog, as the user would.
void choose_midi(ShapingDialog &dialog, const StudioMidi &midi) {
    // The carrier is chosen first because the MIDI fields are off until then. Channels and wave
    // are looked up by the data behind the entries, not by their text: midi.channels is a mask of
    // channels, so 1u << 2 is the entry for channel 3.
    dialog.carrier->setCurrentIndex(dialog.carrier->findText("Notes of a MIDI file"));
    dialog.midi_file->setContents(midi.file);
    dialog.midi_track->setValue(static_cast<int>(midi.track));
    dialog.midi_channels->setCurrentIndex(dialog.midi_channels->findData(midi.channels));
    dialog.midi_wave->setCurrentIndex(dialog.midi_wave->findData(midi.wave));
}

// Compares field by field so that a failure names the one that differs.
void expect_midi(const StudioMidi &got, const StudioMidi &expected) {
    EXPECT_EQ(got.file, expected.file);
    EXPECT_EQ(got.track, expected.track);
    EXPECT_EQ(got.channels, expected.channels);
    EXPECT_EQ(got.wave, expected.wave);
}

// ---- The command line ------------------------------------------------------------------------

struct ArgumentCase {
    const char *name;
    std::vector<const char *> arguments;
    int status;
    bool studio;
    std::vector<std::string> files;
};

// Without this GoogleTest prints the bytes of the struct, which hold pointers and can differ from
// one run to the next.
void PrintTo(const ArgumentCase &c, std::ostream *os) {
    *os << c.name;
}

class Arguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(Arguments, ChooseTheWindowAndFillItsFields) {
    const ArgumentCase &c = GetParam();
    // Built as main receives it: the program's name first and a null pointer after the last
    // argument, which argc does not count. The strings are handed over through const_cast to fit
    // the parameter type.
    std::vector<char *> argv = {const_cast<char *>("sorvenda")};
    for (const char *argument : c.arguments) {
        argv.push_back(const_cast<char *>(argument));
    }
    argv.push_back(nullptr);
    GuiStart start;
    // The capture covers the one call, so err holds what the parser itself wrote: nothing when it
    // goes on, or else a message that starts with the program's name and ends by pointing to
    // --help.
    testing::internal::CaptureStderr();
    const int status = gui_parse_arguments(static_cast<int>(argv.size()) - 1, argv.data(), start);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    if (status == -1) {
        EXPECT_EQ(start.studio, c.studio);
        EXPECT_EQ(start.files, c.files);
        EXPECT_EQ(err, "");
    } else {
        // rfind with position 0 can match at the very start and nowhere else, so this tests for a
        // prefix.
        EXPECT_EQ(err.rfind("sorvenda: ", 0), 0u) << err;
        EXPECT_NE(err.find("see 'sorvenda --help'"), std::string::npos) << err;
    }
}

// One character more than 256. It is defined above the table because the table takes its c_str()
// while being initialised, and objects of one file are initialised in the order in which they are
// written.
const std::string long_name(257, 'x');

// The cases in pairs worth keeping: --studio counts wherever it stands, but after -- it is a file
// name; the long name is taken by the studio and refused for the classic window. Qt's own
// -platform is refused like any unknown option, and a fourth file is one too many.
const ArgumentCase argument_cases[] = {
    {"None", {}, -1, false, {}},
    {"Studio", {"--studio"}, -1, true, {}},
    {"ThreeFiles", {"a.wav", "b.flac", "c.wav"}, -1, false, {"a.wav", "b.flac", "c.wav"}},
    {"StudioAfterFiles", {"a.wav", "--studio", "b.wav"}, -1, true, {"a.wav", "b.wav"}},
    {"DashDashEndsOptions", {"--", "--studio", "-"}, -1, false, {"--studio", "-"}},
    {"LongNameInTheStudio", {"--studio", long_name.c_str()}, -1, true, {long_name}},
    {"FourFiles", {"a", "b", "c", "d"}, GUI_EXIT_USAGE, false, {}},
    {"UnknownOption", {"--bogus"}, GUI_EXIT_USAGE, false, {}},
    {"QtOption", {"-platform", "offscreen"}, GUI_EXIT_USAGE, false, {}},
    {"EmptyName", {""}, GUI_EXIT_USAGE, false, {}},
    {"LongNameInTheClassicWindow", {long_name.c_str()}, GUI_EXIT_USAGE, false, {}},
};

INSTANTIATE_TEST_SUITE_P(CommandLine, Arguments, testing::ValuesIn(argument_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CommandLine, FilesFillModulatorCarrierAndOutputInBothWindows) {
    TempDir dir;
    StudioWindow studio([](QWidget *, const QString &, RequesterIcon) {},
                        QString::fromStdString(dir.file("studio.conf")));
    // Two names fill the first two fields and leave the output empty.
    studio.setFiles({"m.flac", "c.wav"});
    EXPECT_EQ(studio.pop_modulator->contents(), "m.flac");
    EXPECT_EQ(studio.pop_carrier->contents(), "c.wav");
    EXPECT_EQ(studio.pop_output->contents(), "");

    // The queue is declared before the window that refers to it, so it is still there when the
    // window is destroyed.
    ReturnIdQueue queue;
    MainWindow classic(queue, [](QWidget *, const QString &, RequesterIcon) {});
    classic.setFiles({"m.wav", "c.wav", "o.wav"});
    EXPECT_EQ(classic.pop_modulator->contents(), "m.wav");
    EXPECT_EQ(classic.pop_carrier->contents(), "c.wav");
    EXPECT_EQ(classic.pop_output->contents(), "o.wav");
}

// ---- Menus and keys --------------------------------------------------------------------------

TEST_F(Studio, HasFileSoundAndHelpMenus) {
    // The names of the menus are compared as a whole list, so a menu added or moved fails here.
    QStringList menus;
    for (QAction *top : window->menuBar()->actions()) {
        menus << top->text().remove(QLatin1Char('&'));
    }
    EXPECT_EQ(menus, QStringList({"File", "Sound", "Help"}));
    struct Item {
        const char *menu;
        const char *text;
        const char *keys;
    };
    const Item items[] = {
        {"File", "Open Modulator...", "Ctrl+O"},
        {"File", "Open Carrier...", "Ctrl+Shift+O"},
        {"File", "Choose Output...", "Ctrl+S"},
        {"File", "Quit", "Ctrl+Q"},
        {"Sound", "Shaping...", ""},
        {"Sound", "Vocode and Listen", "Ctrl+L"},
        {"Sound", "Play Output", "Ctrl+P"},
        {"Sound", "Stop", "Esc"},
        {"Help", "Manual", "F1"},
        {"Help", "About", ""},
    };
    // The presets are in the Sound menu too and have a test of their own; this list does not claim
    // to be complete. An item without a shortcut gives an empty string.
    for (const Item &item : items) {
        QAction *action = menu_action(item.menu, item.text);
        ASSERT_NE(action, nullptr) << item.text;
        EXPECT_EQ(action->shortcut().toString(), item.keys) << item.text;
    }
}

TEST_F(Studio, OffersThePresetsWithClassicFirstAndChosen) {
    // The sizes are compared with an ASSERT because the loop below uses the index of one list in
    // the other.
    ASSERT_EQ(window->preset_actions.size(), static_cast<qsizetype>(vocode_presets().size()));
    EXPECT_EQ(window->preset_actions.front()->text(), "Classic");
    EXPECT_TRUE(window->preset_actions.front()->isChecked());
    for (std::size_t i = 0; i < vocode_presets().size(); ++i) {
        QAction *action = window->preset_actions[static_cast<qsizetype>(i)];
        EXPECT_EQ(action->text().toLower(), vocode_presets()[i].name);
        EXPECT_EQ(action->isChecked(), i == 0);
        // Getting back the very same pointer shows that the preset's action is the one in the
        // Sound menu and not a second one with the same text.
        EXPECT_EQ(menu_action("Sound", action->text()), action);
    }
}

TEST_F(Studio, FileMenuOpensTheFieldsDialogs) {
    struct Case {
        QAction *action;
        PathPopup *popup;
        QFileDialog::AcceptMode mode;
    };
    const Case cases[] = {
        {window->action_open_modulator, window->pop_modulator, QFileDialog::AcceptOpen},
        {window->action_open_carrier, window->pop_carrier, QFileDialog::AcceptOpen},
        {window->action_choose_output, window->pop_output, QFileDialog::AcceptSave},
    };
    for (const Case &c : cases) {
        // Triggering returns with the dialog open, so the requester does not block. Each dialog is
        // rejected before the next one is asked for, which also leaves none open to stand in the
        // way of closing the window.
        c.action->trigger();
        ASSERT_NE(c.popup->dialog(), nullptr);
        EXPECT_TRUE(c.popup->requesterActive());
        EXPECT_EQ(c.popup->dialog()->acceptMode(), c.mode);
        c.popup->dialog()->reject();
    }
}

// Quit refuses while a file dialog is open, as the classic close gadget does, and closes the
// window otherwise.
TEST_F(Studio, QuitKeepsTheRuleAboutAnOpenFileDialog) {
    // The first attempt goes through the action, the second through Ctrl+Q after the dialog is
    // gone. The count of one message at the end shows that the accepted quit said nothing.
    window->pop_carrier->openRequester();
    ASSERT_TRUE(window->pop_carrier->requesterActive());
    window->action_quit->trigger();
    EXPECT_FALSE(window->quit_accepted);
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], QString::fromLatin1(QUIT_REFUSAL));

    window->pop_carrier->dialog()->reject();
    QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(window->quit_accepted);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(Studio, F1ShowsTheManualAndAboutTheCredits) {
    QTest::keyClick(window.get(), Qt::Key_F1);
    EXPECT_TRUE(window->manual->isVisible());
    // The text widget is found by its object name, so renaming it in the window breaks this
    // lookup. The manual is checked for the name of a command, which shows that it has its text
    // and is not just an empty window.
    auto *text = window->manual->findChild<QTextBrowser *>(QStringLiteral("manual_text"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->toPlainText().contains("Vocode and Listen"));
    window->action_about->trigger();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], QString::fromUtf8(ABOUT_TEXT));
}

// ---- Settings, presets and shaping ------------------------------------------------------------

void expect_controls(const StudioWindow &window, const VocoderSettings &settings) {
    // Checks that the controls, the sliders beside them and the settings read back all agree. The
    // slider is compared through positionOf because its scale is not the value itself.
    // same_settings at the end covers what has no control in the main window, the shaping above
    // all.
    EXPECT_EQ(window.window_length->value(), static_cast<int>(settings.window_ms));
    EXPECT_EQ(window.window_length->slider()->value(),
              window.window_length->positionOf(static_cast<int>(settings.window_ms)));
    EXPECT_EQ(window.overlap->value(), static_cast<int>(settings.overlap_percent));
    EXPECT_EQ(window.band_count->value(), settings.band_count);
    EXPECT_EQ(window.volume->value(), percent_from_volume(settings.volume));
    EXPECT_EQ(window.check_normalize->isChecked(), settings.normalize);
    EXPECT_TRUE(same_settings(window.settings(), settings));
}

// Studio is already a testing::Test, so the parameter comes from WithParamInterface; TestWithParam
// would bring in a second Test base.
class PresetChoice : public Studio, public testing::WithParamInterface<std::size_t> {};

TEST_P(PresetChoice, SetsTheControlsAndTheShaping) {
    const VocoderPreset &preset = vocode_presets()[GetParam()];
    window->preset_actions[static_cast<qsizetype>(GetParam())]->trigger();
    expect_controls(*window, preset.settings);
    EXPECT_TRUE(window->preset_actions[static_cast<qsizetype>(GetParam())]->isChecked());
    const bool synth = preset.settings.shaping.synth_wave != VOCODE_SYNTH_NONE;
    EXPECT_EQ(window->pop_carrier->isEnabled(), !synth) << "a synthesised carrier needs no file";
    EXPECT_EQ(window->play_carrier->isEnabled(), !synth);

    // A change of one's own chooses no preset; Restore Defaults chooses Classic.
    window->band_count->spinBox()->setValue(preset.settings.band_count + 1);
    EXPECT_EQ(window->settings().band_count, preset.settings.band_count + 1);
    EXPECT_EQ(window->preset_group->checkedAction(), nullptr);
    window->button_restore->click();
    expect_controls(*window, VocoderSettings{});
    EXPECT_EQ(window->preset_group->checkedAction(), window->preset_actions.front());
}

// Range leaves out its end, so the parameters are the indices 0 to VOCODE_PRESET_COUNT - 1, and a
// preset added to the engine is tested without a change here.
INSTANTIATE_TEST_SUITE_P(Presets, PresetChoice, testing::Range<std::size_t>(0, VOCODE_PRESET_COUNT),
                         [](const auto &info) {
                             // The preset's own name becomes part of the test's name, which is why
                             // it has to consist of characters that GoogleTest allows there.
                             return std::string(vocode_presets()[info.param].name);
                         });

TEST_F(Studio, ControlsTakeTheRangesOfTheCommandLine) {
    // The limits are compared with the constants of the command line and not with numbers written
    // here, so a range changed in one front end and not in the other is found. They are held as
    // 64-bit values to take constants of different types.
    struct Range {
        QSpinBox *spin;
        std::int64_t minimum;
        std::int64_t maximum;
    };
    const Range ranges[] = {
        {window->window_length->spinBox(), CLI_WINDOW_MS_MIN, CLI_WINDOW_MS_MAX},
        {window->overlap->spinBox(), 0, CLI_OVERLAP_MAX},
        {window->band_count->spinBox(), CLI_BANDS_MIN, CLI_BANDS_MAX},
        {window->volume->spinBox(), 0, CLI_VOLUME_MAX},
        {window->shaping_dialog->low_hz, 0, CLI_HZ_MAX},
        {window->shaping_dialog->high_hz, 0, CLI_HZ_MAX},
        {window->shaping_dialog->noise, 0, 100},
        {window->shaping_dialog->gate_db, CLI_GATE_DB_MIN, 0},
        {window->shaping_dialog->channel, 0, CLI_CHANNEL_MAX}, // 0: no --channel
    };
    for (const Range &range : ranges) {
        EXPECT_EQ(range.spin->minimum(), range.minimum);
        EXPECT_EQ(range.spin->maximum(), range.maximum);
    }
    // The frequencies are typed as text, so there is no spin box to ask and the constants
    // themselves are compared.
    EXPECT_EQ(studio_range::SYNTH_HZ_MIN, CLI_SYNTH_HZ_MIN);
    EXPECT_EQ(studio_range::SYNTH_HZ_MAX, CLI_SYNTH_HZ_MAX);
}

// The sliders reach both ends of their ranges, the window length and band count spread over a
// logarithmic scale so that the defaults sit well inside it; a value typed stays as typed.
TEST_F(Studio, SlidersCoverTheRangesAndFollowTheFields) {
    for (SettingField *field :
         {window->window_length, window->overlap, window->band_count, window->volume}) {
        QSlider *slider = field->slider();
        // Both ends are reached by moving the slider, then a value next to the minimum is set in
        // the field. At that end the scale must be fine enough for valueAt to lead from the
        // slider's place back to the same value, or a touch of the slider would make it jump.
        slider->setValue(slider->minimum());
        EXPECT_EQ(field->value(), field->spinBox()->minimum());
        slider->setValue(slider->maximum());
        EXPECT_EQ(field->value(), field->spinBox()->maximum());
        field->spinBox()->setValue(field->spinBox()->minimum() + 1);
        EXPECT_EQ(field->value(), field->spinBox()->minimum() + 1);
        EXPECT_EQ(field->valueAt(slider->value()), field->value());
    }
    window->button_restore->click();
    for (SettingField *field : {window->window_length, window->band_count}) {
        QSlider *slider = field->slider();
        // On a linear scale a default that is small against the maximum would be squeezed against
        // the left end; the defaults have to lie beyond the first quarter of the slider.
        EXPECT_GT(slider->value(), slider->minimum() + (slider->maximum() - slider->minimum()) / 4);
        // A slider place can stand for several values where the scale is coarse. Setting the field
        // moves the slider, and the slider's rounded value must not come back and replace the 67.
        field->spinBox()->setValue(67);
        EXPECT_EQ(field->value(), 67) << "not moved by the slider's rounding";
    }
}

// Goes through the dialog in the order a user would: controls that depend on a choice start
// disabled and are checked again after it. Nothing reaches the window's settings before OK.
TEST_F(Studio, ShapingDialogSetsTheShaping) {
    window->action_shaping->trigger();
    ShapingDialog &dialog = *window->shaping_dialog;
    ASSERT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.frequencies->isEnabled()) << "the carrier file needs no frequencies";
    EXPECT_FALSE(dialog.gate_db->isEnabled());
    dialog.spacing->setCurrentIndex(dialog.spacing->findData(VOCODE_SPACING_LOG));
    dialog.low_hz->setValue(100);
    dialog.high_hz->setValue(8000);
    dialog.analysis->setCurrentIndex(dialog.analysis->findData(VOCODE_ANALYSIS_HANN));
    dialog.noise->setValue(30);
    // The gate is switched on before its threshold is set, as the threshold's field is off until
    // then.
    dialog.gate->setChecked(true);
    dialog.gate_db->setValue(-50);
    dialog.carrier->setCurrentIndex(dialog.carrier->findData(VOCODE_SYNTH_SQUARE));
    EXPECT_TRUE(dialog.frequencies->isEnabled());
    // Commas and spaces are mixed on purpose: both separate frequencies, and the result has to be
    // three voices with 164.5 in the middle.
    dialog.frequencies->setText("110, 164.5 220");
    dialog.button_ok->click();
    EXPECT_FALSE(dialog.isVisible());

    const VocoderShaping &shaping = window->settings().shaping;
    EXPECT_EQ(shaping.band_spacing, VOCODE_SPACING_LOG);
    EXPECT_EQ(shaping.low_hz, 100.0);
    EXPECT_EQ(shaping.high_hz, 8000.0);
    EXPECT_EQ(shaping.analysis_window, VOCODE_ANALYSIS_HANN);
    // The 30 percent of the field have to arrive as exactly 0.3, the comparison being without
    // tolerance.
    EXPECT_EQ(shaping.noise, 0.3);
    EXPECT_TRUE(shaping.gate);
    EXPECT_EQ(shaping.gate_db, -50.0);
    EXPECT_EQ(shaping.synth_wave, VOCODE_SYNTH_SQUARE);
    ASSERT_EQ(shaping.synth_voices, 3u);
    EXPECT_EQ(shaping.synth_hz[1], 164.5);
    EXPECT_FALSE(window->pop_carrier->isEnabled());
    // No preset has this shaping, so none may stay chosen.
    EXPECT_EQ(window->preset_group->checkedAction(), nullptr);

    // Its Restore Defaults is the classic shaping; OK then leaves the Classic preset chosen.
    window->action_shaping->trigger();
    dialog.button_defaults->click();
    dialog.button_ok->click();
    EXPECT_EQ(window->preset_group->checkedAction(), window->preset_actions.front());
}

// One set of entries that OK has to refuse. The carrier is given by its text in the list and is
// sawtooth unless a case says otherwise, because the frequencies are checked for a synthesised
// carrier.
struct RefusedShaping {
    const char *name;
    int low;
    int high;
    const char *frequencies;
    const char *carrier = "Sawtooth waves";
};

void PrintTo(const RefusedShaping &c, std::ostream *os) {
    *os << c.name;
}

class ShapingRefusal : public Studio, public testing::WithParamInterface<RefusedShaping> {};

TEST_P(ShapingRefusal, KeepsTheDialogOpenAndSaysWhy) {
    const RefusedShaping &c = GetParam();
    // The refusal has to leave three things: the dialog still open for correction, the reason
    // visible in it, and the window's settings at their defaults as if nothing had been entered.
    // The dialog is rejected at the end so that the test leaves it closed.
    window->action_shaping->trigger();
    ShapingDialog &dialog = *window->shaping_dialog;
    dialog.carrier->setCurrentIndex(dialog.carrier->findText(c.carrier));
    dialog.low_hz->setValue(c.low);
    dialog.high_hz->setValue(c.high);
    dialog.frequencies->setText(c.frequencies);
    dialog.button_ok->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.problem->isHidden());
    EXPECT_TRUE(same_settings(window->settings(), VocoderSettings{}));
    dialog.reject();
}

// The cases sit right at the limits: equal low and high count as an empty range, 19.9 and 20001
// lie just outside 20 Hz to 20 kHz, and the numbers 100 to 116 are seventeen voices. One bad entry
// after a good one, as in "110, la", refuses the whole list.
const RefusedShaping refused_shapings[] = {
    {"LowNotBelowHigh", 5000, 5000, "110"},
    {"NoFrequency", 0, 0, ""},
    {"BelowTwentyHz", 0, 0, "19.9"},
    {"AboveTwentyKHz", 0, 0, "110, 20001"},
    {"NotANumber", 0, 0, "110, la"},
    {"SeventeenVoices", 0, 0,
     "100 101 102 103 104 105 106 107 108 109 110 111 112 113 114 115 116"},
    {"MidiCarrierWithoutItsFile", 0, 0, "", "Notes of a MIDI file"},
};

INSTANTIATE_TEST_SUITE_P(Shaping, ShapingRefusal, testing::ValuesIn(refused_shapings),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Studio, KeepsSettingsPresetAndFilesBetweenSessions) {
    // The volume is moved away from the preset's, so two things are tested at once: the changed
    // settings come back, and the new window does not claim that the preset is still chosen.
    window->preset_actions[2]->trigger(); // robot
    window->volume->setValue(150);
    window->setFiles({"/tmp/m.flac", "/tmp/c.wav", "/tmp/o.mp3"});
    VocoderSettings expected = vocode_presets()[2].settings;
    expected.volume = 1.5;
    reopen();
    expect_controls(*window, expected);
    EXPECT_EQ(window->preset_group->checkedAction(), nullptr);
    EXPECT_EQ(window->pop_modulator->contents(), "/tmp/m.flac");
    EXPECT_EQ(window->pop_carrier->contents(), "/tmp/c.wav");
    EXPECT_EQ(window->pop_output->contents(), "/tmp/o.mp3");

    window->preset_actions[1]->trigger(); // clear
    window->pop_carrier->openRequester();
    // The dialog's signal is sent by hand, as if the user had picked the file; the file itself
    // need not exist. The folder of this pick is what the next part looks for.
    window->pop_carrier->dialog()->fileSelected(qs(dir.file("picked.wav")));
    window->pop_carrier->dialog()->reject();
    reopen();
    EXPECT_EQ(window->pop_carrier->contents(), qs(dir.file("picked.wav")));
    // The pick was made for the carrier, in the session before, yet the modulator's dialog has to
    // open in its folder: the last folder is shared by the fields and saved. The field is emptied
    // first so that the folder of its own file cannot decide.
    window->pop_modulator->setContents("");
    window->pop_modulator->openRequester();
    EXPECT_EQ(window->pop_modulator->dialog()->directory().absolutePath(), qs(dir.path().string()))
        << "the last pick's folder";
    window->pop_modulator->dialog()->reject();
    expect_controls(*window, vocode_presets()[1].settings);
    EXPECT_EQ(window->preset_group->checkedAction(), window->preset_actions[1]);
}

TEST_F(Studio, TakesTheClassicValueForAnythingUnreadableInTheSettingsFile) {
    // The window goes first, so it cannot write its own settings over the ones planted below.
    window.reset();
    {
        // The block ends before open() because QSettings writes its file at the latest when it is
        // destroyed; the new window would otherwise read the old contents. The values are spoilt
        // in different ways: outside the range, not a number, an unknown word, and a low frequency
        // above the high one.
        QSettings store(settings_file, QSettings::IniFormat);
        store.setValue("sound/window_ms", 0);
        store.setValue("sound/overlap_percent", "half");
        store.setValue("sound/bands", 5000);
        store.setValue("sound/band_spacing", "spiral");
        store.setValue("sound/low_hz", 9000);
        store.setValue("sound/high_hz", 100);
        store.setValue("sound/gate", "-200");
        store.setValue("sound/carrier", "saw");
        store.setValue("sound/carrier_hz", "5");
        store.setValue("input/channel", 1025);
        store.setValue("sound/midi_track", 65536);
        store.setValue("sound/midi_channel", "17");
        store.setValue("sound/midi_wave", "noise");
    }
    open();
    // Each bad value is replaced on its own and quietly: the window opens with the classic
    // settings, the channels mixed and no MIDI carrier.
    expect_controls(*window, VocoderSettings{});
    EXPECT_EQ(window->reading().channel, 0u);
    expect_midi(window->midi(), StudioMidi{});
}

// The carrier played from a MIDI file, chosen in the shaping dialog: kept between sessions
// under keys of its own, brought back to none by Restore Defaults; without its file it is off.
TEST_F(Studio, KeepsTheMidiCarrierUntilRestoreDefaults) {
    // All four fields differ from the defaults, so one that is not saved or not read cannot go
    // unnoticed.
    const StudioMidi chosen = {qs(examples + "/melody.mid"), 2, 1u << 2, VOCODE_SYNTH_TRIANGLE};
    window->action_shaping->trigger();
    ShapingDialog *dialog = window->shaping_dialog;
    EXPECT_FALSE(dialog->midi_file->isEnabled()) << "the carrier file needs no MIDI file";
    EXPECT_EQ(dialog->midi_track->text(), "All tracks");
    EXPECT_EQ(dialog->midi_channels->currentText(), "All but 10 (the drums)");
    expect_midi(dialog->midi(), StudioMidi{});
    // Choosing the MIDI carrier is what turns its fields on, which the next line checks.
    choose_midi(*dialog, chosen);
    EXPECT_TRUE(dialog->midi_file->isEnabled());
    dialog->button_ok->click();
    reopen();
    EXPECT_TRUE(window->settings().shaping.notes);
    expect_midi(window->midi(), chosen);
    EXPECT_FALSE(window->pop_carrier->isEnabled());
    {
        // The keys and spellings in the file are checked too, since files written by earlier
        // sessions have to stay readable. The channel is stored as the user counts it: the mask 1u
        // << 2 becomes "3".
        QSettings store(settings_file, QSettings::IniFormat);
        EXPECT_EQ(store.value("sound/carrier").toString(), "midi");
        EXPECT_EQ(store.value("sound/carrier_midi").toString(), chosen.file);
        EXPECT_EQ(store.value("sound/midi_track").toInt(), 2);
        EXPECT_EQ(store.value("sound/midi_channel").toString(), "3");
        EXPECT_EQ(store.value("sound/midi_wave").toString(), "triangle");
    }
    window->action_shaping->trigger();
    dialog = window->shaping_dialog; // the new window's
    EXPECT_EQ(dialog->carrier->currentText(), "Notes of a MIDI file");
    expect_midi(dialog->midi(), chosen);
    // Restore Defaults in the dialog changes the dialog alone. After reject() the window must
    // still have the chosen carrier, where its own Restore Defaults, further down, takes effect at
    // once.
    dialog->button_defaults->click();
    expect_midi(dialog->midi(), StudioMidi{});
    dialog->reject();
    expect_midi(window->midi(), chosen); // until OK

    window->button_restore->click();
    EXPECT_FALSE(window->settings().shaping.notes);
    expect_midi(window->midi(), StudioMidi{});
    reopen();
    EXPECT_FALSE(window->settings().shaping.notes);
    expect_midi(window->midi(), StudioMidi{});

    // A file that says "midi" but names no MIDI file cannot be played. The window is destroyed
    // before the file is changed, and the store is closed before a new window reads it.
    window.reset();
    {
        QSettings store(settings_file, QSettings::IniFormat);
        store.setValue("sound/carrier", "midi");
        store.setValue("sound/carrier_midi", "");
    }
    open();
    EXPECT_FALSE(window->settings().shaping.notes) << "notes without their file";
    EXPECT_TRUE(window->pop_carrier->isEnabled());
}

// The channel and the carrier's rate, chosen in the shaping dialog: kept between sessions,
// left as they are by a preset, brought back to the channels mixed and no resampling by either
// Restore Defaults.
TEST_F(Studio, KeepsTheReadingOfTheInputsUntilRestoreDefaults) {
    // The reading of the inputs is kept apart from the sound's settings: choosing it leaves
    // Classic checked, and choosing a preset later leaves it alone. The test therefore follows
    // both through a preset, a new session and the two ways to restore the defaults.
    window->action_shaping->trigger();
    ShapingDialog *dialog = window->shaping_dialog;
    EXPECT_EQ(dialog->channel->value(), 0);
    EXPECT_EQ(dialog->channel->text(), "All, mixed to mono");
    EXPECT_FALSE(dialog->match_rate->isChecked());
    dialog->channel->setValue(2);
    dialog->match_rate->setChecked(true);
    dialog->button_ok->click();
    EXPECT_EQ(window->reading().channel, 2u);
    EXPECT_TRUE(window->reading().match_rate);
    EXPECT_EQ(window->preset_group->checkedAction(), window->preset_actions.front())
        << "how the inputs are read is no part of a preset";
    window->preset_actions[1]->trigger();
    reopen();
    EXPECT_EQ(window->reading().channel, 2u);
    EXPECT_TRUE(window->reading().match_rate);
    window->action_shaping->trigger();
    dialog = window->shaping_dialog; // the new window's
    EXPECT_EQ(dialog->channel->value(), 2);
    EXPECT_TRUE(dialog->match_rate->isChecked());
    // As with the shaping, the dialog's defaults are dropped by reject(); the window's own button
    // applies them directly and they are then saved.
    dialog->button_defaults->click();
    EXPECT_EQ(dialog->channel->value(), 0);
    EXPECT_FALSE(dialog->match_rate->isChecked());
    dialog->reject();
    EXPECT_EQ(window->reading().channel, 2u) << "until OK";

    window->button_restore->click();
    EXPECT_EQ(window->reading().channel, 0u);
    EXPECT_FALSE(window->reading().match_rate);
    reopen();
    EXPECT_EQ(window->reading().channel, 0u);
    EXPECT_FALSE(window->reading().match_rate);
}

// ---- Files -----------------------------------------------------------------------------------

// The inputs' dialogs list every suffix the opener reads first, the output's every suffix the
// writer writes.
TEST_F(Studio, FileDialogsListTheFormatsFirst) {
    // The list of the inputs comes from what the opener can read, so the formats named here are
    // checked first: with a list that was empty or too short, the comparison below would still
    // agree with itself.
    const std::vector<std::string> suffixes = convert_read_suffixes();
    for (const char *wanted : {"wav", "aiff", "aifc", "flac", "ogg", "opus", "mp3", "w64", "caf"}) {
        EXPECT_NE(std::find(suffixes.begin(), suffixes.end(), wanted), suffixes.end()) << wanted;
    }
    for (PathPopup *popup : {window->pop_modulator, window->pop_carrier, window->pop_output}) {
        popup->openRequester();
        const QStringList filters = popup->dialog()->nameFilters();
        ASSERT_FALSE(filters.isEmpty());
        EXPECT_EQ(popup->dialog()->selectedNameFilter(), filters.front());
        // Takes the patterns out of a filter such as "Name (*.a *.b)": what follows the bracket,
        // less the closing one, split at the spaces.
        const QStringList patterns =
            filters.front().section('(', 1).chopped(1).split(' ', Qt::SkipEmptyParts);
        QStringList expected;
        if (popup == window->pop_output) {
            // The output's list is written out, in alphabetical order, as the order is part of the
            // comparison.
            expected = {"*.aif", "*.aifc", "*.aiff", "*.flac", "*.mp3", "*.ogg", "*.opus", "*.wav"};
        } else {
            for (const std::string &suffix : suffixes) {
                expected << qs("*." + suffix);
            }
        }
        EXPECT_EQ(patterns, expected) << filters.front().toStdString();
        EXPECT_FALSE(filters.front().contains("*.raw"));
        popup->dialog()->reject();
    }
    PathPopup *midi = window->shaping_dialog->midi_file;
    midi->openRequester();
    EXPECT_EQ(midi->dialog()->selectedNameFilter(), "MIDI files (*.mid *.midi *.smf)");
    midi->dialog()->reject();
}

// An output's name, refused or taken alike by the studio and sorvenda-cli: the suffix of a sound
// format that is not written is refused, through a link too; any other name is written, the
// same bytes from both, in the format of a written suffix or else the modulator's.
struct OutputNameCase {
    const char *name;
    const char *output;
    const char *link_to; // the output is a symbolic link to this name, beside it; null: none
    bool refused;
};

void PrintTo(const OutputNameCase &c, std::ostream *os) {
    *os << c.name;
}

class OutputName : public Studio, public testing::WithParamInterface<OutputNameCase> {};

TEST_P(OutputName, IsRefusedOrTakenAsTheCommandLineDoes) {
    // The command line and the studio each get the same name in a folder of their own, since the
    // name is what is tested and two outputs of one name would overwrite each other. Either both
    // refuse, for the same reason, or both write the same bytes.
    const OutputNameCase &c = GetParam();
    const std::string modulator = examples + "/modulator.wav";
    const std::string carrier = examples + "/carrier.wav";
    // The same name in a folder for each front end.
    std::string outputs[2];
    for (int i = 0; i < 2; ++i) {
        const std::filesystem::path folder = dir.path() / (i == 0 ? "cli" : "studio");
        std::filesystem::create_directory(folder);
        // The link is made without its target, so it points at a file that does not exist yet. The
        // run has to decide by the target's name and write there.
        outputs[i] = (folder / c.output).string();
        if (c.link_to != nullptr) {
            std::filesystem::create_symlink(folder / c.link_to, outputs[i]);
        }
    }
    // The names that the links lead to, worked out before the runs; without a link the output's
    // own name is used. Everything below looks at these files.
    const std::string written[2] = {convert_final_name(outputs[0].c_str()),
                                    convert_final_name(outputs[1].c_str())};

    const ProcessResult cli = run_process({SORVENDA_CLI, "-q", modulator, carrier, outputs[0]});
    window->setFiles({qs(modulator), qs(carrier), qs(outputs[1])});
    vocode_and_wait();
    if (c.refused) {
        // The reason is put together from the engine's own table, then looked for in both
        // messages, so the two front ends have to name the same format and suffix.
        const ConvertUnwrittenFormat *format = convert_unwritten_format(written[1]);
        ASSERT_NE(format, nullptr);
        const std::string why =
            std::string("does not write ") + format->name + " (" + format->suffix + ")";
        EXPECT_EQ(cli.status, CLI_EXIT_USAGE) << cli.err;
        EXPECT_NE(cli.err.find(why), std::string::npos) << cli.err;
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(shown[0].contains(qs(why))) << shown[0].toStdString();
        EXPECT_TRUE(shown[0].contains(".flac")) << "names what is written";
        EXPECT_FALSE(std::filesystem::exists(written[1]));
        // An empty status line shows that the name was refused before a run began and not by a run
        // that failed.
        EXPECT_EQ(window->status_text->text(), "") << "no run was made";
    } else {
        ASSERT_EQ(cli.status, 0) << cli.err;
        // The text after << is evaluated when the check fails, and then shown is not empty, so
        // front() has something to return. The same holds wherever this form is used below.
        EXPECT_TRUE(shown.empty()) << shown.front().toStdString();
        EXPECT_EQ(read_bytes(written[1]), read_bytes(written[0]));
        EXPECT_TRUE(window->status_text->text().startsWith("Wrote "))
            << window->status_text->text().toStdString();
    }
}

// Reading a format does not mean writing it: caf and W64 can be opened but are refused as outputs,
// in capitals too. Suffixes such as .wave, .mat and .xi are taken as plain names. ".m4a" alone is
// a name that begins with a dot and has no suffix. For a link the target decides in both
// directions.
const OutputNameCase output_name_cases[] = {
    {"M4a", "o.m4a", nullptr, true},
    {"AacInCapitals", "o.AAC", nullptr, true},
    {"Wma", "o.wma", nullptr, true},
    {"Mp4", "o.mp4", nullptr, true},
    {"CafWhichIsRead", "o.caf", nullptr, true},
    {"Wave64WhichIsRead", "o.W64", nullptr, true},
    {"LinkToAnM4a", "out.wav", "target.m4a", true},
    {"WaveSuffix", "o.wave", nullptr, false},
    {"MatWhichIsRead", "o.mat", nullptr, false},
    {"XiWhichIsRead", "o.xi", nullptr, false},
    {"NoSoundSuffix", "o.vocoded", nullptr, false},
    {"SuffixAlone", ".m4a", nullptr, false},
    {"Flac", "o.flac", nullptr, false},
    {"LinkToAFlac", "out.m4a", "target.flac", false},
};

INSTANTIATE_TEST_SUITE_P(Files, OutputName, testing::ValuesIn(output_name_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The caller keeps the returned object for as long as the events refer to it; in the calls below
// the temporary lives until the whole expression is done.
std::unique_ptr<QMimeData> files_mime(const QStringList &paths) {
    auto mime = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString &path : paths) {
        urls << QUrl::fromLocalFile(path);
    }
    mime->setUrls(urls);
    return mime;
}

// Sends a drag and a drop of mime at widget's centre; true when the drop was taken.
bool drop_on(QWidget *widget, const QMimeData *mime) {
    // A drop follows only if the widget took the drag, as a real drop would. A widget that refuses
    // the drag therefore never sees the drop event, and the answer is false.
    const QPoint at = widget->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &enter);
    if (!enter.isAccepted()) {
        return false;
    }
    QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &drop);
    return drop.isAccepted();
}

TEST_F(Studio, TakesDroppedFilesOfTheFormatsItReads) {
    const QString flac = qs(fixtures + "/convert/sox_16_stereo.flac");
    const QString mp3 = qs(fixtures + "/convert/ffmpeg_stereo.mp3");
    const QString text = qs(dir.file("notes.txt"));
    write_bytes(text.toStdString(), {'h', 'i'});

    // A drop on a field goes to that field. A drop on the window fills the modulator and then the
    // carrier in the order of the files, and one file that cannot be read refuses the whole drop.
    EXPECT_TRUE(drop_on(window->pop_carrier->field(), files_mime({flac}).get()));
    EXPECT_EQ(window->pop_carrier->contents(), flac);
    EXPECT_FALSE(drop_on(window->pop_modulator->field(), files_mime({text}).get()));
    EXPECT_EQ(window->pop_modulator->contents(), "");

    EXPECT_TRUE(drop_on(window.get(), files_mime({mp3, flac}).get()));
    EXPECT_EQ(window->pop_modulator->contents(), mp3);
    EXPECT_EQ(window->pop_carrier->contents(), flac);
    EXPECT_FALSE(drop_on(window.get(), files_mime({mp3, text}).get()));
}

// ---- Runs ------------------------------------------------------------------------------------

// A FLAC modulator and an MP3 carrier, both converted, into outputs of several formats: each the
// same bytes as sorvenda-cli writes at the same settings.
struct RunCase {
    const char *name;
    std::size_t preset;
    const char *output;
    const char *format; // as the status line names it
};

void PrintTo(const RunCase &c, std::ostream *os) {
    *os << c.name;
}

class StudioRun : public Studio, public testing::WithParamInterface<RunCase> {};

TEST_P(StudioRun, WritesWhatTheCommandLineWritesAndSaysSo) {
    // The command line makes the reference first. The studio then runs with the same inputs, and
    // the bytes have to match. In between, the test looks at the window while the run is on.
    const RunCase &c = GetParam();
    const VocoderPreset &preset = vocode_presets()[c.preset];
    const std::string modulator = fixtures + "/convert/sox_16_stereo.flac";
    const std::string carrier = fixtures + "/convert/ffmpeg_stereo.mp3";
    const std::string output = dir.file(std::string("studio.") + c.output);
    const std::string expected = dir.file(std::string("cli.") + c.output);
    std::vector<std::string> cli = {SORVENDA_CLI, "-q", std::string("--preset=") + preset.name,
                                    modulator};
    // With a synthesised carrier the command line is given no carrier file. The window still has
    // one in its field, which is off and must make no difference to the bytes.
    if (preset.settings.shaping.synth_wave == VOCODE_SYNTH_NONE) {
        cli.push_back(carrier);
    }
    cli.push_back(expected);
    ProcessResult reference = run_process(cli);
    ASSERT_EQ(reference.status, 0) << reference.err;

    window->preset_actions[static_cast<qsizetype>(c.preset)]->trigger();
    window->setFiles({qs(modulator), qs(carrier), qs(output)});
    // The button is disabled during the run and a disabled widget loses the focus, so the window
    // has to give it back. It is set here to have something to compare with at the end.
    window->button_vocode->setFocus();
    window->button_vocode->click();
    // These are checked straight after the click, before the test lets the event loop run, so even
    // a short run is still seen as being on.
    EXPECT_TRUE(window->vocoding());
    EXPECT_FALSE(window->button_vocode->isEnabled());
    EXPECT_FALSE(window->window_length->isEnabled());
    EXPECT_FALSE(window->pop_modulator->isEnabled());
    EXPECT_FALSE(window->preset_actions.front()->isEnabled());
    EXPECT_TRUE(window->progress->isVisible());
    EXPECT_TRUE(window->button_cancel->isVisible());
    ASSERT_TRUE(wait_until([this] { return !window->vocoding(); }));

    EXPECT_TRUE(shown.empty()) << shown.front().toStdString();
    EXPECT_EQ(read_bytes(output), read_bytes(expected));
    const QString status = window->status_text->text();
    EXPECT_TRUE(status.startsWith(qs(std::string("Wrote studio.") + c.output + ": ")))
        << status.toStdString();
    // The end of the line is compared because the length before it depends on the input. MP3 is
    // given without a sample width.
    EXPECT_TRUE(status.endsWith(QString::fromLatin1(c.format))) << status.toStdString();
    EXPECT_TRUE(window->button_vocode->isEnabled());
    EXPECT_TRUE(window->play_output->isEnabled());
    EXPECT_FALSE(window->progress->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), window->button_vocode) << "the focus stays on Vocode";
}

// The numbers are preset indices: 3, whisper, is left out here and has a test of its own below.
// Each format is paired with another preset, which covers both without running every combination.
const RunCase run_cases[] = {
    {"ClassicWave", 0, "wav", ", RIFF WAVE, 22050 Hz, 16-bit"},
    {"ClearFlac", 1, "flac", ", FLAC, 22050 Hz, 16-bit"},
    {"RobotAiff", 2, "aiff", ", AIFF, 22050 Hz, 16-bit"},
    {"ChoirMp3", 4, "mp3", ", MP3, 22050 Hz"},
};

INSTANTIATE_TEST_SUITE_P(Formats, StudioRun, testing::ValuesIn(run_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Studio, StatusLineGivesTheLengthOfTheOutput) {
    // 1.5 s of 8 kHz speech-like tone: 12000 samples, rounded up to whole windows of 512.
    const std::string modulator = dir.file("m.wav");
    std::vector<std::int32_t> samples(12000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // A square wave that changes sign every 20 samples, 200 Hz at this rate.
        samples[i] = (i / 20) % 2 == 0 ? 8000 : -8000;
    }
    write_pcm_wave(modulator, 8000, 16, 1, samples);
    window->setFiles({qs(modulator), qs(examples + "/carrier.wav"), qs(dir.file("o.wav"))});
    vocode_and_wait();
    // N = 512, V = 256: 12000 samples take 46 windows, 512 + 45 * 256 = 12032 samples.
    EXPECT_EQ(window->status_text->text(), "Wrote o.wav: 1.50 s, RIFF WAVE, 8000 Hz, 16-bit; the "
                                           "carrier's 22050 Hz played at 8000 Hz, 17.55 "
                                           "semitones lower");
}

class MissingField : public Studio, public testing::WithParamInterface<int> {};

TEST_P(MissingField, IsRefusedWithTheClassicMessage) {
    // One of three names is emptied, and the parameter picks both the name and the message
    // expected. The files do not exist, so the refusal has to come from the empty field, before
    // anything is opened.
    QStringList files = {"m.wav", "c.wav", "o.wav"};
    files[GetParam()] = "";
    window->setFiles(files);
    window->button_vocode->click();
    EXPECT_FALSE(window->vocoding());
    const char *messages[] = {"Modulator file not specified!", "Carrier file not specified!",
                              "Output file not specified!"};
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], messages[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Fields, MissingField, testing::Values(0, 1, 2));

// The channel and the carrier's rate as sorvenda-cli's --channel and --match-rate read them:
// the same bytes, or the same refusal; a carrier played at another rate has its change of pitch
// told, as the command line's summary tells it.
struct ReadingCase {
    const char *name;
    int channel;
    bool match_rate;
    const char *modulator; // FIXTURES/ and EXAMPLES/ spelt as @ and %; "8k" for 8000 Hz
    const char *carrier;
    std::vector<std::string> options; // of sorvenda-cli
    const char *status_ends;          // null: the run is refused
};

void PrintTo(const ReadingCase &c, std::ostream *os) {
    *os << c.name;
}

class Reading : public Studio, public testing::WithParamInterface<ReadingCase> {};

TEST_P(Reading, ReadsTheInputsAsTheCommandLineDoes) {
    const ReadingCase &c = GetParam();
    // A sawtooth of one second at 8000 Hz, the example carrier's sound at another rate.
    std::vector<std::int32_t> saw(8000);
    for (std::size_t i = 0; i < saw.size(); ++i) {
        // The sawtooth rises from -14400 to 14400 in 73 samples.
        saw[i] = static_cast<std::int32_t>(i % 73) * 400 - 14400;
    }
    write_pcm_wave(dir.file("8k.wav"), 8000, 16, 1, saw);
    // Turns a case's short name into a path: "8k" is the file just written, "@convert/x" is
    // convert/x among the fixtures, and another first character, % in the table, leads to the
    // examples.
    auto spelt = [this](const std::string &name) {
        if (name == "8k") {
            return dir.file("8k.wav");
        }
        return (name[0] == '@' ? fixtures : examples) + "/" + name.substr(1);
    };
    const std::string modulator = spelt(c.modulator);
    const std::string carrier = spelt(c.carrier);
    std::vector<std::string> cli = {SORVENDA_CLI, "-q"};
    cli.insert(cli.end(), c.options.begin(), c.options.end());
    cli.insert(cli.end(), {modulator, carrier, dir.file("cli.wav")});
    // The command line's result is kept without a check at this point, because some cases expect
    // it to refuse.
    const ProcessResult reference = run_process(cli);

    // The choice is made through the dialog and not set directly, so the way from its fields to
    // the run is tested as well.
    window->action_shaping->trigger();
    window->shaping_dialog->channel->setValue(c.channel);
    window->shaping_dialog->match_rate->setChecked(c.match_rate);
    window->shaping_dialog->button_ok->click();
    window->setFiles({qs(modulator), qs(carrier), qs(dir.file("studio.wav"))});
    vocode_and_wait();
    if (c.status_ends == nullptr) {
        // Both refuse with the same sentence; the command line puts its name before it and a line
        // end after it. The studio must leave no output behind.
        ASSERT_EQ(reference.status, CLI_EXIT_ENGINE);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ("sorvenda-cli: " + shown[0].toStdString() + "\n", reference.err);
        EXPECT_FALSE(std::filesystem::exists(dir.file("studio.wav")));
        return;
    }
    ASSERT_EQ(reference.status, 0) << reference.err;
    EXPECT_TRUE(shown.empty()) << shown.front().toStdString();
    EXPECT_EQ(read_bytes(dir.file("studio.wav")), read_bytes(dir.file("cli.wav")));
    // The end of the status line is where a change of pitch is told. A case with match_rate has to
    // end with the format instead, since a resampled carrier keeps its pitch.
    EXPECT_TRUE(window->status_text->text().endsWith(QString::fromLatin1(c.status_ends)))
        << window->status_text->text().toStdString();
}

// clang-format off
const ReadingCase reading_cases[] = {
    {"CarrierOfAnotherRatePlaysAtTheModulators", 0, false, "%modulator.wav", "8k", {},
     "16-bit; the carrier's 8000 Hz played at 22050 Hz, 17.55 semitones higher"},
    {"MatchRateResamplesTheCarrier", 0, true, "%modulator.wav", "8k", {"--match-rate"},
     ", RIFF WAVE, 22050 Hz, 16-bit"},
    {"MatchRateResamplesToALowerRate", 0, true, "8k", "%carrier.wav", {"--match-rate"},
     ", RIFF WAVE, 8000 Hz, 16-bit"},
    {"ChannelTwoOfTheModulator", 2, false, "@convert/sox_16_stereo.flac", "%carrier.wav",
     {"--channel=2"}, ", RIFF WAVE, 22050 Hz, 16-bit"},
    {"ChannelOneOfTheCarrierResampled", 1, true, "%modulator.wav", "@convert/sox_24_stereo.wav",
     {"--channel=1", "--match-rate"}, ", RIFF WAVE, 22050 Hz, 16-bit"},
    {"ChannelOfAMonoFileIsIgnored", 2, false, "%modulator.wav", "%carrier.wav", {"--channel=2"},
     ", RIFF WAVE, 22050 Hz, 16-bit"},
    {"ChannelBeyondTheFile", 3, false, "@convert/sox_16_stereo.flac", "%carrier.wav",
     {"--channel=3"}, nullptr},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Inputs, Reading, testing::ValuesIn(reading_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Studio, SynthesisedCarrierNeedsNoCarrierFile) {
    window->preset_actions[3]->trigger(); // whisper: white noise
    // The carrier's name is left empty, which the test of missing fields shows to be refused when
    // the carrier is a file.
    window->setFiles({qs(examples + "/modulator.wav"), "", qs(dir.file("o.wav"))});
    vocode_and_wait();
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(std::filesystem::exists(dir.file("o.wav")));
}

// A carrier played from a MIDI file, with the Carrier field empty and off: the bytes that
// sorvenda-cli --carrier-midi writes at the same settings, or its refusal of a broken file in a
// requester, the output as it was. Sing chosen after the file takes it up.
struct MidiCase {
    const char *name;
    bool sing;
    const char *file;                 // of the source folder; null for a broken file
    StudioMidi midi;                  // its file put in by the test
    std::vector<std::string> options; // of sorvenda-cli beside --carrier-midi
};

void PrintTo(const MidiCase &c, std::ostream *os) {
    *os << c.name;
}

class MidiCarrier : public Studio, public testing::WithParamInterface<MidiCase> {};

TEST_P(MidiCarrier, PlaysTheNotesAsTheCommandLineDoes) {
    const MidiCase &c = GetParam();
    // The name of the broken file is the default and is replaced when the case brings a file of
    // its own.
    std::string file = dir.file("broken.mid");
    if (c.file != nullptr) {
        file = std::string(SORVENDA_SOURCE_DIR "/") + c.file;
    } else { // its only track cut short in a note on
        write_bytes(file, {'M', 'T', 'h', 'd', 0,   0, 0, 6, 0, 0,    0,    1, 0,
                           96,  'M', 'T', 'r', 'k', 0, 0, 0, 9, 0x00, 0x90, 60});
    }
    const std::string modulator = examples + "/modulator.wav";
    const std::string output = dir.file("studio.wav");
    std::vector<std::string> cli = {SORVENDA_CLI, "-q"};
    cli.insert(cli.end(), c.options.begin(), c.options.end());
    std::string midi_option = "--carrier-midi=" + file;
    // The command line takes the track after a colon, as in channels.mid:3. Track 0 stands for all
    // tracks and is left out.
    if (c.midi.track > 0) {
        midi_option += ':';
        midi_option += std::to_string(c.midi.track);
    }
    cli.push_back(midi_option);
    cli.insert(cli.end(), {modulator, dir.file("cli.wav")});
    const ProcessResult reference = run_process(cli);
    // Something is put where the output will go: a run that fails must leave these bytes alone,
    // and one that succeeds must replace them.
    write_bytes(output, {'k', 'e', 'e', 'p'});

    window->action_shaping->trigger();
    StudioMidi midi = c.midi;
    midi.file = qs(file);
    choose_midi(*window->shaping_dialog, midi);
    window->shaping_dialog->button_ok->click();
    // The preset is chosen after the file, because the point is that it keeps the MIDI file
    // already chosen and still counts as checked. Its place in the presets is also its place in
    // preset_actions.
    if (c.sing) {
        const auto sing =
            std::find_if(vocode_presets().begin(), vocode_presets().end(),
                         [](const VocoderPreset &p) { return std::string_view(p.name) == "sing"; });
        QAction *action = window->preset_actions[sing - vocode_presets().begin()];
        action->trigger();
        EXPECT_TRUE(action->isChecked());
    }
    EXPECT_FALSE(window->pop_carrier->isEnabled()) << "the notes need no carrier file";
    EXPECT_FALSE(window->play_carrier->isEnabled());
    window->setFiles({qs(modulator), "", qs(output)});
    vocode_and_wait();
    if (c.file == nullptr) {
        // The broken file is found out by the engine during the run and not by the dialog, so the
        // status is CLI_EXIT_ENGINE, and the studio tells of an output that was not written.
        ASSERT_EQ(reference.status, CLI_EXIT_ENGINE);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ("sorvenda-cli: " + shown[0].toStdString() + "\n", reference.err);
        EXPECT_EQ(read_bytes(output), std::vector<std::uint8_t>({'k', 'e', 'e', 'p'}));
        EXPECT_EQ(window->status_text->text(), "studio.wav was not written");
        return;
    }
    ASSERT_EQ(reference.status, 0) << reference.err;
    EXPECT_TRUE(shown.empty()) << shown.front().toStdString();
    EXPECT_EQ(read_bytes(output), read_bytes(dir.file("cli.wav")));
}

// Options that are left out have to equal the dialog's defaults: the second case gives no
// --midi-channel because its channels are the default ones. The mask 1u << 9 is channel 10, which
// the default leaves out.
const MidiCase midi_cases[] = {
    {"SingTheMelody", true, "examples/melody.mid", {}, {"--preset=sing"}},
    {"ThirdTrackOnSquareWaves",
     false,
     "tests/fixtures/midi/channels.mid",
     {{}, 3, VOCODE_NOTES_MELODIC_CHANNELS, VOCODE_SYNTH_SQUARE},
     {"--midi-wave=square"}},
    {"EveryChannelOnTriangleWaves",
     false,
     "tests/fixtures/midi/channels.mid",
     {{}, 0, VOCODE_NOTES_EVERY_CHANNEL, VOCODE_SYNTH_TRIANGLE},
     {"--midi-channel=all", "--midi-wave=triangle"}},
    {"ChannelTenOnPulseWaves",
     false,
     "tests/fixtures/midi/channels.mid",
     {{}, 0, 1u << 9, VOCODE_SYNTH_PULSE},
     {"--midi-channel=10", "--midi-wave=pulse"}},
    {"BrokenFile", false, nullptr, {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Notes, MidiCarrier, testing::ValuesIn(midi_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Studio, ShowsAFailureAndLeavesTheOutputAsItWas) {
    const std::string output = dir.file("o.wav");
    // The output exists before the run, so the test can tell whether a failure touched it.
    write_bytes(output, {'k', 'e', 'e', 'p'});
    window->setFiles({qs(dir.file("missing.flac")), qs(examples + "/carrier.wav"), qs(output)});
    vocode_and_wait();
    ASSERT_EQ(shown.size(), 1u);
    // The message has to name the file that could not be opened.
    EXPECT_TRUE(shown[0].contains("missing.flac")) << shown[0].toStdString();
    EXPECT_EQ(read_bytes(output), std::vector<std::uint8_t>({'k', 'e', 'e', 'p'}));
    EXPECT_EQ(window->status_text->text(), "o.wav was not written");
    EXPECT_TRUE(window->button_vocode->isEnabled());
}

// A run stopped on its way: by Esc or the Cancel button, at the next window, with the output
// complete and shorter, as sorvenda-cli leaves it after Ctrl-C; by Quit or closing the window
// likewise, the window then gone. A run of Vocode and Listen so stopped plays nothing.
enum class Stop { escape, cancel_button, quit_keys, close };

// Crosses the two ways to start a run with the ways to stop it.
struct StopCase {
    const char *name;
    bool listen; // started by Vocode and Listen, else by Vocode
    Stop stop;
};

void PrintTo(const StopCase &c, std::ostream *os) {
    *os << c.name;
}

class StoppedRun : public Studio, public testing::WithParamInterface<StopCase> {};

TEST_P(StoppedRun, LeavesACompleteShorterOutputAndPlaysNothing) {
    const StopCase &c = GetParam();
    // Two minutes at 99 % overlap take seconds even on many threads: the run is still on its way
    // when the stop arrives, which the window sends at once.
    const std::string modulator = dir.file("long.wav");
    // 44100 * 120 is 5292000 samples. With 99 % overlap each window moves on by about a hundredth
    // of its length, which is what makes the run long.
    std::vector<std::int32_t> samples(44100 * 120);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int32_t>((i * 37) % 20000) - 10000;
    }
    write_pcm_wave(modulator, 44100, 16, 1, samples);
    const std::string output = dir.file("o.wav");
    window->setFiles({qs(modulator), qs(examples + "/carrier.wav"), qs(output)});
    window->overlap->setValue(99);
    QTest::mouseClick(c.listen ? window->button_vocode_listen : window->button_vocode,
                      Qt::LeftButton);
    // Checked before the stop is sent: if the run had not begun, Esc would have nothing to stop
    // and the test would prove nothing.
    ASSERT_TRUE(window->vocoding());
    // Keys go to the window and clicks to the button, so shortcuts and widgets are both tested.
    // Quit and close reach the same end by different ways, one through the menu's action and one
    // through the window itself.
    switch (c.stop) {
    case Stop::escape:
        QTest::keyClick(window.get(), Qt::Key_Escape);
        break;
    case Stop::cancel_button:
        ASSERT_TRUE(window->button_cancel->isVisible());
        QTest::mouseClick(window->button_cancel, Qt::LeftButton);
        break;
    case Stop::quit_keys:
        QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
        break;
    case Stop::close:
        window->close();
        break;
    }
    // When the window quits, the run has to be over by the time the call returns: these checks
    // come with no wait before them. The window is hidden but not destroyed, so its status line
    // and player can still be asked below.
    const bool quits = c.stop == Stop::quit_keys || c.stop == Stop::close;
    if (quits) {
        // The run is ended before the window closes.
        EXPECT_TRUE(window->quit_accepted);
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(window->vocoding());
    }
    ASSERT_TRUE(wait_until([this] { return !window->vocoding(); }));
    EXPECT_TRUE(shown.empty()) << shown.front().toStdString();
    // The line says that the run was stopped and that a file was written all the same.
    EXPECT_TRUE(window->status_text->text().startsWith("Stopped early; wrote o.wav: "))
        << window->status_text->text().toStdString();
    EXPECT_FALSE(window->player()->active()) << "a stopped run is not listened to";
    EXPECT_EQ(window->play_output->text(), "Play");
    if (!quits) {
        EXPECT_TRUE(window->button_vocode->isEnabled());
        EXPECT_FALSE(window->button_cancel->isVisible());
    }
    WaveInfo info{};
    {
        // The guard and the file end with this block, while info stays for the checks. A file
        // whose header had not been completed would not open with a sensible length.
        HookGuard guard;
        WavePtr file(wave_open(output.c_str(), info));
    }
    // Longer than nothing and shorter than the input: the run wrote whole windows up to the stop
    // and no more.
    EXPECT_GT(info.length, 0u);
    EXPECT_LT(info.length, samples.size());
}

// Vocode and Listen is the start used for quitting and closing, as it is the one that could still
// begin to play after the stop.
const StopCase stop_cases[] = {
    {"EscapeDuringVocode", false, Stop::escape},
    {"EscapeDuringVocodeAndListen", true, Stop::escape},
    {"CancelButtonDuringVocode", false, Stop::cancel_button},
    {"CancelButtonDuringVocodeAndListen", true, Stop::cancel_button},
    {"QuitDuringVocodeAndListen", true, Stop::quit_keys},
    {"CloseDuringVocodeAndListen", true, Stop::close},
};

INSTANTIATE_TEST_SUITE_P(Runs, StoppedRun, testing::ValuesIn(stop_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

// The environment has to be set before QApplication is made, because Qt chooses its platform
// there, and before a player opens an audio device. A value already set is overwritten.
int main(int argc, char **argv) {
    // Never a real display: CTest's discovery runs this binary without the test environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Nor a real audio device: what would play is taken in time by SDL's dummy output.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Installed before the application so that messages from starting the offscreen platform go
    // through it too.
    qInstallMessageHandler(quiet_offscreen);
    // Made before a test runs, as widgets need it, and it outlives them all. Qt keeps references
    // to argc and argv, which live as long as main. Qt takes its own options out of them, then
    // GoogleTest takes its own.
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
