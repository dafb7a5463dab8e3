#include "startup.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>

#include "main_window.h"
#include "platform.h"

namespace {

// Each null until acquired; the process ends right after they are released.
GraphicsHandle *GfxBase = nullptr;
QApplication *IntuitionBase = nullptr;
const char *MUIMasterBase = nullptr;
ReturnIdQueue *return_ids = nullptr;
MainWindow *app = nullptr;

[[noreturn]] void intuition_failed() {
    std::puts("Error! - Could not open intuition.library version 37 or later!");
    clean_exit(0);
}

} // namespace

void open_libraries() {
    GfxBase = open_graphics();
    if (GfxBase == nullptr) {
        std::puts("Error! - Could not open graphics.library version 37 or later!");
        clean_exit(0);
    }
    IntuitionBase = open_intuition(intuition_failed);
    if (IntuitionBase == nullptr) {
        intuition_failed();
    }
    MUIMasterBase = open_muimaster();
    if (MUIMasterBase == nullptr) {
        std::puts("Failed to open muimaster.library.");
        clean_exit(0);
    }
}

void build_gui() {
    apply_identity();
    return_ids = new ReturnIdQueue;
    app = MainWindow::create(*return_ids);
    if (app == nullptr) {
        std::puts("Error! - Failed to create Application!");
        clean_exit(0);
    }
    app->show();
}

void run_event_loop() {
    event_loop(*app);
}

void clean_exit(int status) {
    // The window goes while the toolkit that made it is still there.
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
