#include "progress.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <span>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int BAR_WIDTH = 30;

// The hooks are plain functions, so the state of the one run lives here.
struct RunProgress {
    std::uint32_t total = 1;
    bool show_bar = false;
    bool line_open = false; // a bar is drawn and its line not yet ended
    std::uint32_t drawn_percent = 0;
    long drawn_second = -1;
    Clock::time_point start;
    std::int32_t next_index = 0; // the index of the next step inside the window loop
    std::uint32_t loop_windows = 0;
    bool stopped = false;
};

RunProgress progress;

volatile std::sig_atomic_t interrupt_flag = 0;
// Set once the first window is written: from then on Ctrl-C stops the run at the next window.
volatile std::sig_atomic_t loop_begun = 0;

// The signals that end a run, each with what was installed before the run: every one whose
// default action ends the process. Filled from the engine's list when a run starts.
struct HandledSignal {
    int number;
    struct sigaction previous;
    bool installed;
};
constexpr std::size_t MAX_HANDLED = 128;
HandledSignal handled_signals[MAX_HANDLED];
std::size_t handled_count = 0;

// Raised by the processor for an instruction of the program itself, when the kernel sends it.
bool is_fault(int number) {
    return number == SIGSEGV || number == SIGBUS || number == SIGILL || number == SIGFPE ||
           number == SIGTRAP || number == SIGSYS;
}

void on_signal(int number, siginfo_t *info, void *) {
    if (number == SIGINT && loop_begun != 0) {
        interrupt_flag = 1;
        return;
    }
    // A fault of the program's own, not one sent to it: the temporary goes, and the action from
    // before the run takes the fault when the instruction runs again (the default dumps core).
    if (is_fault(number) && info != nullptr && info->si_code > 0) {
        vocode_remove_pending_output();
        for (std::size_t i = 0; i < handled_count; ++i) {
            if (handled_signals[i].number == number) {
                sigaction(number, &handled_signals[i].previous, nullptr);
            }
        }
        return;
    }
    // Before the loop, or any other signal: the run is discarded and the process ends.
    vocode_end_by_signal(number);
}

// Draws the bar for done windows when something it shows has changed, or always with force.
void draw(std::uint32_t done, bool force) {
    if (!progress.show_bar) {
        return;
    }
    if (done > progress.total) {
        done = progress.total;
    }
    auto percent = static_cast<std::uint32_t>(std::uint64_t{done} * 100 / progress.total);
    long second = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - progress.start).count());
    if (!force && percent == progress.drawn_percent && second == progress.drawn_second) {
        return;
    }
    progress.drawn_percent = percent;
    progress.drawn_second = second;

    int filled = static_cast<int>(std::uint64_t{done} * BAR_WIDTH / progress.total);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(BAR_WIDTH - filled), '-');
    std::fprintf(stderr, "\r[%s] %u/%u windows %3u%% %s ", bar.c_str(), done, progress.total,
                 percent, progress_elapsed_text(second).c_str());
    std::fflush(stderr);
    progress.line_open = true;
}

void on_begin(std::uint32_t) {
    loop_begun = 1;
    draw(1, true);
}

int on_step(std::int32_t index) {
    if (index != progress.next_index) {
        // The call after the tail repeats the index of the last window the loop processed.
        progress.loop_windows = static_cast<std::uint32_t>(index + 1);
        return 0;
    }
    ++progress.next_index;
    if (interrupt_flag != 0) {
        progress.stopped = true;
        return 1;
    }
    draw(static_cast<std::uint32_t>(index) + 1, false);
    return 0;
}

void on_end() {
    draw(progress.loop_windows + 1, true);
    progress_abandon();
}

} // namespace

std::string progress_elapsed_text(long seconds) {
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
    }
    return text;
}

std::uint32_t progress_window_total(std::uint32_t length, std::uint32_t window_length,
                                    std::uint32_t window_overlap) {
    if (length <= window_length) {
        return 1;
    }
    std::uint32_t step = window_length - window_overlap;
    std::uint32_t rest = length - window_length;
    return 1 + rest / step + (rest % step != 0 ? 1 : 0);
}

void progress_prepare(std::uint32_t total, bool show_bar) {
    progress = RunProgress{};
    progress.total = total == 0 ? 1 : total;
    progress.show_bar = show_bar;
    progress.start = Clock::now();
}

ProgressHooks progress_hooks() {
    return {on_begin, on_step, on_end};
}

std::uint32_t progress_loop_windows() {
    return progress.loop_windows;
}

bool progress_stopped() {
    return progress.stopped;
}

void progress_abandon() {
    if (progress.line_open) {
        std::fputc('\n', stderr);
        progress.line_open = false;
    }
}

void interrupt_install() {
    interrupt_flag = 0;
    loop_begun = 0;
    const std::span<const int> numbers = vocode_ending_signals();
    handled_count = numbers.size() < MAX_HANDLED ? numbers.size() : MAX_HANDLED;
    struct sigaction action {};
    action.sa_sigaction = on_signal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < handled_count; ++i) {
        sigaddset(&action.sa_mask, numbers[i]);
    }
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    for (std::size_t i = 0; i < handled_count; ++i) {
        HandledSignal &handled = handled_signals[i];
        handled = HandledSignal{numbers[i], {}, false};
        sigaction(handled.number, nullptr, &handled.previous);
        // A signal ignored when the tool started (nohup, a background job) stays ignored, and
        // one that something in the process handled before main (a profiler's timer, a
        // sanitizer's report of a fault) stays with that handler.
        if (handled.previous.sa_handler != SIG_DFL) {
            continue;
        }
        handled.installed = sigaction(handled.number, &action, nullptr) == 0;
    }
}

void interrupt_restore() {
    for (std::size_t i = 0; i < handled_count; ++i) {
        HandledSignal &handled = handled_signals[i];
        if (handled.installed) {
            sigaction(handled.number, &handled.previous, nullptr);
            handled.installed = false;
        }
    }
}

bool interrupt_requested() {
    return interrupt_flag != 0;
}
