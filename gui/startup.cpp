#include "startup.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QFile>

#include "main_window.h"
#include "platform.h"
#include "studio_window.h"

namespace {

// Each null until acquired; the process ends right after they are released.
GraphicsHandle *GfxBase = nullptr;
QApplication *IntuitionBase = nullptr;
const char *MUIMasterBase = nullptr;
ReturnIdQueue *return_ids = nullptr;
MainWindow *app = nullptr;
StudioWindow *studio = nullptr;

// Standard output as before, and standard error, where a desktop session's log or a terminal
// user looks for the reason.
[[noreturn]] void startup_failed(const char *message) {
    std::puts(message);
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", message);
    clean_exit(GUI_EXIT_FAILURE);
}

[[noreturn]] void intuition_failed() {
    startup_failed("Error! - Could not open intuition.library version 37 or later!");
}

} // namespace

void open_libraries() {
    GfxBase = open_graphics();
    if (GfxBase == nullptr) {
        startup_failed("Error! - Could not open graphics.library version 37 or later!");
    }
    IntuitionBase = open_intuition(intuition_failed);
    if (IntuitionBase == nullptr) {
        intuition_failed();
    }
    MUIMasterBase = open_muimaster();
    if (MUIMasterBase == nullptr) {
        startup_failed("Failed to open muimaster.library.");
    }
}

void build_gui(const GuiStart &start) {
    apply_identity();
    QStringList files;
    for (const std::string &file : start.files) {
        files << QFile::decodeName(QByteArray::fromStdString(file));
    }
    QWidget *window = nullptr;
    if (start.studio) {
        studio = StudioWindow::create();
        if (studio != nullptr) {
            studio->setFiles(files);
        }
        window = studio;
    } else {
        return_ids = new ReturnIdQueue;
        app = MainWindow::create(*return_ids);
        if (app != nullptr) {
            app->setFiles(files);
        }
        window = app;
    }
    if (window == nullptr) {
        startup_failed("Error! - Failed to create Application!");
    }
    window->show();
}

void run_event_loop() {
    if (studio != nullptr) {
        QApplication::exec();
    } else {
        event_loop(*app);
    }
}

void clean_exit(int status) {
    // The window goes while the toolkit that made it is still there.
    delete studio;
    delete app;
    delete return_ids;
    // MUIMasterBase names the toolkit's version; there is nothing to close.
    if (IntuitionBase != nullptr) {
        close_intuition(IntuitionBase);
    }
    if (GfxBase != nullptr) {
        close_graphics(GfxBase);
    }
    std::exit(status);
}
