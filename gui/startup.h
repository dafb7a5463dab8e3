// The life of the process: the windowing system, the toolkit and the window are acquired in
// order, and clean_exit, the only way out, releases what was acquired in reverse order.
#pragma once

#include "command_line.h"

// Opens the windowing system ("graphics"), the GUI application ("intuition") and checks the
// toolkit's version ("muimaster"), in that order. On the first failure prints its one line on
// standard output and standard error and ends through clean_exit(GUI_EXIT_FAILURE).
void open_libraries();

// Builds the window start asks for (the classic one, or the studio window) at its defaults,
// fills its path fields with start's files and shows it. When the tree cannot be made, prints
// "Error! - Failed to create Application!" as open_libraries prints its failures and ends
// through clean_exit(GUI_EXIT_FAILURE).
void build_gui(const GuiStart &start = {});

// Runs the event loop of the window that build_gui made.
void run_event_loop();

// Releases the window, the toolkit, the GUI application and the display connection, each only
// if it was acquired, and ends the process with status.
[[noreturn]] void clean_exit(int status);
