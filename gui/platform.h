// The few platform services the window relies on, on Qt 6 and X11: opening the windowing system
// and the toolkit, return IDs queued by notifications, waiting for input, requesters, and the
// discarding of input that arrived while a command was busy.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include <QObject>
#include <QString>

class QAbstractButton;
class QApplication;
class QCheckBox;
class QSlider;
class QWidget;

// ---- Start-up -------------------------------------------------------------------------------

// The connection to the windowing system, made before Qt is touched so that a missing or dead
// display is a message and not an abort inside Qt. Null when there is no usable display.
struct GraphicsHandle;
GraphicsHandle *open_graphics();
void close_graphics(GraphicsHandle *handle);

// True when Qt will need an X display: QT_QPA_PLATFORM names xcb, or names nothing while no
// Wayland display is offered. The offscreen and minimal platforms need none.
bool platform_needs_x_display();

// Creates the Qt GUI application, with no command-line arguments. When Qt cannot start its
// platform plugin it calls failure, which must not return, instead of aborting the process;
// Qt's own fatal text is not shown.
QApplication *open_intuition(void (*failure)());
void close_intuition(QApplication *application);

// The widget toolkit at a minimum version: the run-time Qt version text when it is at least
// 6.2, null otherwise. Nothing to close.
const char *open_muimaster();
// True when version text "major.minor[.patch]" is at least major.minor.
bool toolkit_version_at_least(const char *version, int major, int minor);

// ---- Return IDs -----------------------------------------------------------------------------

// The ID the window's close gadget sends.
constexpr std::int32_t RETURN_ID_QUIT = -1;

// Return IDs queued by notifications and handed out one at a time by new_input.
class ReturnIdQueue {
public:
    ReturnIdQueue();
    ~ReturnIdQueue();
    ReturnIdQueue(const ReturnIdQueue &) = delete;
    ReturnIdQueue &operator=(const ReturnIdQueue &) = delete;

    // Queues id for the next new_input.
    void return_id(std::int32_t id);

    // Handles all pending input (which may queue IDs), then gives the next queued ID, or 0 when
    // there is none. Writes into *signals what wait needs: 0 while IDs are still queued, so
    // that the caller comes straight back.
    std::int32_t new_input(std::uint32_t *signals);

    // Blocks until input arrives, using no CPU while idle. Returns at once for a mask of 0.
    void wait(std::uint32_t signals);

    // Throws away the input that arrived while the program was busy (mouse, keys, close
    // requests), so that it is not acted on afterwards. IDs already queued stay.
    void discard_pending_input();

    bool empty() const { return queue_.empty(); }
    void clear() { queue_.clear(); }

private:
    class InputFilter;
    std::deque<std::int32_t> queue_;
    InputFilter *filter_;
};

// Notifications: from now on the trigger queues id.
void notify_pressed(QAbstractButton *button, ReturnIdQueue &queue, std::int32_t id);
void notify_value(QSlider *slider, ReturnIdQueue &queue, std::int32_t id);
void notify_selected(QCheckBox *check, ReturnIdQueue &queue, std::int32_t id);

// Disables or enables a widget and draws the change at once, also inside a busy command.
void set_disabled(QWidget *widget, bool disabled);

// ---- Requesters -----------------------------------------------------------------------------

// What a requester tells: a refusal or a failure, or the About text.
enum class RequesterIcon { Warning, Information };

// Shows text over parent and returns when the user has dismissed it. Tests install their own.
using Requester = std::function<void(QWidget *parent, const QString &text, RequesterIcon icon)>;

// A modal message box with the icon and the single button "OK", the text shown as plain text.
void message_requester(QWidget *parent, const QString &text, RequesterIcon icon);
