// sorvenda: the Kelmira Vocoder in a window, the classic one or, with --studio, the desktop one.
#include <csignal>

#include "command_line.h"
#include "startup.h"
#include "vocoder.h"

namespace {

void handle_ending_signals() {
    for (int number : vocode_ending_signals()) {
        struct sigaction previous {};
        sigaction(number, nullptr, &previous);
        // A signal ignored when the window started stays ignored, and one that something in the
        // process handled before main (a sanitizer, a profiler) stays with that handler.
        if (previous.sa_handler == SIG_DFL) {
            struct sigaction action {};
            action.sa_handler = vocode_end_by_signal;
            sigemptyset(&action.sa_mask);
            sigaction(number, &action, nullptr);
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    vocode_open_standard_streams();
    GuiStart start;
    if (int status = gui_parse_arguments(argc, argv, start); status >= 0) {
        return status;
    }
    handle_ending_signals();
    open_libraries();
    build_gui(start);
    run_event_loop();
    clean_exit(GUI_EXIT_OK);
}
