// The window program as a process: start-up failures, its desktop entry, manual page and
// installation.
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

const std::string program = SORVENDA_PROGRAM;

struct StartupCase {
    const char *name;
    const char *environment; // prefix of the command line, run through env -i
    const char *line;
};

void PrintTo(const StartupCase &c, std::ostream *os) {
    *os << c.name;
}

class StartupFailure : public testing::TestWithParam<StartupCase> {};

// In both windows: the line on standard output, as ever, and last on standard error; status 1.
TEST_P(StartupFailure, PrintsOneLineOnBothStreamsAndEndsWithStatusOne) {
    const StartupCase &c = GetParam();
    if (std::string(c.name) == "DeadDisplay" && std::filesystem::exists("/tmp/.X11-unix/X97")) {
        GTEST_SKIP() << "display :97 is in use";
    }
    for (const char *mode : {"", " --studio"}) {
        TempDir dir;
        const std::string err = dir.file("err");
        std::string out;
        // A sanitized build must neither insist on coming first (the preloaded library does) nor
        // count what an early exit leaves allocated.
        std::string command = std::string("env -i PATH=/usr/bin:/bin HOME=") + dir.path().string() +
                              " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 " +
                              c.environment + " " + program + mode + " 2>" + err;
        EXPECT_EQ(run_command(command, &out), 1) << mode;
        EXPECT_EQ(out, std::string(c.line) + "\n") << mode;
        // Qt may have said something of its own before.
        std::vector<std::uint8_t> bytes = read_bytes(err);
        const std::string error_text(bytes.begin(), bytes.end());
        const std::string line = std::string(c.line) + "\n";
        EXPECT_TRUE(error_text.size() >= line.size() &&
                    error_text.compare(error_text.size() - line.size(), line.size(), line) == 0)
            << mode << error_text;
    }
}

const StartupCase startup_cases[] = {
    {"NoDisplay", "", "Error! - Could not open graphics.library version 37 or later!"},
    {"DeadDisplay", "DISPLAY=:97", "Error! - Could not open graphics.library version 37 or later!"},
    {"NoDisplayForXcb", "QT_QPA_PLATFORM=xcb",
     "Error! - Could not open graphics.library version 37 or later!"},
    {"BogusPlatform", "QT_QPA_PLATFORM=bogus",
     "Error! - Could not open intuition.library version 37 or later!"},
    {"OldToolkit", "QT_QPA_PLATFORM=offscreen LD_PRELOAD=" OLD_TOOLKIT_LIBRARY,
     "Failed to open muimaster.library."},
};

INSTANTIATE_TEST_SUITE_P(Environments, StartupFailure, testing::ValuesIn(startup_cases),
                         [](const auto &info) { return std::string(info.param.name); });

struct AnswerCase {
    const char *name;
    const char *arguments;
    int status;
    const char *out_start; // what standard output begins with
    const char *err_start; // what standard error begins with
};

void PrintTo(const AnswerCase &c, std::ostream *os) {
    *os << c.name;
}

class Answer : public testing::TestWithParam<AnswerCase> {};

// Answered before any display is needed: none is given.
TEST_P(Answer, ComesBeforeTheWindow) {
    const AnswerCase &c = GetParam();
    TempDir dir;
    const std::string err = dir.file("err");
    std::string out;
    std::string command = std::string("env -i PATH=/usr/bin:/bin HOME=") + dir.path().string() +
                          " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 " + program + " " +
                          c.arguments + " 2>" + err;
    EXPECT_EQ(run_command(command, &out), c.status);
    std::vector<std::uint8_t> bytes = read_bytes(err);
    const std::string error_text(bytes.begin(), bytes.end());
    EXPECT_EQ(out.rfind(c.out_start, 0), 0u) << out;
    EXPECT_EQ(error_text.rfind(c.err_start, 0), 0u) << error_text;
    if (*c.out_start == '\0') {
        EXPECT_EQ(out, "");
    }
    if (*c.err_start == '\0') {
        EXPECT_EQ(error_text, "");
    }
}

const AnswerCase answer_cases[] = {
    {"Help", "--help", 0, "Usage: sorvenda [--studio] [MODULATOR [CARRIER [OUTPUT]]]\n", ""},
    {"ShortHelp", "-h", 0, "Usage: sorvenda ", ""},
    {"HelpInTheStudio", "--studio --help", 0, "Usage: sorvenda ", ""},
    {"Version", "--version", 0,
     "sorvenda " SORVENDA_VERSION "\nCopyright (c) 2026 the Sorvenda developers\n"
     "License MIT: free to use, change and pass on, with no warranty.\n",
     ""},
    {"ShortVersion", "--studio -V", 0, "sorvenda " SORVENDA_VERSION "\n", ""},
    {"UnknownOption", "--bogus", 2, "",
     "sorvenda: unknown option '--bogus'; see 'sorvenda --help'\n"},
    {"FourFiles", "a b c d", 2, "", "sorvenda: unexpected operand 'd'"},
};

INSTANTIATE_TEST_SUITE_P(CommandLine, Answer, testing::ValuesIn(answer_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Answer, HelpKeepsWithinEightyColumns) {
    std::string out;
    ASSERT_EQ(run_command(program + " --help", &out), 0);
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        EXPECT_LE(end - start, 80u) << out.substr(start, end - start);
        start = end + 1;
    }
}

TEST(DesktopEntry, OpensTheStudioWithTheFilesAndOffersTheClassicWindow) {
    std::vector<std::uint8_t> bytes = read_bytes(SORVENDA_SOURCE_DIR "/gui/sorvenda.desktop");
    const std::string entry(bytes.begin(), bytes.end());
    EXPECT_NE(entry.find("\nExec=sorvenda --studio %F\n"), std::string::npos);
    EXPECT_NE(entry.find("\nActions=classic;\n"), std::string::npos);
    EXPECT_NE(entry.find("\n[Desktop Action classic]\nName=Classic Window\nExec=sorvenda %F\n"),
              std::string::npos);
    for (const char *type : {"audio/x-wav;", "audio/x-aiff;", "audio/flac;", "audio/mpeg;",
                             "audio/x-vorbis+ogg;", "audio/x-opus+ogg;"}) {
        EXPECT_NE(entry.find(type), std::string::npos) << type;
    }
}

TEST(DesktopEntry, Validates) {
    if (!have_program("desktop-file-validate")) {
        GTEST_SKIP() << "desktop-file-validate is not installed";
    }
    std::string out;
    EXPECT_EQ(run_command("desktop-file-validate " SORVENDA_SOURCE_DIR "/gui/sorvenda.desktop 2>&1",
                          &out),
              0)
        << out;
    EXPECT_EQ(out, "");
}

TEST(ManualPage, CarriesTheVersionAndFormatsWithoutWarnings) {
    const std::string page = SORVENDA_BINARY_DIR "/gui/sorvenda.1";
    std::vector<std::uint8_t> bytes = read_bytes(page);
    std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.rfind(".TH SORVENDA 1 \"\" \"Sorvenda " SORVENDA_VERSION "\"", 0), 0u);
    if (!have_program("groff")) {
        GTEST_SKIP() << "groff is not installed";
    }
    std::string warnings;
    EXPECT_EQ(run_command("groff -man -ww -z -Tutf8 '" + page + "' 2>&1", &warnings), 0);
    EXPECT_EQ(warnings, "");
}

TEST(Install, PutsProgramEntryIconsAndManualPageInTheirPlaces) {
    TempDir prefix;
    std::string out;
    ASSERT_EQ(run_command("cmake --install " SORVENDA_BINARY_DIR " --prefix " +
                              prefix.path().string() + " 2>&1",
                          &out),
              0)
        << out;
    for (const char *file :
         {"bin/sorvenda", "share/applications/sorvenda.desktop",
          "share/icons/hicolor/scalable/apps/sorvenda.svg",
          "share/icons/hicolor/128x128/apps/sorvenda.png", "share/man/man1/sorvenda.1"}) {
        EXPECT_TRUE(std::filesystem::exists(prefix.path() / file)) << file;
    }
}

} // namespace
