// The studio window, sorvenda --studio: the classic window's controls with a menu, presets and
// sound shaping, listening, a run on a thread of its own with its progress, and the settings
// and files kept between sessions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include "platform.h"
#include "settings.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSettings;
class QSlider;
class QSpinBox;
class QTimer;
class PathPopup;
class Player;
struct ConvertFiles;

// The ranges the studio's controls take: those of sorvenda-cli, which are what the engine runs.
namespace studio_range {
constexpr int WINDOW_MS_MIN = 1;
constexpr int WINDOW_MS_MAX = 10000;
constexpr int OVERLAP_MAX = 99;
constexpr int BANDS_MIN = 1;
constexpr int BANDS_MAX = 4096;
constexpr int VOLUME_MAX = 1000; // percent
constexpr int HZ_MAX = 100000;   // low and high frequency of the bands
constexpr int NOISE_MAX = 100;   // percent
constexpr int GATE_DB_MIN = -120;
constexpr double SYNTH_HZ_MIN = 20.0;
constexpr double SYNTH_HZ_MAX = 20000.0;
constexpr int CHANNEL_MAX = 1024;     // libsndfile's most channels
constexpr int MIDI_TRACK_MAX = 65535; // the most tracks a MIDI file holds
} // namespace studio_range

// How the inputs are read: what sorvenda-cli's --channel and --match-rate choose.
struct StudioReading {
    std::uint32_t channel = 0; // 1-based channel of an input with several; 0 averages them
    bool match_rate = false;   // resample the carrier to the modulator's rate
};

// The carrier played from a MIDI file: what sorvenda-cli's --carrier-midi, --midi-channel and
// --midi-wave choose. Kept beside the shaping, whose notes turn it on, so that a preset leaves
// the file as it is and sing can take it up.
struct StudioMidi {
    QString file;            // empty: none chosen
    std::uint32_t track = 0; // counted from 1; 0 plays every track
    std::uint16_t channels = VOCODE_NOTES_MELODIC_CHANNELS;
    std::int32_t wave = VOCODE_SYNTH_SAW;
};

// The MIDI file dialog's first filter.
QString studio_midi_filter();

// The frequencies of a synthesised carrier as typed: 1 to 16 numbers of 20 to 20000 Hz,
// separated by commas or blanks. Empty when the text is not such a list.
std::optional<std::vector<double>> parse_frequencies(const QString &text);
// Puts such a list into shaping's voices; false, with shaping unchanged, for any other text.
bool take_frequencies(const QString &text, VocoderShaping &shaping);
// The list back as text: "130.81, 131.5".
QString frequencies_text(const VocoderShaping &shaping);

// True when the two settings make the same run.
bool same_settings(const VocoderSettings &a, const VocoderSettings &b);

// A setting as a slider with a spin box beside it for the exact value; both move together. A
// logarithmic slider spreads a range of several powers of ten evenly (minimum above 0).
class SettingField : public QWidget {
public:
    SettingField(int minimum, int maximum, const QString &suffix, bool logarithmic,
                 QWidget *parent);

    QSlider *slider() const { return slider_; }
    QSpinBox *spinBox() const { return spin_; }
    int value() const;
    void setValue(int value);
    // The value at a slider position, and the position that shows a value.
    int valueAt(int position) const;
    int positionOf(int value) const;

private:
    static constexpr int LOG_STEPS = 1000;
    QSlider *slider_;
    QSpinBox *spin_;
    bool logarithmic_;
};

// The sound shaping beyond the five classic settings, the synthesised carrier or one played
// from a MIDI file, and how the inputs are read.
class ShapingDialog : public QDialog {
public:
    explicit ShapingDialog(QWidget *parent);

    // Shows shaping and reading in the controls.
    void setShaping(const VocoderShaping &shaping);
    void setReading(const StudioReading &reading);
    StudioReading reading() const;
    void setMidi(const StudioMidi &midi);
    StudioMidi midi() const;
    // The shaping the controls show; empty, with the reason shown in the dialog, when the
    // frequencies do not parse, the low frequency is not below the high one, or the carrier is
    // played from a MIDI file that is not named.
    std::optional<VocoderShaping> shaping() const;

    QComboBox *spacing;
    QSpinBox *low_hz;
    QSpinBox *high_hz;
    QComboBox *analysis;
    QSpinBox *noise;
    QCheckBox *gate;
    QSpinBox *gate_db;
    QComboBox *carrier;
    QLineEdit *frequencies;
    PathPopup *midi_file;
    QSpinBox *midi_track;     // 0: every track
    QComboBox *midi_channels; // the mask of the channels played
    QComboBox *midi_wave;
    QSpinBox *channel; // 0: the channels mixed
    QCheckBox *match_rate;
    QLabel *problem;
    QPushButton *button_ok;
    QPushButton *button_defaults;

    void accept() override;

private:
    void updateEnabled();

    QString midi_pick_; // the MIDI dialog's last pick
};

class StudioWindow : public QMainWindow {
public:
    // The settings are kept in settings_path (empty: sorvenda/studio.conf in the user's
    // configuration folder) and read back from it here. Requesters go through requester.
    explicit StudioWindow(Requester requester = message_requester,
                          const QString &settings_path = QString());
    ~StudioWindow() override;

    // The window, or null when it could not be made.
    static StudioWindow *create();

    // Fills the modulator, carrier and output fields with files, in that order, as typing would.
    void setFiles(const QStringList &files);

    const VocoderSettings &settings() const { return settings_; }
    // Puts settings into the controls and the record; the preset menu follows.
    void setSettings(const VocoderSettings &settings);
    const StudioReading &reading() const { return reading_; }
    void setReading(const StudioReading &reading);
    const StudioMidi &midi() const { return midi_; }
    void setMidi(const StudioMidi &midi);
    // True while a run is on its way.
    bool vocoding() const { return run_ != nullptr; }
    Player *player() const { return player_; }

    PathPopup *pop_modulator;
    PathPopup *pop_carrier;
    PathPopup *pop_output;
    QPushButton *play_modulator;
    QPushButton *play_carrier;
    QPushButton *play_output;
    SettingField *window_length;
    SettingField *overlap;
    SettingField *band_count;
    SettingField *volume;
    QCheckBox *check_normalize;
    QPushButton *button_restore;
    QPushButton *button_shaping;
    QPushButton *button_vocode;
    QPushButton *button_vocode_listen;
    QProgressBar *progress;
    QPushButton *button_cancel;
    QLabel *status_text;

    QAction *action_open_modulator;
    QAction *action_open_carrier;
    QAction *action_choose_output;
    QAction *action_quit;
    QActionGroup *preset_group;
    QList<QAction *> preset_actions; // in the order of vocode_presets()
    QAction *action_shaping;
    QAction *action_manual;
    QAction *action_about;
    QAction *action_vocode_listen;
    QAction *action_play_output;
    QAction *action_stop;

    ShapingDialog *shaping_dialog;
    QDialog *manual;
    // Set by accepted quits: the window has closed and the event loop is told to end.
    bool quit_accepted = false;

protected:
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    struct Run;

    void createUi();
    void createMenus();
    void connectUi();
    void updateButtonStates();

    void readSettings();
    void writeSettings();
    // The record from the five controls, the shaping kept.
    void takeControls();
    void showSettings();
    void updatePresetChoice();
    // A preset's settings as the studio plays them: sing's carrier from the MIDI file when one
    // is chosen.
    VocoderSettings presetSettings(std::size_t index) const;

    void vocode(bool listen);
    void runEnded();
    void cancel();
    void play(int field);
    void stopOrCancel();
    void playerEnded();
    void showManual();
    void about();
    // The classic quit rule: refused while a file dialog is open.
    bool mayQuit();

    Requester requester_;
    std::unique_ptr<QSettings> store_;
    QString last_pick_;
    VocoderSettings settings_;
    StudioReading reading_;
    StudioMidi midi_;
    bool showing_settings_ = false; // the controls are being set from the record
    Player *player_;
    int playing_ = -1; // the field whose file plays: 0 modulator, 1 carrier, 2 output
    std::unique_ptr<ConvertFiles> play_files_; // the opener's context of what plays
    std::unique_ptr<Run> run_;
    QTimer *run_timer_;
};

// The input dialogs' first filter: every suffix the studio reads.
QString studio_sound_filter();
// The output dialog's first filter: every suffix whose format the studio writes.
QString studio_output_filter();
// Why output (the file system's bytes) is refused: the file it writes, through its links, has
// the suffix of a sound format that is not written, by the table sorvenda-cli refuses by
// (convert_unwritten_format). Empty when it is taken; a name of no written format's suffix
// takes the modulator's format.
QString studio_unwritten_output(const std::string &output);
// True when path's suffix names a format the studio reads.
bool studio_reads(const QString &path);
