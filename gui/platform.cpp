#include "platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QInputEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

#include <xcb/xcb.h>

struct GraphicsHandle {
    xcb_connection_t *connection; // null when the platform needs no X display
};

namespace {

// The platform list's first name, as Qt reads QT_QPA_PLATFORM ("xcb:arguments;wayland").
std::string first_platform_name() {
    const char *value = std::getenv("QT_QPA_PLATFORM");
    if (value == nullptr) {
        return "";
    }
    std::string name(value);
    name = name.substr(0, name.find(';'));
    return name.substr(0, name.find(':'));
}

// Set while the QApplication is being made: a fatal message then means that the platform plugin
// could not be started. Qt would abort after the handler returns, so the handler leaves through
// the caller's failure function instead; Qt's own text is not shown.
void (*application_failure)() = nullptr;
QtMessageHandler previous_handler = nullptr;

void startup_message_handler(QtMsgType type, const QMessageLogContext &context,
                             const QString &message) {
    if (type == QtFatalMsg && application_failure != nullptr) {
        application_failure();
    }
    if (previous_handler != nullptr) {
        previous_handler(type, context, message);
    }
}

// A GUI application's argument vector without arguments, alive as long as the application.
int application_argc = 1;
char application_name[] = "sorvenda";
char *application_argv[] = {application_name, nullptr};

} // namespace

bool platform_needs_x_display() {
    std::string name = first_platform_name();
    if (name.empty()) {
        const char *wayland = std::getenv("WAYLAND_DISPLAY");
        return wayland == nullptr || *wayland == '\0';
    }
    return name == "xcb";
}

GraphicsHandle *open_graphics() {
    if (!platform_needs_x_display()) {
        return new GraphicsHandle{nullptr};
    }
    const char *display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return nullptr;
    }
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return new GraphicsHandle{connection};
}

void close_graphics(GraphicsHandle *handle) {
    if (handle->connection != nullptr) {
        xcb_disconnect(handle->connection);
    }
    delete handle;
}

QApplication *open_intuition(void (*failure)()) {
    application_failure = failure;
    previous_handler = qInstallMessageHandler(startup_message_handler);
    auto *application = new QApplication(application_argc, application_argv);
    qInstallMessageHandler(previous_handler);
    application_failure = nullptr;
    return application;
}

void close_intuition(QApplication *application) {
    delete application;
}

bool toolkit_version_at_least(const char *version, int major, int minor) {
    int got_major = 0;
    int got_minor = 0;
    if (version == nullptr || std::sscanf(version, "%d.%d", &got_major, &got_minor) != 2) {
        return false;
    }
    return got_major > major || (got_major == major && got_minor >= minor);
}

const char *open_muimaster() {
    const char *version = qVersion();
    return toolkit_version_at_least(version, 6, 2) ? version : nullptr;
}

namespace {

// A drag over a window or its drop; QDropEvent is no QInputEvent.
bool is_drop(const QEvent *event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

// Drops input events while the queue discards what arrived during a busy command.
class ReturnIdQueue::InputFilter : public QObject {
public:
    bool discarding = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (discarding && (dynamic_cast<QInputEvent *>(event) != nullptr || is_drop(event) ||
                           event->type() == QEvent::Close)) {
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

ReturnIdQueue::ReturnIdQueue() : filter_(new InputFilter) {
    QCoreApplication::instance()->installEventFilter(filter_);
}

ReturnIdQueue::~ReturnIdQueue() {
    delete filter_;
}

void ReturnIdQueue::return_id(std::int32_t id) {
    queue_.push_back(id);
}

std::int32_t ReturnIdQueue::new_input(std::uint32_t *signals) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Objects released with deleteLater go now: this loop never enters QEventLoop::exec.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::int32_t id = 0;
    if (!queue_.empty()) {
        id = queue_.front();
        queue_.pop_front();
    }
    *signals = queue_.empty() ? 1u : 0u;
    return id;
}

void ReturnIdQueue::wait(std::uint32_t signals) {
    // A command may have queued IDs after new_input wrote the mask (Restore Defaults moves the
    // sliders): those are handed out before sleeping.
    if (signals == 0 || !queue_.empty()) {
        return;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void ReturnIdQueue::discard_pending_input() {
    filter_->discarding = true;
    // Takes in everything the windowing system has sent up to now, then delivers it.
    QGuiApplication::sync();
    filter_->discarding = false;
}

void notify_pressed(QAbstractButton *button, ReturnIdQueue &queue, std::int32_t id) {
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [&queue, id] { queue.return_id(id); });
}

void notify_value(QSlider *slider, ReturnIdQueue &queue, std::int32_t id) {
    QObject::connect(slider, &QSlider::valueChanged, slider, [&queue, id] { queue.return_id(id); });
}

void notify_selected(QCheckBox *check, ReturnIdQueue &queue, std::int32_t id) {
    QObject::connect(check, &QCheckBox::toggled, check, [&queue, id] { queue.return_id(id); });
}

void set_disabled(QWidget *widget, bool disabled) {
    widget->setDisabled(disabled);
    widget->repaint();
}

void message_requester(QWidget *parent, const QString &text, RequesterIcon icon) {
    QMessageBox box(parent);
    box.setWindowTitle(QCoreApplication::applicationName());
    box.setIcon(icon == RequesterIcon::Warning ? QMessageBox::Warning : QMessageBox::Information);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    QPushButton *ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}
