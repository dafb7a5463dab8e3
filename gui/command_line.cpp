/*
 * Turns the argument list into a GuiStart in one pass from left to right, then checks path lengths
 * once the choice of window is known. Options set the flag or end the program early, and operands
 * are appended in order, so their position decides which field they fill. Faults go through one
 * helper that prints a line and yields the exit status. On an early return the GuiStart may be
 * partly filled.
 */
#include "command_line.h"

#include <cstdio>
#include <cstring>

#include "version.h"

namespace {

// Used as a printf format with one argument, so a literal percent sign added here must be doubled.
constexpr char HELP[] =
    "Usage: %s [--studio] [MODULATOR [CARRIER [OUTPUT]]]\n"
    "Opens the window of the Kelmira Vocoder, which imposes the band levels of\n"
    "MODULATOR (typically speech) on CARRIER (a rich, sustained sound) and writes\n"
    "OUTPUT. The files named fill the Modulator, Carrier and Output fields, in that\n"
    "order.\n"
    "\n"
    "Options:\n"
    "      --studio   the desktop window: every sound file that sorvenda-cli reads,\n"
    "                 a menu, presets and sound shaping, listening, a run that shows\n"
    "                 its progress, settings kept between sessions; without it the\n"
    "                 classic window opens\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n"
    "\n"
    "Exit status: 0 after a quit, 1 when the window cannot start, 2 usage error.\n"
    "sorvenda-cli runs the same engine from the command line.\n";

// Equals PATH_MAX_LENGTH in main_window.cpp and the number written out in the refusal below;
// change all three together.
constexpr std::size_t CLASSIC_PATH_LENGTH = 256;

// Characters of a UTF-8 text, as a path field counts them: every byte but the continuations.
std::size_t utf8_length(const std::string &text) {
    std::size_t count = 0;
    for (unsigned char byte : text) {
        // Continuation bytes have the form 10xxxxxx. For "é", bytes C3 A9, only C3 counts, giving
        // 1.
        count += (byte & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

int usage_error(const std::string &text) {
    std::fprintf(stderr, "%s: %s; see '%s --help'\n", GUI_NAME, text.c_str(), GUI_NAME);
    return GUI_EXIT_USAGE;
}

} // namespace

int gui_parse_arguments(int argc, char **argv, GuiStart &start) {
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        // A lone "-" fails the last test and becomes an operand; an empty argument stops at the
        // first.
        if (options && argument[0] == '-' && argument[1] != '\0') {
            if (std::strcmp(argument, "--") == 0) {
                options = false;
            } else if (std::strcmp(argument, "--studio") == 0) {
                start.studio = true;
            } else if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
                std::printf(HELP, GUI_NAME);
                return GUI_EXIT_OK;
            } else if (std::strcmp(argument, "-V") == 0 ||
                       std::strcmp(argument, "--version") == 0) {
                std::printf("%s %s\n" SORVENDA_NOTICE, GUI_NAME, SORVENDA_VERSION);
                return GUI_EXIT_OK;
            } else {
                return usage_error(std::string("unknown option '") + argument + "'");
            }
            continue;
        }
        if (*argument == '\0') {
            return usage_error("an empty file name");
        }
        if (start.files.size() == 3) {
            return usage_error(std::string("unexpected operand '") + argument +
                               "' (at most MODULATOR CARRIER OUTPUT)");
        }
        start.files.emplace_back(argument);
    }
    // Waits until the loop ends because --studio may follow the files. A 256-character path
    // passes, 257 is refused.
    if (!start.studio) {
        for (const std::string &file : start.files) {
            if (utf8_length(file) > CLASSIC_PATH_LENGTH) {
                return usage_error("'" + file + "' is longer than the classic window's path " +
                                   "fields hold (256 characters); --studio takes it");
            }
        }
    }
    return -1;
}
