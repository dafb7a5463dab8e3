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

TEST_P(StartupFailure, PrintsOneLineAndEndsWithStatusZero) {
    const StartupCase &c = GetParam();
    if (std::string(c.name) == "DeadDisplay" && std::filesystem::exists("/tmp/.X11-unix/X97")) {
        GTEST_SKIP() << "display :97 is in use";
    }
    std::string out;
    // Arguments are ignored, Qt's own included: none of them may change the outcome.
    // A sanitized build must neither insist on coming first (the preloaded library does) nor
    // count what an early exit leaves allocated.
    std::string command = std::string("env -i PATH=/usr/bin:/bin HOME=/tmp "
                                      "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 ") +
                          c.environment + " " + program + " -platform offscreen --help 2>/dev/null";
    EXPECT_EQ(run_command(command, &out), 0);
    EXPECT_EQ(out, std::string(c.line) + "\n");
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
