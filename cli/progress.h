// The progress hooks of sorvenda-cli and its Ctrl-C handling, for one run at a time.
#pragma once

#include <cstdint>
#include <string>

#include "vocoder.h"

// The windows a run of a sized job will process: the first, and one more for each step of
// N - V samples until the modulator's L samples are covered.
std::uint32_t progress_window_total(std::uint32_t length, std::uint32_t window_length,
                                    std::uint32_t window_overlap);

// Prepares the hooks for one run of total windows; with show_bar the hooks draw a bar on
// standard error. Starts the clock.
void progress_prepare(std::uint32_t total, bool show_bar);

// The hooks to give the job.
ProgressHooks progress_hooks();

// The bar's clock for a run that has taken seconds: "m:ss", from one hour on "h:mm:ss".
std::string progress_elapsed_text(long seconds);

// After the run: how many windows the window loop processed (k), and whether step stopped the
// run because of an interrupt.
std::uint32_t progress_loop_windows();
bool progress_stopped();

// Ends a bar line left open by a run that failed, so that the next message starts a line.
void progress_abandon();

// Installed for the run, restored after it. Once the first window is written, SIGINT sets a flag
// that step reads, so the run ends early with a complete output; before that (while the inputs
// are opened and their headers walked) SIGINT, and at any time every other signal that ends a
// process (vocode_ending_signals), remove the run's temporary output and end the process by that
// signal, the old output untouched; a fault of the program's own (a SIGSEGV from the processor)
// removes it too and then meets the action from before the run. A signal that was ignored when
// the tool started stays ignored, and one handled before main (a sanitizer, a profiler) stays
// with its handler.
void interrupt_install();
void interrupt_restore();
bool interrupt_requested();
