// The life of the process: the windowing system, the toolkit and the window are acquired in
// order, and clean_exit, the only way out, releases what was acquired in reverse order.
#pragma once

// Opens the windowing system ("graphics"), the GUI application ("intuition") and checks the
// toolkit's version ("muimaster"), in that order. On the first failure prints its one line on
// standard output and ends through clean_exit(0).
void open_libraries();

// Builds the window at its defaults and shows it. When the tree cannot be made, prints
// "Error! - Failed to create Application!" and ends through clean_exit(0).
void build_gui();

// Runs the event loop on the window that build_gui made.
void run_event_loop();

// Releases the window, the toolkit, the GUI application and the display connection, each only
// if it was acquired, and ends the process with status.
[[noreturn]] void clean_exit(int status);
