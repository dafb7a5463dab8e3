// sorvenda: the Kelmira Vocoder in a window. Command-line arguments are ignored.
#include <csignal>

#include "startup.h"
#include "vocoder.h"

namespace {

void handle_ending_signals() {
    for (int number :
         {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ}) {
        struct sigaction previous {};
        sigaction(number, nullptr, &previous);
        // A signal ignored when the window started stays ignored.
        if (previous.sa_handler != SIG_IGN) {
            struct sigaction action {};
            action.sa_handler = vocode_end_by_signal;
            sigemptyset(&action.sa_mask);
            sigaction(number, &action, nullptr);
        }
    }
}

} // namespace

int main() {
    vocode_open_standard_streams();
    handle_ending_signals();
    open_libraries();
    build_gui();
    run_event_loop();
    clean_exit(0);
}
