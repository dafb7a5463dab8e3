// The one window of the program: three path fields, four sliders, the Normalize check mark and
// the command buttons, each connected to a return ID; the dispatch of those IDs and the event
// loop that hands them out.
#pragma once

#include <cstdint>
#include <functional>

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "commands.h"
#include "platform.h"

class QCheckBox;
class QDropEvent;
class QFileDialog;
class QLabel;
class QLineEdit;
class QMimeData;
class QPushButton;
class QSlider;
class QToolButton;
class QUrl;

constexpr std::int32_t ID_WINDOW_LENGTH = 1;
constexpr std::int32_t ID_OVERLAP = 2;
constexpr std::int32_t ID_BAND_COUNT = 3;
constexpr std::int32_t ID_VOLUME = 4;
constexpr std::int32_t ID_NORMALIZE = 5;
constexpr std::int32_t ID_RESTORE_DEFAULTS = 6;
constexpr std::int32_t ID_VOCODE = 7;
constexpr std::int32_t ID_VOCODE_LISTEN = 8;
constexpr std::int32_t ID_ABOUT = 9;
constexpr std::int32_t ID_QUIT = 10;
constexpr std::int32_t ID_PLAY_MODULATOR = 11;
constexpr std::int32_t ID_PLAY_CARRIER = 12;
constexpr std::int32_t ID_PLAY_OUTPUT = 13;

// The application's identity.
constexpr char APP_TITLE[] = "Sorvenda";
constexpr char APP_VERSION[] = "$VER : Sorvenda 0.1 (20-Dec-26) the Sorvenda developers";
constexpr char APP_COPYRIGHT[] = "Copyright 2026 the Sorvenda developers";
constexpr char APP_AUTHOR[] = "the Sorvenda developers";
constexpr char APP_DESCRIPTION[] = "MUI-GUI for Kelmira Vocoder.";
constexpr char APP_BASE[] = "SORVENDA";
constexpr std::uint32_t WINDOW_ID = 0x4D41494E; // "MAIN"
constexpr char SCREEN_TITLE[] = "Sorvenda 0.1 by the Sorvenda developers";
constexpr char WINDOW_TITLE[] = "Kelmira Vocoder";

extern const char ABOUT_TEXT[];
extern const char QUIT_REFUSAL[];

// Gives Qt's application object the program's name, version and icon.
void apply_identity();

// Which file a path pop-up names: one the engine reads, or the output it writes.
enum class PathKind { Input, Output };

// The rows of the modulator, the carrier and the output, in that order.
struct FileRowText {
    const char *label;
    const char *title; // of the file dialog
    PathKind kind;
};
extern const FileRowText FILE_ROWS[3];

// The file dialogs' filters, in the order offered.
extern const char SOUND_FILES_FILTER[];
extern const char ALL_FILES_FILTER[];

// An editable path field of at most 256 characters with a button that opens a non-modal file
// dialog; the dialog's choice is written into the field. A local file dropped on the field
// replaces its text with the file's path.
class PathPopup : public QWidget {
public:
    // last_pick is shared by the window's pop-ups: the last file picked in any of their dialogs.
    PathPopup(const QString &requester_title, PathKind kind, QString &last_pick, QWidget *parent);

    QString contents() const;
    void setContents(const QString &text);
    // True while the file dialog is open.
    bool requesterActive() const;
    // What the output dialog appends to a name typed without a suffix; empty for none.
    void setDefaultSuffix(const QString &suffix);
    // The dialog's filters, the first chosen at its start; SOUND_FILES_FILTER and
    // ALL_FILES_FILTER unless set.
    void setNameFilters(const QStringList &filters);
    // Which single dropped file the field takes; every file unless set.
    void setAcceptsFile(std::function<bool(const QString &path)> accepts);
    bool acceptsFile(const QString &path) const;
    // Opens the file dialog, or raises it when it is open.
    void openRequester();

    QLineEdit *field() const { return field_; }
    QToolButton *popButton() const { return button_; }
    QFileDialog *dialog() const { return dialog_; }

private:
    QString title_;
    PathKind kind_;
    QString &last_pick_;
    QString default_suffix_;
    QStringList filters_;
    std::function<bool(const QString &)> accepts_;
    QLineEdit *field_;
    QToolButton *button_;
    QFileDialog *dialog_ = nullptr;
};

// The suffix of the file the engine writes for this modulator path: the modulator's own sound
// file suffix, "aiff" for AIFF-C (the output is plain AIFF), empty for any other suffix.
QString output_suffix(const QString &modulator_path);

// Takes a drop as a copy (or a link): a drop taken as a move would let the source delete the
// file. False, with the drop ignored, when the source offers neither.
bool accept_as_copy(QDropEvent *event);

// The URLs a drop names: its text/uri-list or, for a program that hands files over as text
// only, its text when every line of it is a file: URL. Empty for anything else.
QList<QUrl> dropped_urls(const QMimeData *mime);

// The paths of a drop: every URL a local file that is no directory and whose path fits a path
// field (max_length characters). Empty when anything else is dropped (a remote URL, plain
// text).
QStringList dropped_paths(const QMimeData *mime, int max_length = 256);

// A horizontal slider with its current value shown beside it.
class ValueSlider : public QWidget {
public:
    ValueSlider(int minimum, int maximum, int value, QWidget *parent);

    QSlider *slider() const { return slider_; }
    QLabel *valueLabel() const { return value_; }
    int value() const;
    void setValue(int value);

private:
    QSlider *slider_;
    QLabel *value_;
};

// Called before each object of the window is made; false makes that object fail as running out
// of memory would. Null in the program; tests set it to show that a failure anywhere gives no
// window.
using ObjectCheck = bool (*)();
extern ObjectCheck build_object_check;

class MainWindow : public QWidget {
public:
    // Builds the whole tree and installs the notifications into queue; the settings start at
    // their defaults. Throws std::bad_alloc when an object cannot be made.
    MainWindow(ReturnIdQueue &queue, Requester requester);

    // The tree, or null when any object of it could not be made.
    static MainWindow *create(ReturnIdQueue &queue, Requester requester = message_requester);

    // Acts on one return ID.
    void dispatch(std::int32_t id);

    // Fills the modulator, carrier and output fields with files, in that order, as typing would.
    void setFiles(const QStringList &files);

    bool running() const { return running_; }
    const GuiSettings &settings() const { return settings_; }
    ReturnIdQueue &queue() const { return queue_; }

    // The engine's progress hooks for Vocode; tests replace them to act during a run.
    ProgressHooks hooks = GUI_HOOKS;

    PathPopup *pop_modulator;
    PathPopup *pop_carrier;
    PathPopup *pop_output;
    QPushButton *play_modulator;
    QPushButton *play_carrier;
    QPushButton *play_output;
    ValueSlider *slider_window_length;
    ValueSlider *slider_overlap;
    ValueSlider *slider_band_count;
    ValueSlider *slider_volume;
    QCheckBox *check_normalize;
    QPushButton *button_restore;
    QPushButton *button_vocode;
    QPushButton *button_vocode_listen;
    QPushButton *button_about;
    QPushButton *button_quit;

protected:
    void closeEvent(QCloseEvent *event) override;
    // Vocode is the default button: Return or Enter that the focused widget passes on (a path
    // field does) clicks it.
    void keyPressEvent(QKeyEvent *event) override;
    // Two or three local files dropped anywhere fill the modulator, the carrier and the output.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void createUi();
    void connectUi();
    void updateButtonStates();

    void restoreDefaults();
    void vocode();
    void about();
    void quitRequest();

    ReturnIdQueue &queue_;
    Requester requester_;
    QString last_pick_;
    GuiSettings settings_;
    bool running_ = true;
    bool vocoding_ = false;
    bool showing_about_ = false;
};

// Hands out return IDs and dispatches them until Quit or an accepted quit request; waits for
// input while there is none.
void event_loop(MainWindow &window);
