// The command line of sorvenda: which window, and the files that fill its fields.
#pragma once

#include <string>
#include <vector>

constexpr char GUI_NAME[] = "sorvenda";

// Exit statuses of the window program.
constexpr int GUI_EXIT_OK = 0;
constexpr int GUI_EXIT_FAILURE = 1; // a start-up failure
constexpr int GUI_EXIT_USAGE = 2;

struct GuiStart {
    bool studio = false; // --studio: the desktop window; otherwise the classic one
    // The modulator, the carrier and the output, in that order; at most three.
    std::vector<std::string> files;
};

// Parses the arguments. Returns -1 when a window should open; otherwise the exit status, after
// printing the help or the version on standard output (GUI_EXIT_OK) or one line naming the
// fault on standard error (GUI_EXIT_USAGE). "--" ends the options; "-" alone is a file name.
int gui_parse_arguments(int argc, char **argv, GuiStart &start);
