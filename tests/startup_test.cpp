// The window program as a process: start-up failures, its desktop entry, manual page and
// installation.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "files.h"
#include "test_support.h"

namespace {

// Runs the built window program as a child process and checks what a shell sees of it: exit
// status, standard output and standard error. The two table-driven suites turn each case into a
// command line with a cleared environment and a temporary HOME; run_command returns standard
// output, while standard error goes to a file that is read back. The desktop entry tests compare
// the entry's text with the installed MIME definitions and with the suffixes the opener reads,
// then open a sample of each listed type. The last tests format the built manual page and install
// the build tree under a temporary prefix.
const std::string program = SORVENDA_PROGRAM;

// One way of failing to start. The name doubles as the test's name, so it must be unique and made
// of letters and digits; the environment is pasted unquoted into a shell command, so its
// assignments are separated by spaces and hold none themselves.
struct StartupCase {
    const char *name;
    const char *environment; // prefix of the command line, run through env -i
    const char *line;
};

// GoogleTest finds this through the argument's namespace and uses it to print the parameter;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const StartupCase &c, std::ostream *os) {
    *os << c.name;
}

class StartupFailure : public testing::TestWithParam<StartupCase> {};

// In both windows: the line on standard output, as ever, and last on standard error; status 1.
TEST_P(StartupFailure, PrintsOneLineOnBothStreamsAndEndsWithStatusOne) {
    const StartupCase &c = GetParam();
    // The case needs a display number that nobody serves. An X server on :97 keeps its socket at
    // this path, and with one running the program could connect, so the case would not test a
    // failure.
    if (std::string(c.name) == "DeadDisplay" && std::filesystem::exists("/tmp/.X11-unix/X97")) {
        GTEST_SKIP() << "display :97 is in use";
    }
    // The mode is appended straight to the program's path, hence the leading space in the second
    // one.
    for (const char *mode : {"", " --studio"}) {
        // Made anew for each mode, so the second run finds neither the first run's error file nor
        // anything it left in HOME.
        TempDir dir;
        const std::string err = dir.file("err");
        std::string out;
        // A sanitized build must neither insist on coming first (the preloaded library does) nor
        // count what an early exit leaves allocated.
        std::string command = std::string("env -i PATH=/usr/bin:/bin HOME=") + dir.path().string() +
                              " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 " +
                              c.environment + " " + program + mode + " 2>" + err;
        EXPECT_EQ(run_command(command, &out), 1) << mode;
        // Standard output must be exactly this line, whereas standard error only has to end with
        // it.
        EXPECT_EQ(out, std::string(c.line) + "\n") << mode;
        // Qt may have said something of its own before.
        std::vector<std::uint8_t> bytes = read_bytes(err);
        const std::string error_text(bytes.begin(), bytes.end());
        const std::string line = std::string(c.line) + "\n";
        // The size comparison must come first: with a text shorter than the line the unsigned
        // subtraction would wrap round, and compare would throw std::out_of_range for a position
        // past the end.
        EXPECT_TRUE(error_text.size() >= line.size() &&
                    error_text.compare(error_text.size() - line.size(), line.size(), line) == 0)
            << mode << error_text;
    }
}

// The environment decides which step fails. With nothing set, or with a display that does not
// answer, the graphics.library line is expected; an unknown Qt platform gives the
// intuition.library line; and the offscreen platform needs no display, so that run gets as far as
// the toolkit check, which the preloaded library makes fail.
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

// A command line that is answered without a window. An empty out_start or err_start is stricter
// than it looks: the test then requires that stream to be empty.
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
    // rfind with position 0 can match only at the very start, so this asks whether the text begins
    // with out_start, without searching the rest.
    EXPECT_EQ(out.rfind(c.out_start, 0), 0u) << out;
    EXPECT_EQ(error_text.rfind(c.err_start, 0), 0u) << error_text;
    // Each text begins with the empty string, so the check above proves nothing for an empty
    // start; the stream is compared with "" instead.
    if (*c.out_start == '\0') {
        EXPECT_EQ(out, "");
    }
    if (*c.err_start == '\0') {
        EXPECT_EQ(error_text, "");
    }
}

// Answers with status 0 go to standard output and refusals with status 2 to standard error, the
// other stream staying empty. The usage line allows three operands, so in "a b c d" the fourth,
// 'd', is the one reported.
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

// A plain test beside the parameterised ones: it does not use the Answer fixture, and it runs with
// the caller's environment.
TEST(Answer, HelpKeepsWithinEightyColumns) {
    std::string out;
    ASSERT_EQ(run_command(program + " --help", &out), 0);
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        // The line feed is not counted: a line that starts at 0 and has its feed at 80 is 80 bytes
        // long and just passes.
        EXPECT_LE(end - start, 80u) << out.substr(start, end - start);
        start = end + 1;
    }
}

TEST(DesktopEntry, OpensTheStudioWithTheFilesAndOffersTheClassicWindow) {
    std::vector<std::uint8_t> bytes = read_bytes(SORVENDA_SOURCE_DIR "/gui/sorvenda.desktop");
    const std::string entry(bytes.begin(), bytes.end());
    // The line feeds at both ends make this match a whole line. The action's Exec line, which
    // lacks --studio, cannot satisfy it.
    EXPECT_NE(entry.find("\nExec=sorvenda --studio %F\n"), std::string::npos);
    EXPECT_NE(entry.find("\nActions=classic;\n"), std::string::npos);
    // One string for three lines, so the group header, its name and its command must follow one
    // another directly.
    EXPECT_NE(entry.find("\n[Desktop Action classic]\nName=Classic Window\nExec=sorvenda %F\n"),
              std::string::npos);
    for (const char *type : {"audio/x-wav;", "audio/x-aiff;", "audio/flac;", "audio/mpeg;",
                             "audio/x-vorbis+ogg;", "audio/x-opus+ogg;"}) {
        EXPECT_NE(entry.find(type), std::string::npos) << type;
    }
}

// The text between after and the next end, from at; empty when after is not found.
std::string between(const std::string &text, const std::string &after, char end,
                    std::size_t at = 0) {
    const std::size_t from = text.find(after, at);
    if (from == std::string::npos) {
        return {};
    }
    const std::size_t start = from + after.size();
    // When end does not occur, find gives npos and the count stays larger than what is left, so
    // substr returns everything up to the end of the text.
    return text.substr(start, text.find(end, start) - start);
}

// Each MIME type that shared-mime-info defines (aliases are not), with the suffixes of its
// globs of the form *.suffix, in lower case.
std::map<std::string, std::set<std::string>> defined_types(const std::string &database) {
    std::map<std::string, std::set<std::string>> types;
    const std::string open = "<mime-type type=\"";
    // Each round starts at the opening tag found in the last one; searching from at + 1 moves past
    // it to the next tag.
    for (std::size_t at = database.find(open); at != std::string::npos;
         at = database.find(open, at + 1)) {
        const std::string type = between(database, open, '"', at);
        const std::size_t end = database.find("</mime-type>", at);
        // The entry is created here, so a type without a matching glob is still defined, with an
        // empty set. A type met twice gathers the suffixes of both.
        std::set<std::string> &suffixes = types[type];
        const std::string glob = "<glob pattern=\"*.";
        // The bound keeps a glob of the next type from being counted for this one. When no glob is
        // left g is npos, which is not below end, so the loop stops.
        for (std::size_t g = database.find(glob, at); g < end; g = database.find(glob, g + 1)) {
            std::string suffix = between(database, glob, '"', g);
            std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            suffixes.insert(suffix);
        }
    }
    return types;
}

// The entry offers the studio for the files it reads: every type it lists is one that
// shared-mime-info defines, for a suffix the opener reads, and a file of it opens; every type
// defined for such a suffix is listed, or named below as one whose content is not read.
TEST(DesktopEntry, ListsTheTypesOfWhatTheStudioReads) {
    const std::string database_path = "/usr/share/mime/packages/freedesktop.org.xml";
    if (!machine_has(std::filesystem::exists(database_path), "shared-mime-info")) {
        GTEST_SKIP() << "shared-mime-info is not installed";
    }
    const std::vector<std::uint8_t> database_bytes = read_bytes(database_path);
    const auto types = defined_types(std::string(database_bytes.begin(), database_bytes.end()));
    const std::vector<std::uint8_t> entry_bytes =
        read_bytes(SORVENDA_SOURCE_DIR "/gui/sorvenda.desktop");
    const std::string listed_text =
        between(std::string(entry_bytes.begin(), entry_bytes.end()), "\nMimeType=", '\n');
    std::set<std::string> listed;
    // For "audio/x-wav;audio/flac;" the semicolon at 11 gives the first type and from becomes 12;
    // the one at 22 gives the second and from becomes 23, the length, so the closing semicolon
    // adds no empty type. A last type without a semicolon is taken to the end of the text.
    for (std::size_t from = 0; from < listed_text.size();) {
        const std::size_t semicolon = listed_text.find(';', from);
        listed.insert(listed_text.substr(from, semicolon - from));
        from = semicolon == std::string::npos ? listed_text.size() : semicolon + 1;
    }
    const std::vector<std::string> suffix_list = convert_read_suffixes();
    // Compared directly with the suffixes from the globs, which have no dot and are in lower case.
    const std::set<std::string> read(suffix_list.begin(), suffix_list.end());

    // A file of each listed type: a fixture, or one libsndfile writes here.
    struct Sample {
        const char *type;
        const char *file;
        int made_format; // 0: a fixture
    };
    const Sample samples[] = {
        {"audio/x-wav", "sox_16_mono.wav", 0},
        {"audio/x-aiff", "sox_16_mono.aiff", 0},
        {"audio/x-aifc", "sox_16_mono.aifc", 0},
        {"audio/flac", "convert/sox_16_stereo.flac", 0},
        {"audio/ogg", "convert/sox_vorbis.ogg", 0},
        {"audio/x-vorbis+ogg", "convert/sox_vorbis.ogg", 0},
        {"audio/x-opus+ogg", "convert/ffmpeg_opus.opus", 0},
        {"audio/mpeg", "convert/ffmpeg_stereo.mp3", 0},
        {"audio/basic", "convert/sndfile_ulaw.au", 0},
        {"audio/x-voc", "made.voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16},
        {"audio/x-xi", "made.xi", SF_FORMAT_XI | SF_FORMAT_DPCM_16},
    };
    // Defined for a suffix that is read, but of content that is not.
    const std::set<std::string> not_read = {
        "audio/x-musepack",  // Musepack: libsndfile's .mpc is the Akai MPC 2000's
        "audio/x-flac+ogg",  // FLAC in Ogg, which libsndfile does not decode
        "audio/x-speex+ogg", // Speex, which this libsndfile does not read
    };

    TempDir dir;
    std::set<std::string> sampled;
    for (const Sample &sample : samples) {
        sampled.insert(sample.type);
        // An assertion that ends the test, because the at() below would throw for a type that is
        // not defined.
        ASSERT_TRUE(types.contains(sample.type)) << sample.type << " is not defined";
        const std::set<std::string> &globs = types.at(sample.type);
        EXPECT_TRUE(
            std::any_of(globs.begin(), globs.end(),
                        [&read](const std::string &suffix) { return read.contains(suffix); }))
            << sample.type << ": no suffix of it is read";
        std::string path = SORVENDA_SOURCE_DIR "/tests/fixtures/" + std::string(sample.file);
        if (sample.made_format != 0) {
            path = dir.file(sample.file);
            SF_INFO info{};
            info.samplerate = 22050;
            info.channels = 1;
            info.format = sample.made_format;
            SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
            ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
            std::vector<short> tone(2205);
            for (std::size_t i = 0; i < tone.size(); ++i) {
                // A sawtooth that repeats every 50 samples, from -15000 to 49 * 600 - 15000 =
                // 14400, within the range of a short. The arithmetic is unsigned: for i % 50 below
                // 25 the subtraction wraps round, and the conversion to short brings back the
                // negative value.
                tone[i] = static_cast<short>((i % 50) * 600 - 15000);
            }
            EXPECT_EQ(sf_write_short(file, tone.data(), static_cast<sf_count_t>(tone.size())),
                      static_cast<sf_count_t>(tone.size()));
            // Closed before the file is opened for reading below, so that libsndfile has finished
            // writing it.
            sf_close(file);
        }
        // extension() keeps the dot, which substr(1) drops: "made.voc" gives "voc". This ties the
        // sample's own name to the type, where the check above accepts any suffix of it that is
        // read.
        EXPECT_TRUE(globs.contains(std::filesystem::path(path).extension().string().substr(1)))
            << path << " is not named as " << sample.type << " is";
        // Opened as the studio and sorvenda-cli open an input.
        ConvertFiles files;
        const VocoderIo io = convert_files_io(files);
        WaveInfo info{};
        WavePtr file(io.open_input(io.context, path.c_str(), VOCODE_ROLE_MODULATOR, info));
        EXPECT_GT(info.length, 0u) << path;
    }
    // Equality works both ways: a type added to the entry needs a sample here, and a sample whose
    // type is not in the entry fails too.
    EXPECT_EQ(listed, sampled);
    // The opposite direction, from the database to the entry: a newer shared-mime-info that
    // defines another audio type for a suffix that is read fails here until the type is listed or
    // added to not_read. Types outside audio/ are passed over, even if they share a suffix.
    for (const auto &[type, globs] : types) {
        const bool of_read_suffix = std::any_of(
            globs.begin(), globs.end(), [&read](const auto &s) { return read.contains(s); });
        if (type.starts_with("audio/") && of_read_suffix) {
            EXPECT_TRUE(listed.contains(type) || not_read.contains(type))
                << type << " is defined for a suffix that is read, and not listed";
        }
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
    // Status 0 is not enough: the command merges standard error into out, so a mere remark from
    // the validator fails the test as well.
    EXPECT_EQ(out, "");
}

TEST(ManualPage, CarriesTheVersionAndFormatsWithoutWarnings) {
    const std::string page = SORVENDA_BINARY_DIR "/gui/sorvenda.1";
    std::vector<std::uint8_t> bytes = read_bytes(page);
    std::string text(bytes.begin(), bytes.end());
    // Checked before the skip below, so the version is compared even where groff is missing.
    EXPECT_EQ(text.rfind(".TH SORVENDA 1 \"\" \"Sorvenda " SORVENDA_VERSION "\"", 0), 0u);
    if (!have_program("groff")) {
        GTEST_SKIP() << "groff is not installed";
    }
    std::string warnings;
    // -z suppresses the formatted page and -ww turns on all warnings, so whatever is captured is a
    // diagnostic.
    EXPECT_EQ(run_command("groff -man -ww -z -Tutf8 '" + page + "' 2>&1", &warnings), 0);
    EXPECT_EQ(warnings, "");
}

TEST(Install, PutsProgramEntryIconsAndManualPageInTheirPlaces) {
    TempDir prefix;
    std::string out;
    // Ends the test when the installation fails, with its output shown, rather than reporting each
    // file as absent.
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
