// sorvenda: the Kelmira Vocoder in a window. Command-line arguments are ignored.
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "startup.h"
#include "vocoder.h"

namespace {

// Descriptors 0 to 2 that are closed are opened on /dev/null, so that no file a run opens takes
// their place and receives the toolkit's messages.
void open_standard_streams() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1 &&
            open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY) != descriptor) {
            _exit(1);
        }
    }
}

// A signal that ends the window mid-run leaves the old output as it was and no temporary file
// beside it; the process then ends by the signal, as it would have.
void end_by_signal(int number) {
    vocode_remove_pending_output();
    signal(number, SIG_DFL);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, number);
    sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    raise(number);
}

void handle_ending_signals() {
    for (int number :
         {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ}) {
        struct sigaction previous {};
        sigaction(number, nullptr, &previous);
        // A signal ignored when the window started stays ignored.
        if (previous.sa_handler != SIG_IGN) {
            struct sigaction action {};
            action.sa_handler = end_by_signal;
            sigemptyset(&action.sa_mask);
            sigaction(number, &action, nullptr);
        }
    }
}

} // namespace

int main() {
    open_standard_streams();
    handle_ending_signals();
    open_libraries();
    build_gui();
    run_event_loop();
    clean_exit(0);
}
