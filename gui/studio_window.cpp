/*
 * Gathers a run's files and settings in one window, runs the vocoder on a thread of its own and
 * plays the sound files involved. settings_, midi_ and reading_ hold the current choices; the
 * setters and takeControls change them, then refresh the preset marks or buttons that depend on
 * them and write the settings file. vocode copies those choices into a Run, the thread works on
 * that copy, and a timer on the window's thread polls its atomics until runEnded joins the thread
 * and reports. ShapingDialog edits the rarer choices and hands them back when it is accepted.
 * Slots are connected before the stored settings are read, so the flag showing_settings_ and the
 * order of reading keep half-loaded values from being written back.
 */
#include "studio_window.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <string_view>
#include <thread>
#include <utility>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include "convert.h"
#include "file_run.h"
#include "files.h"
#include "main_window.h"
#include "player.h"

namespace {

// The studio's path fields take what the file system takes.
constexpr int STUDIO_PATH_LENGTH = 4096;

// Indexed by field number: 0 the modulator, 1 the carrier, 2 the output. The arrays of popups and
// Play buttons, playing_ and play() use the same numbers, so a change of order must be made in all
// of them.
constexpr const char *MISSING_MESSAGES[3] = {
    "Modulator file not specified!",
    "Carrier file not specified!",
    "Output file not specified!",
};

// The converter's list is turned into Qt strings once, on the first call, and the same list is
// handed out by reference afterwards.
const QStringList &read_suffixes() {
    static const QStringList suffixes = [] {
        QStringList list;
        for (const std::string &suffix : convert_read_suffixes()) {
            list << QString::fromStdString(suffix);
        }
        return list;
    }();
    return suffixes;
}

// The suffixes of those the converting writer writes: the output's format by its name.
const QStringList &written_suffixes() {
    static const QStringList suffixes = [] {
        QStringList list;
        for (const QString &suffix : read_suffixes()) {
            // The temporary byte array lives until the end of the condition, which is long enough
            // for the pointer taken from it.
            if (convert_output_format_of_type(suffix.toLatin1().constData()) != nullptr) {
                list << suffix;
            }
        }
        return list;
    }();
    return suffixes;
}

QString sound_filter(const QStringList &suffixes) {
    QStringList patterns;
    for (const QString &suffix : suffixes) {
        patterns << QStringLiteral("*.") + suffix;
    }
    return QStringLiteral("Sound files (%1)").arg(patterns.join(QLatin1Char(' ')));
}

// The path fields hand the engine the bytes of the file system's encoding.
std::string path_bytes(const PathPopup *popup) {
    return QFile::encodeName(popup->contents()).toStdString();
}

// Upper-cases the first letter for the menu, so "sing" becomes "Sing". The check for an empty name
// is needed because title[0] must exist to be written.
QString preset_title(const char *name) {
    QString title = QString::fromLatin1(name);
    if (!title.isEmpty()) {
        title[0] = title[0].toUpper();
    }
    return title;
}

// One entry of a combo box that the settings file also remembers. The key is what is stored, so
// renaming one makes existing settings files fall back to a default; the title may change freely.
struct Choice {
    const char *key; // as sorvenda-cli spells it, and the settings file keeps it
    const char *title;
    std::int32_t value;
};

// The first entry of a table is what key_of returns for a value that it does not find, so the
// order matters.
constexpr Choice SPACINGS[] = {
    {"linear", "Linear", VOCODE_SPACING_LINEAR},
    {"log", "Logarithmic", VOCODE_SPACING_LOG},
};
constexpr Choice ANALYSES[] = {
    {"rectangular", "Rectangular", VOCODE_ANALYSIS_RECTANGULAR},
    {"hann", "Hann", VOCODE_ANALYSIS_HANN},
};
// The carrier combo's value, and the settings file's, of a carrier played from MIDI notes.
constexpr std::int32_t CARRIER_MIDI = -1;

// Carriers of three kinds share one combo: a file, a synthesised wave, and MIDI notes.
// CARRIER_MIDI stands for the notes in the combo and the settings file; in a VocoderShaping they
// are the notes flag with synth_wave at VOCODE_SYNTH_NONE.
constexpr Choice CARRIERS[] = {
    {"off", "The carrier file", VOCODE_SYNTH_NONE},
    {"saw", "Sawtooth waves", VOCODE_SYNTH_SAW},
    {"square", "Square waves", VOCODE_SYNTH_SQUARE},
    {"triangle", "Triangle waves", VOCODE_SYNTH_TRIANGLE},
    {"pulse", "Pulse waves", VOCODE_SYNTH_PULSE},
    {"noise", "White noise", VOCODE_SYNTH_NOISE},
    {"midi", "Notes of a MIDI file", CARRIER_MIDI},
};
// The waves that can play notes: neither noise nor "off" is offered here, unlike in CARRIERS.
constexpr Choice MIDI_WAVES[] = {
    {"saw", "Sawtooth", VOCODE_SYNTH_SAW},
    {"square", "Square", VOCODE_SYNTH_SQUARE},
    {"triangle", "Triangle", VOCODE_SYNTH_TRIANGLE},
    {"pulse", "Pulse", VOCODE_SYNTH_PULSE},
};

// The channels a MIDI carrier plays: as sorvenda-cli's --midi-channel takes them, its default
// first. The settings file keeps the key.
struct MidiChannels {
    QString key;
    QString title;
    // One bit for each channel, channel 1 being the lowest bit.
    std::uint16_t mask;
};

const std::vector<MidiChannels> &midi_channel_choices() {
    static const std::vector<MidiChannels> choices = [] {
        std::vector<MidiChannels> list = {
            {QStringLiteral("all_but_10"), QStringLiteral("All but 10 (the drums)"),
             VOCODE_NOTES_MELODIC_CHANNELS},
            {QStringLiteral("all"), QStringLiteral("All"), VOCODE_NOTES_EVERY_CHANNEL},
        };
        for (int channel = 1; channel <= 16; ++channel) {
            // Channel n sets bit n - 1: channel 1 gives 1, channel 10 gives 1 << 9 = 512 and
            // channel 16 gives 32768, the highest bit of the 16.
            list.push_back({QString::number(channel), QString::number(channel),
                            static_cast<std::uint16_t>(1u << (channel - 1))});
        }
        return list;
    }();
    return choices;
}

// The combo's value of a shaping's carrier.
std::int32_t carrier_choice(const VocoderShaping &shaping) {
    // The notes flag is looked at first, since a shaping that plays notes has VOCODE_SYNTH_NONE as
    // its wave and would otherwise show as the carrier file.
    return shaping.notes ? CARRIER_MIDI : shaping.synth_wave;
}

// A carrier made by the engine rather than read from the Carrier field.
bool generated_carrier(const VocoderShaping &shaping) {
    return shaping.notes || shaping.synth_wave != VOCODE_SYNTH_NONE;
}

// The value travels as the item's data, which select searches for and currentData returns, so the
// code never depends on an item's position.
template <std::size_t N> void fill(QComboBox *box, const Choice (&choices)[N]) {
    for (const Choice &choice : choices) {
        box->addItem(QString::fromLatin1(choice.title), choice.value);
    }
}

// Turns a value into the key for the settings file. A value that the table lacks is stored as the
// first entry's key.
template <std::size_t N> const char *key_of(const Choice (&choices)[N], std::int32_t value) {
    for (const Choice &choice : choices) {
        if (choice.value == value) {
            return choice.key;
        }
    }
    return choices[0].key;
}

// The reverse of key_of, for reading the settings file. A missing entry arrives as an empty
// string, matches no key and gives the fallback, as a misspelt one does.
template <std::size_t N>
std::int32_t value_of(const Choice (&choices)[N], const QString &key, std::int32_t fallback) {
    for (const Choice &choice : choices) {
        if (key == QLatin1String(choice.key)) {
            return choice.value;
        }
    }
    return fallback;
}

// findData gives -1 for a value that the box does not hold; the max turns that into the first
// item, so the box is never left without a choice.
void select(QComboBox *box, std::int32_t value) {
    box->setCurrentIndex(std::max(0, box->findData(value)));
}

// Tells the waves that have a pitch, and so need frequencies, from noise and from no synthesis at
// all.
bool oscillators(std::int32_t wave) {
    return wave != VOCODE_SYNTH_NONE && wave != VOCODE_SYNTH_NOISE;
}

// "4.67 s, RIFF WAVE, 22050 Hz, 16-bit": what a finished run wrote, and the carrier's change of
// pitch when it was played at another rate.
QString written_text(const VocoderFileResult &result, const ConvertFiles &files) {
    // At 22050 Hz, 103000 samples make 4.67 s. A rate of 0 gives 0 s rather than a division by
    // zero.
    const double seconds =
        result.rate == 0 ? 0.0 : static_cast<double>(result.samples) / result.rate;
    QString text = QStringLiteral("%1 s, %2, %3 Hz")
                       .arg(seconds, 0, 'f', 2)
                       .arg(QString::fromStdString(files.output_format))
                       .arg(result.rate);
    // The converting hooks fill in the format and the bits while the output is written; the bits
    // are left out of the text when they are 0.
    if (files.output_bits > 0) {
        text += QStringLiteral(", %1-bit").arg(files.output_bits);
    }
    // As sorvenda-cli's summary tells it: a carrier not resampled changes its pitch.
    const auto rate = static_cast<std::int32_t>(result.rate);
    // Told only when the carrier was read at a known rate that differs from the output's and was
    // not resampled. A carrier of 44100 Hz played at 22050 Hz sounds an octave, 12 semitones,
    // lower.
    if (!files.match_rate && files.carrier_rate > 0 && files.carrier_rate != rate) {
        const double semitones = convert_semitones(files.carrier_rate, rate);
        text += QStringLiteral("; the carrier's %1 Hz played at %2 Hz, %3 semitones %4")
                    .arg(files.carrier_rate)
                    .arg(rate)
                    .arg(std::abs(semitones), 0, 'f', 2)
                    .arg(semitones < 0 ? QStringLiteral("lower") : QStringLiteral("higher"));
    }
    return text;
}

// The file dialog's suffix for an output name typed without one: the modulator's when the
// classic writer writes it, else RIFF WAVE, which a converted modulator gives.
QString studio_output_suffix(const QString &modulator) {
    // output_suffix gives an empty string for a modulator whose format the classic writer does not
    // write.
    QString suffix = output_suffix(modulator);
    return suffix.isEmpty() ? QStringLiteral("wav") : suffix;
}

} // namespace

// What the input fields offer: the formats that the converter reads, which can be more than it
// writes.
QString studio_sound_filter() {
    return sound_filter(read_suffixes());
}

// Narrower than the input filter: a suffix is listed only if the converter has an output format
// for it.
QString studio_output_filter() {
    return sound_filter(written_suffixes());
}

// The MIDI field's acceptsFile test in ShapingDialog names the same three suffixes; keep the two
// alike, or the dialog will offer files that the field refuses.
QString studio_midi_filter() {
    return QStringLiteral("MIDI files (*.mid *.midi *.smf)");
}

// Returns the reason why the output's name cannot be used, or an empty string when the converter
// knows of no objection. vocode asks before it starts a run, so a refused name costs no existing
// file.
QString studio_unwritten_output(const std::string &output) {
    // The check is made on the name that the converter settles on, and the message shows that name
    // too, which may differ from what was typed.
    const std::string final_name = convert_final_name(output.c_str());
    const ConvertUnwrittenFormat *format = convert_unwritten_format(final_name);
    if (format == nullptr) {
        return {};
    }
    QStringList names;
    for (const QString &name : written_suffixes()) {
        names << QStringLiteral(".") + name;
    }
    // All four values go in through one call of arg, which replaces the markers in a single pass.
    // With chained calls, a file name containing "%2" would have that part replaced by the next
    // value.
    return QStringLiteral("%1: Sorvenda does not write %2 (%3); an output is one of %4")
        .arg(QFile::decodeName(QByteArray::fromStdString(final_name)),
             QString::fromUtf8(format->name), QString::fromLatin1(format->suffix),
             names.join(QStringLiteral(", ")));
}

// Judges by the name alone, without opening the file. The text after the last dot counts, in any
// case: "take.one.WAV" is looked up as "wav".
bool studio_reads(const QString &path) {
    return read_suffixes().contains(QFileInfo(path).suffix().toLower());
}

// Reads a list such as "110, 165" into one frequency per voice, all or nothing: an empty list, too
// many items, or one item that is no number or out of range gives nullopt.
std::optional<std::vector<double>> parse_frequencies(const QString &text) {
    // A run of commas and white space counts as one separator, so "110,,165" and "110 165" both
    // give two items. A comma is therefore never a decimal sign: "110,5" is the two items 110 and
    // 5.
    const QStringList items =
        text.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    if (items.isEmpty() || items.size() > static_cast<qsizetype>(VOCODE_SYNTH_VOICES_MAX)) {
        return std::nullopt;
    }
    std::vector<double> hz;
    for (const QString &item : items) {
        bool ok = false;
        const double value = item.toDouble(&ok);
        if (!ok || !(value >= studio_range::SYNTH_HZ_MIN && value <= studio_range::SYNTH_HZ_MAX)) {
            return std::nullopt;
        }
        hz.push_back(value);
    }
    return hz;
}

// Puts the voices of a frequency list into shaping. On a bad list it returns false and leaves
// shaping as it was, so callers can fall back or complain without undoing anything.
bool take_frequencies(const QString &text, VocoderShaping &shaping) {
    std::optional<std::vector<double>> hz = parse_frequencies(text);
    if (!hz) {
        return false;
    }
    shaping.synth_voices = static_cast<std::uint32_t>(hz->size());
    // The copy has no bound of its own; it relies on parse_frequencies having refused more than
    // VOCODE_SYNTH_VOICES_MAX items. Entries past synth_voices keep their old values.
    std::copy(hz->begin(), hz->end(), shaping.synth_hz);
    return true;
}

// The inverse of parse_frequencies: its text can be read back by it, which the settings file and
// the dialog rely on. With up to ten significant digits, 110.0 is written "110" and 440.5 stays
// "440.5".
QString frequencies_text(const VocoderShaping &shaping) {
    QStringList items;
    for (std::uint32_t i = 0; i < shaping.synth_voices && i < VOCODE_SYNTH_VOICES_MAX; ++i) {
        items << QString::number(shaping.synth_hz[i], 'g', 10);
    }
    return items.join(QStringLiteral(", "));
}

// Compares what can be heard rather than all fields, so that a preset stays marked when a value
// without effect differs. The gate's level counts only with the gate on, and the voices only for a
// wave that has a pitch. A new setting must be added here, or changing it leaves the preset's mark
// standing.
bool same_settings(const VocoderSettings &a, const VocoderSettings &b) {
    const VocoderShaping &x = a.shaping;
    const VocoderShaping &y = b.shaping;
    if (a.window_ms != b.window_ms || a.overlap_percent != b.overlap_percent ||
        a.band_count != b.band_count || a.volume != b.volume || a.normalize != b.normalize ||
        x.band_spacing != y.band_spacing || x.low_hz != y.low_hz || x.high_hz != y.high_hz ||
        x.analysis_window != y.analysis_window || x.noise != y.noise || x.gate != y.gate ||
        (x.gate && x.gate_db != y.gate_db) || x.synth_wave != y.synth_wave || x.notes != y.notes) {
        return false;
    }
    if (!oscillators(x.synth_wave)) {
        return true;
    }
    // The counts are compared first, so the arrays are compared over a length that holds for both.
    return x.synth_voices == y.synth_voices &&
           std::equal(x.synth_hz, x.synth_hz + x.synth_voices, y.synth_hz);
}

// Couples a slider and a spin box. The spin box holds the value; the slider is a coarser way to
// set it. A logarithmic scale is used only for a minimum above 0, because the logarithm of 0 does
// not exist.
SettingField::SettingField(int minimum, int maximum, const QString &suffix, bool logarithmic,
                           QWidget *parent)
    : QWidget(parent), slider_(new QSlider(Qt::Horizontal, this)), spin_(new QSpinBox(this)),
      logarithmic_(logarithmic && minimum > 0) {
    // A logarithmic slider moves over fixed steps from 0 to LOG_STEPS that valueAt and positionOf
    // translate; a linear one carries the value itself.
    slider_->setRange(logarithmic_ ? 0 : minimum, logarithmic_ ? LOG_STEPS : maximum);
    slider_->setMinimumWidth(200);
    spin_->setRange(minimum, maximum);
    spin_->setSuffix(suffix);
    spin_->setAccelerated(true);
    // One width for every field, so that the sliders line up.
    spin_->setFixedWidth(spin_->fontMetrics().horizontalAdvance(QStringLiteral("10000 ms")) + 40);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(slider_, 1);
    layout->addWidget(spin_);
    QObject::connect(slider_, &QSlider::valueChanged, spin_,
                     [this](int position) { spin_->setValue(valueAt(position)); });
    QObject::connect(spin_, qOverload<int>(&QSpinBox::valueChanged), slider_, [this](int value) {
        // The slider only follows: its rounding must not move the value back.
        const QSignalBlocker blocker(slider_);
        slider_->setValue(positionOf(value));
    });
}

int SettingField::value() const {
    return spin_->value();
}

void SettingField::setValue(int value) {
    spin_->setValue(value);
}

// Spreads the slider's steps evenly over the logarithm of the range, so equal distances multiply
// the value by equal factors. On a range of 1 to 10000 the middle gives exp((0 + ln 10000) / 2) =
// 100, where a linear slider would give about 5000.
int SettingField::valueAt(int position) const {
    if (!logarithmic_) {
        return position;
    }
    const double low = std::log(spin_->minimum());
    const double high = std::log(spin_->maximum());
    return static_cast<int>(std::lround(std::exp(low + (high - low) * position / LOG_STEPS)));
}

// The inverse of valueAt, up to rounding. Several neighbouring values near the top of the range
// can share one position, which is why the spin box and not the slider is the source of the value.
int SettingField::positionOf(int value) const {
    if (!logarithmic_) {
        return value;
    }
    const double low = std::log(spin_->minimum());
    const double high = std::log(spin_->maximum());
    return static_cast<int>(std::lround((std::log(value) - low) / (high - low) * LOG_STEPS));
}

// Builds the controls with their ranges, connects the two that switch others on and off, and sets
// the first enabled state. The values come later, through setShaping, setReading and setMidi.
ShapingDialog::ShapingDialog(QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Shaping"));
    spacing = new QComboBox(this);
    fill(spacing, SPACINGS);
    low_hz = new QSpinBox(this);
    low_hz->setRange(0, studio_range::HZ_MAX);
    low_hz->setSuffix(QStringLiteral(" Hz"));
    // Qt shows the special text in place of the number when the box is at its minimum. value()
    // still gives 0, which stands for "no limit" here and in the highest frequency below.
    low_hz->setSpecialValueText(QStringLiteral("0 Hz, the lowest"));
    high_hz = new QSpinBox(this);
    high_hz->setRange(0, studio_range::HZ_MAX);
    high_hz->setSuffix(QStringLiteral(" Hz"));
    high_hz->setSpecialValueText(QStringLiteral("Half the sample rate"));
    analysis = new QComboBox(this);
    fill(analysis, ANALYSES);
    noise = new QSpinBox(this);
    noise->setRange(0, studio_range::NOISE_MAX);
    noise->setSuffix(QStringLiteral(" %"));
    gate = new QCheckBox(QStringLiteral("Silence windows quieter than"), this);
    gate_db = new QSpinBox(this);
    gate_db->setRange(studio_range::GATE_DB_MIN, 0);
    gate_db->setSuffix(QStringLiteral(" dB"));
    carrier = new QComboBox(this);
    fill(carrier, CARRIERS);
    frequencies = new QLineEdit(this);
    frequencies->setPlaceholderText(QStringLiteral("110, 165"));
    frequencies->setToolTip(
        QStringLiteral("1 to 16 frequencies of 20 to 20000 Hz, one voice each"));
    midi_file = new PathPopup(QStringLiteral("Open MIDI File"), PathKind::Input, midi_pick_, this);
    midi_file->setNameFilters({studio_midi_filter(), QString::fromLatin1(ALL_FILES_FILTER)});
    // Decides by suffix, in any case, which files the field takes.
    midi_file->setAcceptsFile([](const QString &path) {
        const QString suffix = QFileInfo(path).suffix().toLower();
        return suffix == QLatin1String("mid") || suffix == QLatin1String("midi") ||
               suffix == QLatin1String("smf");
    });
    midi_file->field()->setMaxLength(STUDIO_PATH_LENGTH);
    midi_track = new QSpinBox(this);
    midi_track->setRange(0, studio_range::MIDI_TRACK_MAX);
    midi_track->setSpecialValueText(QStringLiteral("All tracks"));
    midi_channels = new QComboBox(this);
    for (const MidiChannels &choice : midi_channel_choices()) {
        midi_channels->addItem(choice.title, choice.mask);
    }
    midi_wave = new QComboBox(this);
    fill(midi_wave, MIDI_WAVES);
    channel = new QSpinBox(this);
    channel->setRange(0, studio_range::CHANNEL_MAX);
    channel->setSpecialValueText(QStringLiteral("All, mixed to mono"));
    channel->setToolTip(
        QStringLiteral("The channel that an input with several gives instead of their average"));
    match_rate =
        new QCheckBox(QStringLiteral("Resample the carrier to the modulator's rate"), this);
    match_rate->setToolTip(QStringLiteral(
        "Otherwise the carrier's samples play at the modulator's rate, changing its pitch"));
    problem = new QLabel(this);
    problem->setWordWrap(true);
    problem->hide();

    auto *gate_row = new QHBoxLayout;
    gate_row->addWidget(gate);
    gate_row->addWidget(gate_db, 1);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Band spacing:"), spacing);
    form->addRow(QStringLiteral("Lowest frequency:"), low_hz);
    form->addRow(QStringLiteral("Highest frequency:"), high_hz);
    form->addRow(QStringLiteral("Analysis window:"), analysis);
    form->addRow(QStringLiteral("Noise in the carrier:"), noise);
    form->addRow(QStringLiteral("Gate:"), gate_row);
    form->addRow(QStringLiteral("Carrier:"), carrier);
    form->addRow(QStringLiteral("Frequencies (Hz):"), frequencies);
    form->addRow(QStringLiteral("MIDI file:"), midi_file);
    form->addRow(QStringLiteral("MIDI track:"), midi_track);
    form->addRow(QStringLiteral("MIDI channel:"), midi_channels);
    form->addRow(QStringLiteral("MIDI wave:"), midi_wave);

    auto *inputs = new QGroupBox(QStringLiteral("Reading the inputs"), this);
    auto *input_form = new QFormLayout(inputs);
    input_form->addRow(QStringLiteral("Channel:"), channel);
    input_form->addRow(match_rate);

    auto *buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::RestoreDefaults, this);
    button_ok = buttons->button(QDialogButtonBox::Ok);
    button_defaults = buttons->button(QDialogButtonBox::RestoreDefaults);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &ShapingDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &ShapingDialog::reject);
    QObject::connect(button_defaults, &QPushButton::clicked, this, [this] {
        // Changes the dialog's controls alone. The window's settings follow if the user accepts,
        // and Cancel still discards the defaults.
        setShaping(VocoderShaping{});
        setReading(StudioReading{});
        setMidi(StudioMidi{});
    });

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(inputs);
    layout->addWidget(problem);
    layout->addWidget(buttons);

    QObject::connect(gate, &QCheckBox::toggled, this, [this] { updateEnabled(); });
    QObject::connect(carrier, qOverload<int>(&QComboBox::currentIndexChanged), this,
                     [this] { updateEnabled(); });
    // Needed once by hand, because the connections above react to changes and the first state is
    // not one.
    updateEnabled();
}

// Loads a shaping into the controls. Frequencies and decibels are rounded to whole numbers, which
// is what the spin boxes can hold.
void ShapingDialog::setShaping(const VocoderShaping &shaping) {
    select(spacing, shaping.band_spacing);
    low_hz->setValue(static_cast<int>(std::lround(shaping.low_hz)));
    high_hz->setValue(static_cast<int>(std::lround(shaping.high_hz)));
    select(analysis, shaping.analysis_window);
    // The shaping keeps a fraction and the box shows per cent. Rounding matters: 0.29 * 100.0
    // comes out slightly below 29 and would be cut to 28.
    noise->setValue(static_cast<int>(std::lround(shaping.noise * 100.0)));
    gate->setChecked(shaping.gate);
    // With the gate off the stored level means nothing, so a usable -60 dB is offered for when the
    // user switches it on.
    gate_db->setValue(shaping.gate ? static_cast<int>(std::lround(shaping.gate_db)) : -60);
    select(carrier, carrier_choice(shaping));
    // A carrier without frequencies gets 110 as a valid start, so that choosing a wave does not at
    // once meet an empty list.
    frequencies->setText(oscillators(shaping.synth_wave) ? frequencies_text(shaping)
                                                         : QStringLiteral("110"));
    // Removes a message left from an earlier attempt that was then cancelled.
    problem->hide();
    updateEnabled();
}

void ShapingDialog::setReading(const StudioReading &reading) {
    channel->setValue(static_cast<int>(reading.channel));
    match_rate->setChecked(reading.match_rate);
}

StudioReading ShapingDialog::reading() const {
    return {static_cast<std::uint32_t>(channel->value()), match_rate->isChecked()};
}

// The file, track, channels and wave are kept apart from the shaping, so they survive a change of
// preset or carrier.
void ShapingDialog::setMidi(const StudioMidi &midi) {
    midi_file->setContents(midi.file);
    midi_track->setValue(static_cast<int>(midi.track));
    select(midi_channels, midi.channels);
    select(midi_wave, midi.wave);
}

StudioMidi ShapingDialog::midi() const {
    return {midi_file->contents(), static_cast<std::uint32_t>(midi_track->value()),
            static_cast<std::uint16_t>(midi_channels->currentData().toInt()),
            midi_wave->currentData().toInt()};
}

// Reads the controls back and checks them together. The first problem found is shown in the dialog
// and gives nullopt; success hides an old message. The MIDI track, channels and wave are not
// filled in here: vocode adds them from midi_ when a run starts.
std::optional<VocoderShaping> ShapingDialog::shaping() const {
    VocoderShaping shaping;
    shaping.band_spacing = spacing->currentData().toInt();
    shaping.low_hz = low_hz->value();
    shaping.high_hz = high_hz->value();
    shaping.analysis_window = analysis->currentData().toInt();
    shaping.noise = noise->value() / 100.0;
    shaping.gate = gate->isChecked();
    // A gate that is off gets a fixed level rather than the box's, which same_settings ignores.
    shaping.gate_db = shaping.gate ? gate_db->value() : -120.0;
    // Splits the combo's single value in two, so that CARRIER_MIDI itself never reaches
    // synth_wave.
    shaping.notes = carrier->currentData().toInt() == CARRIER_MIDI;
    shaping.synth_wave = shaping.notes ? VOCODE_SYNTH_NONE : carrier->currentData().toInt();
    // A limit of 0 is open and cannot conflict, so the two are compared only when both are set: 0
    // and 4000 pass, while 500 and 300, or 400 and 400, are refused.
    if (shaping.low_hz > 0.0 && shaping.high_hz > 0.0 && shaping.low_hz >= shaping.high_hz) {
        problem->setText(QStringLiteral("The lowest frequency must lie below the highest."));
        problem->show();
        return std::nullopt;
    }
    if (oscillators(shaping.synth_wave) && !take_frequencies(frequencies->text(), shaping)) {
        problem->setText(QStringLiteral(
            "The frequencies must be 1 to 16 numbers of 20 to 20000 Hz, such as 110, 165."));
        problem->show();
        return std::nullopt;
    }
    // Only an empty field is refused. Whether the file exists and holds notes shows when a run
    // reads it.
    if (shaping.notes && midi_file->contents().isEmpty()) {
        problem->setText(QStringLiteral("Choose the MIDI file whose notes play the carrier."));
        problem->show();
        return std::nullopt;
    }
    problem->hide();
    return shaping;
}

// Holds the dialog open while the values do not fit together: the base class's accept, which
// closes it and sends accepted, is reached only with a valid shaping.
void ShapingDialog::accept() {
    if (shaping()) {
        QDialog::accept();
    }
}

// Greys out controls without clearing them, so their values are still there when the gate or the
// MIDI carrier is chosen again.
void ShapingDialog::updateEnabled() {
    gate_db->setEnabled(gate->isChecked());
    frequencies->setEnabled(oscillators(carrier->currentData().toInt()));
    const bool midi = carrier->currentData().toInt() == CARRIER_MIDI;
    for (QWidget *widget :
         std::initializer_list<QWidget *>{midi_file, midi_track, midi_channels, midi_wave}) {
        widget->setEnabled(midi);
    }
}

// One run on a thread of its own. The window polls it; the progress hooks only store.
struct StudioWindow::Run {
    // The request holds bare pointers into these three strings, so they must not change or go
    // while the thread runs.
    std::string modulator;
    std::string carrier;
    std::string output;
    VocoderFileRequest request;
    // Both ways: the channel and match_rate go in before the run, and the hooks record the formats
    // and rates that written_text reports afterwards.
    ConvertFiles files;
    VocoderFileResult result;
    // A plain bool that the run's thread writes before it stores finished. The window reads it
    // only after joining the thread.
    bool done = false;
    bool listen = false;
    QPointer<QWidget> focus; // taken back when the controls come on again
    // These atomics are all that the two threads share while the run is going: the thread stores
    // the progress and finished, the window stores cancel.
    std::atomic<std::uint32_t> window_count{0};
    std::atomic<std::int32_t> index{0};
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    std::thread thread;

    // A static function, because the engine's hook is a plain function with a context pointer; the
    // context is the Run. Called on the run's thread, so it must not touch a widget.
    static void begin(void *context, std::uint32_t count) {
        static_cast<Run *>(context)->window_count.store(count);
    }
    // Records the position and answers the engine: 1 asks it to stop, 0 to go on. A cancel
    // therefore takes effect at the next step, not at once.
    static int step(void *context, std::int32_t at) {
        auto *run = static_cast<Run *>(context);
        run->index.store(at);
        return run->cancel.load() ? 1 : 0;
    }
};

// The order counts. The store must exist before it is read, the widgets before they are connected,
// and the connections before readSettings, so that a restored modulator also sets the output's
// default suffix. An empty settings_path means the user's own configuration folder.
StudioWindow::StudioWindow(Requester requester, const QString &settings_path)
    : requester_(std::move(requester)), player_(new Player(this)), run_timer_(new QTimer(this)) {
    QString path = settings_path;
    if (path.isEmpty()) {
        path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/sorvenda/studio.conf");
    }
    store_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
    createUi();
    createMenus();
    connectUi();
    readSettings();
    updateButtonStates();
}

// A run still going is cancelled and waited for: its thread uses the Run, and destroying a
// std::thread that has not been joined ends the process. After a normal close there is no run left
// here.
StudioWindow::~StudioWindow() {
    if (run_) {
        run_->cancel.store(true);
        run_->thread.join();
    }
    player_->stop();
    store_->sync();
}

// Turns a lack of memory into a null pointer, which build_gui reports as its failure to create the
// application. Other exceptions pass through.
StudioWindow *StudioWindow::create() {
    try {
        return new StudioWindow;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void StudioWindow::createUi() {
    setWindowTitle(QString::fromLatin1(APP_TITLE));
    setObjectName(QStringLiteral("STUDIO"));
    auto *central = new QWidget(this);

    auto *file_grid = new QGridLayout;
    const QStringList input_filters = {studio_sound_filter(),
                                       QString::fromLatin1(ALL_FILES_FILTER)};
    const QStringList output_filters = {studio_output_filter(),
                                        QString::fromLatin1(ALL_FILES_FILTER)};
    // The addresses of the members, so that one loop can build the three rows and store each
    // widget under its own name. The row numbers are the field numbers used throughout.
    PathPopup **popups[] = {&pop_modulator, &pop_carrier, &pop_output};
    QPushButton **plays[] = {&play_modulator, &play_carrier, &play_output};
    for (int row = 0; row < 3; ++row) {
        const FileRowText &file = FILE_ROWS[row];
        auto *label = new QLabel(QString::fromLatin1(file.label), central);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        file_grid->addWidget(label, row, 0);
        auto *popup =
            new PathPopup(QString::fromLatin1(file.title), file.kind, last_pick_, central);
        popup->field()->setMaxLength(STUDIO_PATH_LENGTH);
        popup->setNameFilters(file.kind == PathKind::Output ? output_filters : input_filters);
        popup->setAcceptsFile(studio_reads);
        *popups[row] = popup;
        file_grid->addWidget(popup, row, 1);
        *plays[row] = new QPushButton(QStringLiteral("Play"), central);
        file_grid->addWidget(*plays[row], row, 2);
    }
    file_grid->setColumnStretch(1, 1);

    auto *parameters = new QGroupBox(QStringLiteral("Parameters"), central);
    auto *parameter_grid = new QGridLayout(parameters);
    // Describes one parameter row; field is the address of the member that receives the new
    // control.
    struct SettingRow {
        const char *label;
        int minimum;
        int maximum;
        const char *suffix;
        bool logarithmic; // ranges over several powers of ten, most used near the bottom
        SettingField **field;
    };
    const SettingRow setting_rows[] = {
        {"Window Length :", studio_range::WINDOW_MS_MIN, studio_range::WINDOW_MS_MAX, " ms", true,
         &window_length},
        {"Window Overlap :", 0, studio_range::OVERLAP_MAX, " %", false, &overlap},
        {"Band Count :", studio_range::BANDS_MIN, studio_range::BANDS_MAX, "", true, &band_count},
        {"Output Volume :", 0, studio_range::VOLUME_MAX, " %", false, &volume},
    };
    int row = 0;
    for (const SettingRow &setting : setting_rows) {
        auto *label = new QLabel(QString::fromLatin1(setting.label), parameters);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        parameter_grid->addWidget(label, row, 0);
        *setting.field =
            new SettingField(setting.minimum, setting.maximum, QString::fromLatin1(setting.suffix),
                             setting.logarithmic, parameters);
        parameter_grid->addWidget(*setting.field, row, 1, 1, 2);
        ++row;
    }
    check_normalize = new QCheckBox(QStringLiteral("Normalize"), parameters);
    parameter_grid->addWidget(check_normalize, row, 1);
    ++row;
    button_restore = new QPushButton(QStringLiteral("Restore Defaults"), parameters);
    button_shaping = new QPushButton(QStringLiteral("Shaping..."), parameters);
    parameter_grid->addWidget(button_restore, row, 0);
    parameter_grid->addWidget(button_shaping, row, 2);
    parameter_grid->setColumnStretch(1, 1);

    auto *buttons = new QHBoxLayout;
    button_vocode = new QPushButton(QStringLiteral("Vocode"), central);
    button_vocode_listen = new QPushButton(QStringLiteral("Vocode and Listen"), central);
    buttons->addWidget(button_vocode);
    buttons->addWidget(button_vocode_listen);

    auto *layout = new QVBoxLayout(central);
    layout->addLayout(file_grid);
    layout->addWidget(parameters);
    layout->addStretch(1);
    layout->addLayout(buttons);
    setCentralWidget(central);

    status_text = new QLabel(this);
    progress = new QProgressBar(this);
    // The bar counts thousandths of the run, whatever its number of windows.
    progress->setRange(0, 1000);
    progress->setTextVisible(false);
    progress->setMaximumWidth(240);
    progress->hide();
    button_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    button_cancel->setToolTip(QStringLiteral("Stop the run (Esc): the output ends where it is"));
    button_cancel->hide();
    statusBar()->addWidget(status_text, 1);
    statusBar()->addPermanentWidget(progress);
    statusBar()->addPermanentWidget(button_cancel);

    // The shaping dialog and the manual are made once and reused, so their size and position last
    // as long as the window.
    shaping_dialog = new ShapingDialog(this);
    manual = new QDialog(this);
    manual->setWindowTitle(QStringLiteral("Sorvenda Manual"));
    auto *browser = new QTextBrowser(manual);
    browser->setObjectName(QStringLiteral("manual_text"));
    browser->setSource(QUrl(QStringLiteral("qrc:/manual.html")));
    auto *manual_layout = new QVBoxLayout(manual);
    manual_layout->addWidget(browser);
    manual->resize(640, 560);

    setAcceptDrops(true);
}

void StudioWindow::createMenus() {
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    action_open_modulator = file->addAction(QStringLiteral("Open &Modulator..."));
    action_open_modulator->setShortcut(QKeySequence::Open);
    action_open_carrier = file->addAction(QStringLiteral("Open &Carrier..."));
    action_open_carrier->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+O")));
    action_choose_output = file->addAction(QStringLiteral("Choose &Output..."));
    action_choose_output->setShortcut(QKeySequence::Save);
    file->addSeparator();
    action_quit = file->addAction(QStringLiteral("&Quit"));
    action_quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    action_quit->setMenuRole(QAction::QuitRole);

    QMenu *sound = menuBar()->addMenu(QStringLiteral("&Sound"));
    preset_group = new QActionGroup(this);
    // ExclusiveOptional allows no preset to be checked, which is the state when the settings match
    // none.
    preset_group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (const VocoderPreset &preset : vocode_presets()) {
        QAction *action = sound->addAction(preset_title(preset.name));
        action->setCheckable(true);
        action->setStatusTip(QString::fromUtf8(preset.summary));
        action->setToolTip(QString::fromUtf8(preset.summary));
        preset_group->addAction(action);
        // An action's place in preset_actions is the preset's place in vocode_presets();
        // presetSettings relies on the two staying in step.
        preset_actions << action;
    }
    sound->addSeparator();
    action_shaping = sound->addAction(QStringLiteral("S&haping..."));
    sound->addSeparator();
    action_vocode_listen = sound->addAction(QStringLiteral("Vocode and &Listen"));
    action_vocode_listen->setShortcut(QKeySequence(QStringLiteral("Ctrl+L")));
    action_play_output = sound->addAction(QStringLiteral("&Play Output"));
    action_play_output->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
    action_stop = sound->addAction(QStringLiteral("&Stop"));
    action_stop->setShortcut(QKeySequence(Qt::Key_Escape));

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    action_manual = help->addAction(QStringLiteral("&Manual"));
    action_manual->setShortcut(QKeySequence::HelpContents);
    action_about = help->addAction(QStringLiteral("&About"));
    action_about->setMenuRole(QAction::AboutRole);
}

// Makes all connections. Slots are written so that they can fire while the stored settings are
// being loaded, which happens after this.
void StudioWindow::connectUi() {
    PathPopup *popups[] = {pop_modulator, pop_carrier, pop_output};
    QAction *opens[] = {action_open_modulator, action_open_carrier, action_choose_output};
    QPushButton *plays[] = {play_modulator, play_carrier, play_output};
    for (int i = 0; i < 3; ++i) {
        PathPopup *popup = popups[i];
        QObject::connect(opens[i], &QAction::triggered, popup, [popup] { popup->openRequester(); });
        QObject::connect(plays[i], &QPushButton::clicked, this, [this, i] { play(i); });
        QObject::connect(popup->field(), &QLineEdit::returnPressed, this,
                         [this] { vocode(false); });
        // Each edit of a path is handed to the settings store, including those that setFiles
        // makes.
        QObject::connect(popup->field(), &QLineEdit::textChanged, this,
                         [this] { writeSettings(); });
    }
    QObject::connect(
        pop_modulator->field(), &QLineEdit::textChanged, pop_output,
        [this](const QString &text) { pop_output->setDefaultSuffix(studio_output_suffix(text)); });
    for (SettingField *field : {window_length, overlap, band_count, volume}) {
        // The spin box alone is listened to. Moving the slider sets the spin box, so a change by
        // either control arrives here once.
        QObject::connect(field->spinBox(), qOverload<int>(&QSpinBox::valueChanged), this,
                         [this] { takeControls(); });
    }
    QObject::connect(check_normalize, &QCheckBox::toggled, this, [this] { takeControls(); });
    QObject::connect(button_restore, &QPushButton::clicked, this, [this] {
        // The first preset supplies the defaults. The inputs' reading and the MIDI choices are no
        // part of a preset and are reset separately.
        setSettings(vocode_presets().front().settings);
        setReading(StudioReading{});
        setMidi(StudioMidi{});
    });
    for (qsizetype i = 0; i < preset_actions.size(); ++i) {
        // triggered comes from the user and not from setChecked, so updatePresetChoice can mark an
        // action without applying its preset again. Choosing the marked preset once more would
        // clear its mark, which setSettings then puts back.
        QObject::connect(preset_actions[i], &QAction::triggered, this,
                         [this, i] { setSettings(presetSettings(static_cast<std::size_t>(i))); });
    }
    // The dialog is loaded anew from the window's state at each opening, so edits that were
    // cancelled do not come back. open() returns at once, and the result arrives through accepted.
    auto open_shaping = [this] {
        shaping_dialog->setShaping(settings_.shaping);
        shaping_dialog->setReading(reading_);
        shaping_dialog->setMidi(midi_);
        shaping_dialog->open();
    };
    QObject::connect(action_shaping, &QAction::triggered, this, open_shaping);
    QObject::connect(button_shaping, &QPushButton::clicked, this, open_shaping);
    QObject::connect(shaping_dialog, &QDialog::accepted, this, [this] {
        if (std::optional<VocoderShaping> shaping = shaping_dialog->shaping()) {
            // The file first, for the preset that follows the shaping.
            setMidi(shaping_dialog->midi());
            // A copy of the whole settings with only the shaping replaced, so the window's own
            // controls keep their values.
            VocoderSettings settings = settings_;
            settings.shaping = *shaping;
            setSettings(settings);
            setReading(shaping_dialog->reading());
        }
    });
    QObject::connect(button_vocode, &QPushButton::clicked, this, [this] { vocode(false); });
    QObject::connect(button_vocode_listen, &QPushButton::clicked, this, [this] { vocode(true); });
    QObject::connect(action_vocode_listen, &QAction::triggered, this, [this] { vocode(true); });
    QObject::connect(action_play_output, &QAction::triggered, this, [this] {
        // play(2) would stop the output if it were already playing, as its button does. The menu
        // entry only starts it.
        if (playing_ != 2) {
            play(2);
        }
    });
    QObject::connect(action_stop, &QAction::triggered, this, [this] { stopOrCancel(); });
    QObject::connect(button_cancel, &QPushButton::clicked, this, [this] { cancel(); });
    QObject::connect(action_quit, &QAction::triggered, this, [this] { close(); });
    QObject::connect(action_manual, &QAction::triggered, this, [this] { showManual(); });
    QObject::connect(action_about, &QAction::triggered, this, [this] { about(); });
    QObject::connect(player_, &Player::finished, this, [this] { playerEnded(); });
    QObject::connect(player_, &Player::failed, this, [this](const QString &reason) {
        // The buttons go back first, so that the window already shows the player as stopped while
        // the message is up.
        playerEnded();
        requester_(this, reason, RequesterIcon::Warning);
    });
    run_timer_->setInterval(50);
    QObject::connect(run_timer_, &QTimer::timeout, this, [this] {
        if (!run_) {
            return;
        }
        const std::uint32_t count = run_->window_count.load();
        // The count stays 0 until the engine has called begin, and dividing by it would fail.
        // Window 50 of 200 gives 50 * 1000 / 200 = 250; the 64-bit product keeps a long file from
        // overflowing.
        if (count > 0) {
            progress->setValue(static_cast<int>(
                std::min<std::int64_t>(1000, std::int64_t{run_->index.load()} * 1000 / count)));
        }
        // Read last, since runEnded takes run_ away and nothing after it may use the run.
        if (run_->finished.load()) {
            runEnded();
        }
    });
}

// During a run only Cancel, Stop and Quit stay on; a synthesised carrier, or one played from
// MIDI notes, needs no carrier file.
void StudioWindow::updateButtonStates() {
    const bool idle = !vocoding();
    const bool generated = generated_carrier(settings_.shaping);
    for (QWidget *widget : std::initializer_list<QWidget *>{
             pop_modulator, pop_output, play_modulator, play_output, window_length, overlap,
             band_count, volume, check_normalize, button_restore, button_shaping, button_vocode,
             button_vocode_listen}) {
        widget->setEnabled(idle);
    }
    pop_carrier->setEnabled(idle && !generated);
    play_carrier->setEnabled(idle && !generated);
    pop_carrier->field()->setPlaceholderText(
        settings_.shaping.notes ? QStringLiteral("played from MIDI notes (Sound > Shaping...)")
        : generated             ? QStringLiteral("synthesised (Sound > Shaping...)")
                                : QString());
    for (QAction *action : {action_open_modulator, action_choose_output, action_shaping,
                            action_vocode_listen, action_play_output}) {
        action->setEnabled(idle);
    }
    action_open_carrier->setEnabled(idle && !generated);
    for (QAction *action : preset_actions) {
        action->setEnabled(idle);
    }
    QPushButton *plays[] = {play_modulator, play_carrier, play_output};
    for (int i = 0; i < 3; ++i) {
        // While a field plays, its button reads Stop, matching what play() does when it is called
        // for that field again.
        plays[i]->setText(playing_ == i ? QStringLiteral("Stop") : QStringLiteral("Play"));
    }
    progress->setVisible(!idle);
    button_cancel->setVisible(!idle);
}

// Fills the fields in order. Files past the third are ignored, and fields without a file keep what
// they have, so a single name on the command line replaces the remembered modulator and leaves the
// carrier and the output.
void StudioWindow::setFiles(const QStringList &files) {
    PathPopup *popups[] = {pop_modulator, pop_carrier, pop_output};
    for (qsizetype i = 0; i < files.size() && i < 3; ++i) {
        popups[i]->setContents(files[i]);
    }
}

// The one way to replace all settings at once. settings_ is assigned first because the four calls
// after it read it, and the file is written last, when the controls agree with it.
void StudioWindow::setSettings(const VocoderSettings &settings) {
    settings_ = settings;
    showSettings();
    updatePresetChoice();
    updateButtonStates();
    writeSettings();
}

void StudioWindow::setReading(const StudioReading &reading) {
    reading_ = reading;
    writeSettings();
}

void StudioWindow::setMidi(const StudioMidi &midi) {
    midi_ = midi;
    // Whether a MIDI file is set changes what presetSettings gives for "sing", so the marks can
    // change although settings_ did not.
    updatePresetChoice();
    writeSettings();
}

// The settings that choosing a preset would give now. index must lie within vocode_presets(). Both
// the menu and the marks go through here, so they agree on what a preset means.
VocoderSettings StudioWindow::presetSettings(std::size_t index) const {
    const VocoderPreset &preset = vocode_presets()[index];
    VocoderSettings settings = preset.settings;
    // Sing is made for notes: as sorvenda-cli's --preset=sing --carrier-midi=FILE.
    if (std::string_view(preset.name) == "sing" && !midi_.file.isEmpty()) {
        settings.shaping.notes = true;
        settings.shaping.synth_wave = VOCODE_SYNTH_NONE;
    }
    return settings;
}

void StudioWindow::showSettings() {
    // Without this flag, setting the window length would call takeControls, which would copy the
    // old overlap, bands and volume from their controls over settings_ before the lines below
    // could show the new ones.
    showing_settings_ = true;
    window_length->setValue(static_cast<int>(settings_.window_ms));
    overlap->setValue(static_cast<int>(settings_.overlap_percent));
    band_count->setValue(settings_.band_count);
    volume->setValue(percent_from_volume(settings_.volume));
    check_normalize->setChecked(settings_.normalize);
    showing_settings_ = false;
}

// Copies the window's own controls into settings_ after the user has changed one. The shaping has
// no control here and is left as it is.
void StudioWindow::takeControls() {
    if (showing_settings_) {
        return;
    }
    settings_.window_ms = static_cast<std::uint32_t>(window_length->value());
    settings_.overlap_percent = static_cast<std::uint32_t>(overlap->value());
    settings_.band_count = band_count->value();
    settings_.volume = volume_from_percent(volume->value());
    settings_.normalize = check_normalize->isChecked();
    updatePresetChoice();
    writeSettings();
}

// The preset whose settings these are is chosen; none when they are no preset's.
void StudioWindow::updatePresetChoice() {
    for (qsizetype i = 0; i < preset_actions.size(); ++i) {
        preset_actions[i]->setChecked(
            same_settings(presetSettings(static_cast<std::size_t>(i)), settings_));
    }
}

void StudioWindow::readSettings() {
    QSettings &store = *store_;
    // Each value outside its range, or unreadable, is the classic one.
    const VocoderSettings classic;
    // An absent or unreadable value leaves ok false and gives the fallback. NaN does too, because
    // it fails both comparisons.
    auto number = [&store](const char *key, double fallback, double minimum, double maximum) {
        bool ok = false;
        const double value = store.value(QLatin1String(key)).toDouble(&ok);
        return ok && value >= minimum && value <= maximum ? value : fallback;
    };
    VocoderSettings settings;
    // The conversion cuts off a fraction, so a stored 12.7 would be read as 12; the frequencies
    // below are rounded instead.
    settings.window_ms = static_cast<std::uint32_t>(number("sound/window_ms", classic.window_ms,
                                                           studio_range::WINDOW_MS_MIN,
                                                           studio_range::WINDOW_MS_MAX));
    settings.overlap_percent = static_cast<std::uint32_t>(
        number("sound/overlap_percent", classic.overlap_percent, 0, studio_range::OVERLAP_MAX));
    settings.band_count = static_cast<std::int32_t>(number(
        "sound/bands", classic.band_count, studio_range::BANDS_MIN, studio_range::BANDS_MAX));
    settings.volume = volume_from_percent(static_cast<std::int32_t>(number(
        "sound/volume_percent", percent_from_volume(classic.volume), 0, studio_range::VOLUME_MAX)));
    settings.normalize = store.value(QStringLiteral("sound/normalize"), classic.normalize).toBool();
    VocoderShaping &shaping = settings.shaping;
    shaping.band_spacing =
        value_of(SPACINGS, store.value(QStringLiteral("sound/band_spacing")).toString(),
                 shaping.band_spacing);
    shaping.low_hz = std::round(number("sound/low_hz", 0, 0, studio_range::HZ_MAX));
    shaping.high_hz = std::round(number("sound/high_hz", 0, 0, studio_range::HZ_MAX));
    // The dialog's rule again, for a file edited by hand. Both limits are opened, since nothing
    // tells which of the two is wrong.
    if (shaping.low_hz > 0.0 && shaping.high_hz > 0.0 && shaping.low_hz >= shaping.high_hz) {
        shaping.low_hz = 0.0;
        shaping.high_hz = 0.0;
    }
    shaping.analysis_window =
        value_of(ANALYSES, store.value(QStringLiteral("sound/analysis_window")).toString(),
                 shaping.analysis_window);
    shaping.noise =
        std::round(number("sound/noise_percent", 0, 0, studio_range::NOISE_MAX)) / 100.0;
    // One entry holds both the switch and the level: "off" is no number and leaves the gate off,
    // "-60" switches it on at -60 dB. A level out of range leaves it off as well.
    const QString gate =
        store.value(QStringLiteral("sound/gate"), QStringLiteral("off")).toString();
    bool gate_ok = false;
    const int gate_db = gate.toInt(&gate_ok);
    if (gate_ok && gate_db >= studio_range::GATE_DB_MIN && gate_db <= 0) {
        shaping.gate = true;
        shaping.gate_db = gate_db;
    }
    // May hold CARRIER_MIDI for a moment, since the table includes it; the block below turns it
    // into the notes flag before the engine can see it.
    shaping.synth_wave = value_of(CARRIERS, store.value(QStringLiteral("sound/carrier")).toString(),
                                  VOCODE_SYNTH_NONE);
    StudioMidi midi;
    midi.file = store.value(QStringLiteral("sound/carrier_midi")).toString();
    midi.track =
        static_cast<std::uint32_t>(number("sound/midi_track", 0, 0, studio_range::MIDI_TRACK_MAX));
    const QString channels = store.value(QStringLiteral("sound/midi_channel")).toString();
    // A key that is not in the list leaves the default channels of a new StudioMidi.
    for (const MidiChannels &choice : midi_channel_choices()) {
        if (channels == choice.key) {
            midi.channels = choice.mask;
        }
    }
    midi.wave =
        value_of(MIDI_WAVES, store.value(QStringLiteral("sound/midi_wave")).toString(), midi.wave);
    // Assigned directly, because setMidi would write the settings file while the paths and the
    // reading of the inputs have not yet been read from it.
    midi_ = midi;
    if (shaping.synth_wave == CARRIER_MIDI) {
        // Notes need their file; without one the carrier file plays.
        shaping.synth_wave = VOCODE_SYNTH_NONE;
        shaping.notes = !midi.file.isEmpty();
    }
    // A wave without valid frequencies cannot sound, so the carrier file is used instead.
    if (oscillators(shaping.synth_wave) &&
        !take_frequencies(store.value(QStringLiteral("sound/carrier_hz")).toString(), shaping)) {
        shaping.synth_wave = VOCODE_SYNTH_NONE;
    }
    const auto channel =
        static_cast<std::uint32_t>(number("input/channel", 0, 0, studio_range::CHANNEL_MAX));
    reading_ = {channel, store.value(QStringLiteral("input/match_rate"), false).toBool()};
    // Before the fields, whose changes write the file back.
    last_pick_ = store.value(QStringLiteral("files/last_pick")).toString();
    // All three paths are read before setFiles is entered. That is needed: its first change of a
    // field calls writeSettings, which stores the other two as they stand, still empty.
    setFiles({store.value(QStringLiteral("files/modulator")).toString(),
              store.value(QStringLiteral("files/carrier")).toString(),
              store.value(QStringLiteral("files/output")).toString()});
    // Wide enough for the paths of a typical home folder, until the user's own size is kept.
    if (!restoreGeometry(store.value(QStringLiteral("window/geometry")).toByteArray())) {
        resize(std::max(sizeHint().width(), 720), sizeHint().height());
    }
    // Last, because it shows the values and writes them back. The writes that setFiles caused
    // stored the default sound settings; this one restores the values just read, with unusable
    // ones replaced.
    setSettings(settings);
}

// Hands the whole state to the store at any change, so no caller has to know which keys are
// affected. The keys and units must match readSettings. It does nothing while showSettings is
// filling the controls.
void StudioWindow::writeSettings() {
    if (showing_settings_) {
        return;
    }
    QSettings &store = *store_;
    const VocoderShaping &shaping = settings_.shaping;
    store.setValue(QStringLiteral("sound/window_ms"), settings_.window_ms);
    store.setValue(QStringLiteral("sound/overlap_percent"), settings_.overlap_percent);
    store.setValue(QStringLiteral("sound/bands"), settings_.band_count);
    store.setValue(QStringLiteral("sound/volume_percent"), percent_from_volume(settings_.volume));
    store.setValue(QStringLiteral("sound/normalize"), settings_.normalize);
    store.setValue(QStringLiteral("sound/band_spacing"),
                   QString::fromLatin1(key_of(SPACINGS, shaping.band_spacing)));
    store.setValue(QStringLiteral("sound/low_hz"), shaping.low_hz);
    store.setValue(QStringLiteral("sound/high_hz"), shaping.high_hz);
    store.setValue(QStringLiteral("sound/analysis_window"),
                   QString::fromLatin1(key_of(ANALYSES, shaping.analysis_window)));
    store.setValue(QStringLiteral("sound/noise_percent"),
                   static_cast<int>(std::lround(shaping.noise * 100.0)));
    // Written as a whole number of decibels, the form that toInt accepts on reading.
    store.setValue(QStringLiteral("sound/gate"), shaping.gate
                                                     ? QString::number(std::lround(shaping.gate_db))
                                                     : QStringLiteral("off"));
    // carrier_choice folds the notes flag back in, so a carrier played from notes is stored as
    // "midi" and not as "off".
    store.setValue(QStringLiteral("sound/carrier"),
                   QString::fromLatin1(key_of(CARRIERS, carrier_choice(shaping))));
    store.setValue(QStringLiteral("sound/carrier_hz"), frequencies_text(shaping));
    // An empty name stays empty, which readSettings takes to mean that there is no MIDI file.
    store.setValue(QStringLiteral("sound/carrier_midi"),
                   midi_.file.isEmpty() ? midi_.file : QFileInfo(midi_.file).absoluteFilePath());
    store.setValue(QStringLiteral("sound/midi_track"), midi_.track);
    // Channels that match no choice leave the key that is already stored.
    for (const MidiChannels &choice : midi_channel_choices()) {
        if (choice.mask == midi_.channels) {
            store.setValue(QStringLiteral("sound/midi_channel"), choice.key);
        }
    }
    store.setValue(QStringLiteral("sound/midi_wave"),
                   QString::fromLatin1(key_of(MIDI_WAVES, midi_.wave)));
    store.setValue(QStringLiteral("input/channel"), reading_.channel);
    store.setValue(QStringLiteral("input/match_rate"), reading_.match_rate);
    // Names kept absolute, so that a later start from another folder finds the same files.
    auto absolute = [](const PathPopup *popup) {
        const QString text = popup->contents();
        return text.isEmpty() ? text : QFileInfo(text).absoluteFilePath();
    };
    store.setValue(QStringLiteral("files/modulator"), absolute(pop_modulator));
    store.setValue(QStringLiteral("files/carrier"), absolute(pop_carrier));
    store.setValue(QStringLiteral("files/output"), absolute(pop_output));
    store.setValue(QStringLiteral("files/last_pick"), last_pick_);
}

// Checks the fields, copies all that the run needs into a new Run and starts its thread. The
// result is reported by runEnded, not here. A call during a run is ignored.
void StudioWindow::vocode(bool listen) {
    if (vocoding()) {
        return;
    }
    const bool notes = settings_.shaping.notes;
    const bool generated = generated_carrier(settings_.shaping);
    const PathPopup *popups[] = {pop_modulator, pop_carrier, pop_output};
    for (int i = 0; i < 3; ++i) {
        // The first empty field is reported and ends the attempt. The carrier field may be empty
        // when the engine makes the carrier itself.
        if (popups[i]->contents().isEmpty() && !(i == 1 && generated)) {
            requester_(this, QString::fromLatin1(MISSING_MESSAGES[i]), RequesterIcon::Warning);
            return;
        }
    }
    // Rather than another format's bytes under a name that promises this one.
    const QString unwritten = studio_unwritten_output(path_bytes(pop_output));
    if (!unwritten.isEmpty()) {
        requester_(this, unwritten, RequesterIcon::Warning);
        return;
    }
    // The output may be the file that plays.
    player_->stop();

    run_ = std::make_unique<Run>();
    // A reference to the object on the heap, whose address stays the same when runEnded moves the
    // pointer. The thread and the hooks depend on that.
    Run &run = *run_;
    run.modulator = path_bytes(pop_modulator);
    // For notes the carrier is the MIDI file. For a synthesised wave the request below gets a null
    // carrier, whatever the field holds, and otherwise the field's file is used.
    run.carrier = notes ? QFile::encodeName(midi_.file).toStdString() : path_bytes(pop_carrier);
    run.output = path_bytes(pop_output);
    run.listen = listen;
    // Remembered before updateButtonStates disables the controls, which takes the keyboard focus
    // from them.
    run.focus = QApplication::focusWidget();
    run.request.modulator = run.modulator.c_str();
    run.request.carrier = generated && !notes ? nullptr : run.carrier.c_str();
    run.request.output = run.output.c_str();
    run.request.settings = settings_;
    if (notes) {
        VocoderShaping &shaping = run.request.settings.shaping;
        shaping.notes_track = midi_.track;
        shaping.notes_channels = midi_.channels;
        shaping.notes_wave = midi_.wave;
    }
    run.files.channel = reading_.channel;
    run.files.match_rate = reading_.match_rate;
    // The hooks keep working on run.files during the run, so that object has to live as long as
    // the thread, as part of the Run.
    run.request.io = convert_files_io(run.files);
    run.request.progress.context = &run;
    run.request.progress.begin = Run::begin;
    run.request.progress.step = Run::step;
    status_text->setText(
        QStringLiteral("Vocoding %1...").arg(QFileInfo(pop_output->contents()).fileName()));
    progress->setValue(0);
    updateButtonStates();
    run.thread = std::thread([&run] {
        // The result and done are complete before finished is stored, so a window that sees
        // finished finds them ready.
        run.done = vocode_run_file(run.request, run.result);
        run.finished.store(true);
    });
    run_timer_->start();
}

// Ends a run on the window's thread: after the timer has seen finished, or from closeEvent, where
// the join waits for the engine to stop.
void StudioWindow::runEnded() {
    run_timer_->stop();
    run_->thread.join();
    // Taken out of run_ before anything below, so that the controls come on again and play(2) is
    // not refused, while the result stays available here until the end.
    std::unique_ptr<Run> run = std::move(run_);
    const QString name =
        QFileInfo(QFile::decodeName(QByteArray::fromStdString(run->output))).fileName();
    if (run->done) {
        // One call of arg for all three, so that a "%3" in the file's name is shown as it is.
        status_text->setText(QStringLiteral("%1 %2: %3")
                                 .arg(run->result.stopped ? QStringLiteral("Stopped early; wrote")
                                                          : QStringLiteral("Wrote"),
                                      name, written_text(run->result, run->files)));
    } else {
        status_text->setText(QStringLiteral("%1 was not written").arg(name));
    }
    updateButtonStates();
    // The widget may have been destroyed, which makes the QPointer null, or may be disabled or
    // hidden now; the focus is then left where it is.
    if (run->focus != nullptr && run->focus->isEnabled() && run->focus->isVisible()) {
        run->focus->setFocus(Qt::OtherFocusReason);
    }
    // The message comes last, when the window already shows its state after the run.
    if (!run->done) {
        requester_(this, QString::fromLocal8Bit(run->result.message), RequesterIcon::Warning);
    } else if (run->listen) {
        play(2);
    }
}

// Only asks the run to stop and returns. The engine notices at its next step, and the run then
// ends through runEnded like any other.
void StudioWindow::cancel() {
    if (run_) {
        // Stop means stop: a run of Vocode and Listen cut short is not played.
        run_->listen = false;
        run_->cancel.store(true);
    }
}

// Plays one of the three fields by its number, or stops it if it is the one playing. Starting
// another field stops the current one first.
void StudioWindow::play(int field) {
    if (vocoding()) {
        return;
    }
    if (playing_ == field) {
        // playing_ is left alone here; the player's finished signal resets it through playerEnded.
        player_->stop();
        return;
    }
    const PathPopup *popups[] = {pop_modulator, pop_carrier, pop_output};
    if (popups[field]->contents().isEmpty()) {
        requester_(this, QString::fromLatin1(MISSING_MESSAGES[field]), RequesterIcon::Warning);
        return;
    }
    // Before play_files_ is replaced, since the player reads the current file through hooks that
    // use the old object.
    player_->stop();
    playing_ = field;
    play_files_ = std::make_unique<ConvertFiles>();
    // What plays is what a run reads.
    play_files_->channel = reading_.channel;
    player_->play(path_bytes(popups[field]), convert_files_io(*play_files_));
    updateButtonStates();
}

// Escape has one meaning at a time: it cancels a run if there is one, and otherwise stops the
// player.
void StudioWindow::stopOrCancel() {
    if (vocoding()) {
        cancel();
    } else {
        player_->stop();
    }
}

// Reached for a sound that ended, was stopped or failed. -1 is no field, so all three buttons read
// Play again.
void StudioWindow::playerEnded() {
    playing_ = -1;
    updateButtonStates();
}

void StudioWindow::showManual() {
    manual->show();
    manual->raise();
    manual->activateWindow();
}

void StudioWindow::about() {
    requester_(this, QString::fromUtf8(ABOUT_TEXT), RequesterIcon::Information);
}

// Refuses, with a message, while one of the three file requesters is open.
bool StudioWindow::mayQuit() {
    if (pop_modulator->requesterActive() || pop_carrier->requesterActive() ||
        pop_output->requesterActive()) {
        requester_(this, QString::fromLatin1(QUIT_REFUSAL), RequesterIcon::Warning);
        return false;
    }
    return true;
}

// Quitting from the menu comes through here too. A run is cancelled and waited for, the sound
// stopped and the settings flushed before the event loop is told to end; deleting the window is
// left to clean_exit.
void StudioWindow::closeEvent(QCloseEvent *event) {
    if (!mayQuit()) {
        event->ignore();
        return;
    }
    if (run_) {
        // Clears the run's listen flag as well, so runEnded does not start playing the output of a
        // window that is closing.
        cancel();
        runEnded(); // which waits for the run's thread
    }
    player_->stop();
    store_->setValue(QStringLiteral("window/geometry"), saveGeometry());
    // setValue only hands values to the store; this writes them to the file while the window still
    // exists.
    store_->sync();
    quit_accepted = true;
    event->accept();
    QCoreApplication::quit();
}

namespace {

// Local sound files, one to three, that fill the fields from the modulator on.
QStringList studio_drop(const QMimeData *mime) {
    QStringList paths = dropped_paths(mime, STUDIO_PATH_LENGTH);
    if (paths.size() < 2 || paths.size() > 3 ||
        !std::all_of(paths.begin(), paths.end(), studio_reads)) {
        return {};
    }
    return paths;
}

} // namespace

void StudioWindow::dragEnterEvent(QDragEnterEvent *event) {
    // accept_as_copy comes last, so it is asked only about files that can be taken while no run is
    // going.
    if (vocoding() || studio_drop(event->mimeData()).isEmpty() || !accept_as_copy(event)) {
        event->ignore();
    }
}

void StudioWindow::dragMoveEvent(QDragMoveEvent *event) {
    if (vocoding() || studio_drop(event->mimeData()).isEmpty() || !accept_as_copy(event)) {
        event->ignore();
    }
}

void StudioWindow::dropEvent(QDropEvent *event) {
    // Checked again at the drop rather than remembered from the drag, since a run may have begun
    // or ended in between.
    const QStringList paths = studio_drop(event->mimeData());
    if (vocoding() || paths.isEmpty() || !accept_as_copy(event)) {
        event->ignore();
        return;
    }
    setFiles(paths);
}
