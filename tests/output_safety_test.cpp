// sorvenda-cli as a careful Unix tool: an output is replaced only when the run is complete, and
// no failure, signal, closed standard stream, damaged header or hostile file name costs an
// existing file, leaves a stray one or reaches the terminal raw. Each case runs the real program.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "tone_files.h"
#include "wave.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string CLI_PATH = SORVENDA_CLI;

// Every entry below a directory: a regular file's bytes and mode, a link's target. Two equal
// listings mean that nothing was lost, changed or left behind.
std::map<std::string, std::string> listing(const fs::path &root) {
    std::map<std::string, std::string> entries;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().lexically_relative(root).string();
        const fs::file_status status = entry.symlink_status();
        if (fs::is_symlink(status)) {
            entries[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (fs::is_regular_file(status) && entry.file_size() > (1u << 20)) {
            // The sparse gigabyte of a long header walk: its size says enough.
            entries[name] = "large file of " + std::to_string(entry.file_size()) + " bytes";
        } else if (fs::is_regular_file(status)) {
            const std::vector<std::uint8_t> bytes = read_bytes(entry.path().string());
            entries[name] = "mode " + std::to_string(static_cast<int>(status.permissions())) +
                            ", " + std::string(bytes.begin(), bytes.end());
        } else {
            entries[name] = "kind " + std::to_string(static_cast<int>(status.type()));
        }
    }
    return entries;
}

// How the child starts, beyond its arguments.
struct Launch {
    std::vector<int> closed;  // descriptors closed before the program starts
    std::vector<int> ignored; // signals ignored when it starts
    mode_t umask_value = 022;
    bool stderr_broken_pipe = false; // standard error a pipe that nobody reads
};

// A started sorvenda-cli whose standard output and error go to files outside the directory.
class Child {
public:
    Child(const std::vector<std::string> &args, const fs::path &directory, const Launch &launch)
        : out_(std::tmpfile()), err_(std::tmpfile()) {
        std::vector<std::string> words{CLI_PATH};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        int pipe_ends[2] = {-1, -1};
        if (launch.stderr_broken_pipe && pipe(pipe_ends) != 0) {
            ADD_FAILURE() << "no pipe";
        }
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(directory.c_str()) != 0) {
                _exit(127);
            }
            int input = open("/dev/null", O_RDONLY);
            dup2(input, 0);
            dup2(fileno(out_), 1);
            dup2(launch.stderr_broken_pipe ? pipe_ends[1] : fileno(err_), 2);
            if (launch.stderr_broken_pipe) {
                close(pipe_ends[0]);
                close(pipe_ends[1]);
            }
            for (int descriptor = 3; descriptor < 1024; ++descriptor) {
                close(descriptor);
            }
            for (int descriptor : launch.closed) {
                close(descriptor);
            }
            // Nothing of this process's ignoring or blocking reaches the program.
            for (int number = 1; number <= SIGRTMAX; ++number) {
                signal(number, SIG_DFL);
            }
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int number : launch.ignored) {
                signal(number, SIG_IGN);
            }
            umask(launch.umask_value);
            // A signal whose default dumps core must not leave a core file in the folder.
            rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (launch.stderr_broken_pipe) {
            close(pipe_ends[0]);
            close(pipe_ends[1]);
        }
    }
    ~Child() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            wait();
        }
        std::fclose(out_);
        std::fclose(err_);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    void signal_it(int number) const { kill(pid_, number); }
    // The threads the program has now (0 once it has ended).
    std::size_t threads() const {
        std::error_code error;
        std::size_t count = 0;
        for (fs::directory_iterator it("/proc/" + std::to_string(pid_) + "/task", error), end;
             !error && it != end; it.increment(error)) {
            ++count;
        }
        return count;
    }

    // Waits for the end; the exit status, or 128 + the signal that ended it.
    int wait() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        waited_ = true;
        if (WIFSIGNALED(status)) {
            signal_ = WTERMSIG(status);
            return 128 + signal_;
        }
        return WEXITSTATUS(status);
    }
    int ending_signal() const { return signal_; }

    std::string err() const { return read_all(err_); }
    std::string out() const { return read_all(out_); }

private:
    static std::string read_all(std::FILE *stream) {
        std::string text;
        std::rewind(stream);
        for (int c; (c = std::getc(stream)) != EOF;) {
            text += static_cast<char>(c);
        }
        return text;
    }

    std::FILE *out_;
    std::FILE *err_;
    pid_t pid_ = -1;
    bool waited_ = false;
    int signal_ = 0;
};

class OutputSafety : public testing::Test {
protected:
    void SetUp() override {
        write_sound(path("m.wav"), tone(4000, 37.0));
        write_sound(path("c.wav"), tone(700, 91.0));
    }

    std::string path(const std::string &name) const { return dir_.file(name); }
    const fs::path &dir() const { return dir_.path(); }

    struct Result {
        int status;
        std::string out;
        std::string err;
    };

    Result cli(const std::vector<std::string> &args, const Launch &launch = {}) const {
        Child child(args, dir_.path(), launch);
        const int status = child.wait();
        return {status, child.out(), child.err()};
    }

    // The bytes that a plain run writes for these arguments (the last one the output's name).
    std::vector<std::uint8_t> reference(std::vector<std::string> args) const {
        const std::string name = args.back();
        args.back() = path("reference-" + std::to_string(counter_++) + ".wav");
        EXPECT_EQ(cli(args).status, 0);
        std::vector<std::uint8_t> bytes = read_bytes(args.back());
        fs::remove(args.back());
        return bytes;
    }

    // Noise at 44100 Hz run with one-sample steps: a minute gives millions of windows, far more
    // than run before a signal is sent once the temporary output has grown.
    void write_long_modulator(int seconds = 60) const {
        ASSERT_EQ(run_command("cd '" + dir_.path().string() +
                              "' && sox -R -r 44100 -n -b 16 -c 1 long.wav synth " +
                              std::to_string(seconds) + " whitenoise gain -3"),
                  0);
    }

    // Waits until a hidden file beside the output has bytes: the run is under way.
    void wait_for_temporary(const fs::path &folder, const std::string &output_name) const {
        const auto started = Clock::now();
        for (;;) {
            std::error_code error;
            for (const auto &entry : fs::directory_iterator(folder, error)) {
                if (entry.path().filename().string().starts_with("." + output_name + ".") &&
                    entry.file_size(error) > 0) {
                    return;
                }
            }
            ASSERT_LT(Clock::now() - started, std::chrono::seconds(60)) << "the run wrote nothing";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    TempDir dir_;
    mutable int counter_ = 0;
};

const std::vector<std::string> LONG_RUN = {"--window-ms=1", "--overlap=99", "long.wav", "c.wav"};

// ---- Refusals at open: the old output survives --------------------------------------------------

// An AIFF file of 16-bit mono samples with the given extended rate bytes.
void write_aiff_rate(const std::string &path, const std::vector<std::uint8_t> &rate) {
    Bytes comm;
    comm.be16(1).be32(100).be16(16).raw(rate);
    Bytes bytes;
    bytes.id("FORM").be32(4 + 8 + 18 + 8 + 8 + 200).id("AIFF");
    bytes.id("COMM").be32(18).raw(comm.data);
    bytes.id("SSND").be32(8 + 200).be32(0).be32(0).fill(200, 1);
    write_bytes(path, bytes.data);
}

struct RefusalCase {
    const char *name;
    std::function<void(const fs::path &)> setup;
    std::vector<std::string> args; // the output comes last, added by the test
    const char *message;           // after "sorvenda-cli: "
};

void PrintTo(const RefusalCase &c, std::ostream *out) {
    *out << c.name;
}

// The classic reader's refusals (--no-convert: otherwise libsndfile reads these widths; a rate
// below 1 Hz is refused either way).
const RefusalCase REFUSAL_CASES[] = {
    {"TwentyFourBitAiffModulator",
     [](const fs::path &d) {
         run_command("cd '" + d.string() +
                     "' && sox -r 8000 -n -b 24 -c 1 deep.aiff synth 0.5 sine 440");
     },
     {"--no-convert", "deep.aiff", "c.wav"},
     "modulator deep.aiff: wave_read: only 8-bit and 16-bit audio supported"},
    {"TwentyFourBitAiffCarrier",
     [](const fs::path &d) {
         run_command("cd '" + d.string() +
                     "' && sox -r 8000 -n -b 24 -c 1 deep.aiff synth 0.5 sine 440");
     },
     {"--no-convert", "m.wav", "deep.aiff"},
     "carrier deep.aiff: wave_read: only 8-bit and 16-bit audio supported"},
    {"ThirtyTwoBitWaveModulator",
     [](const fs::path &d) {
         write_pcm_wave((d / "wide.wav").string(), 8000, 32, 1,
                        std::vector<std::int32_t>(4000, 100000));
     },
     {"--no-convert", "wide.wav", "c.wav"},
     "modulator wide.wav: wave_read: only 8-bit and 16-bit audio supported"},
    {"WaveRateZeroCarrier",
     [](const fs::path &d) {
         write_pcm_wave((d / "zero.wav").string(), 0, 16, 1, std::vector<std::int32_t>(400, 100));
     },
     {"m.wav", "zero.wav"},
     "carrier zero.wav: riff_open: bad format: sample rate out of range"},
    {"AiffRateZeroModulator",
     [](const fs::path &d) {
         write_aiff_rate((d / "zero.aiff").string(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
     },
     {"zero.aiff", "c.wav"},
     "modulator zero.aiff: aiff_open: bad format: sample rate out of range"},
    {"AiffRateHalfHertzModulator",
     [](const fs::path &d) {
         // 0.5: exponent 16382, mantissa 1.0.
         write_aiff_rate((d / "half.aiff").string(), {0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0});
     },
     {"half.aiff", "c.wav"},
     "modulator half.aiff: aiff_open: bad format: sample rate out of range"},
    {"AiffRateDenormalCarrier",
     [](const fs::path &d) {
         write_aiff_rate((d / "tiny.aiff").string(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
     },
     {"m.wav", "tiny.aiff"},
     "carrier tiny.aiff: aiff_open: bad format: sample rate out of range"},
    {"WindowLongerThanTheEngineRuns",
     [](const fs::path &d) {
         write_sound((d / "fast.wav").string(), tone(100, 37.0), WAVE_FORMAT_RIFF, 2147483647);
     },
     {"--window-ms=10000", "fast.wav", "c.wav"},
     "vocode_derive_sizes: a window of 10000 ms at 2147483647 Hz exceeds 1073741824 samples"},
};

class OutputRefusal : public OutputSafety, public testing::WithParamInterface<RefusalCase> {};

// Through its own name and through a link, the old output keeps its bytes and mode, the link
// stays a link, and nothing else appears.
TEST_P(OutputRefusal, KeepsTheOldOutputAndLeavesNothing) {
    const RefusalCase &c = GetParam();
    if (!have_program("sox")) {
        GTEST_SKIP() << "sox is not installed";
    }
    c.setup(dir());
    write_bytes(path("o.wav"), {'o', 'l', 'd'});
    fs::permissions(path("o.wav"), fs::perms(0640));
    fs::create_symlink("o.wav", path("link.wav"));
    const auto before = listing(dir());
    for (const char *output : {"o.wav", "link.wav"}) {
        std::vector<std::string> args = c.args;
        args.push_back(output);
        const Result run = cli(args);
        EXPECT_EQ(run.status, 1) << output;
        EXPECT_EQ(run.err, std::string("sorvenda-cli: ") + c.message + "\n") << output;
        EXPECT_EQ(listing(dir()), before) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputRefusal, testing::ValuesIn(REFUSAL_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- A complete run: what replaces what ---------------------------------------------------------

struct ReplaceCase {
    const char *name;
    std::function<void(const fs::path &)> setup;
    const char *output;  // the name given on the command line
    const char *written; // the file that must hold the output afterwards
    mode_t umask_value;
    int mode;                        // the mode bits the written file must have
    std::vector<std::string> others; // every other name in the folder afterwards
};

void PrintTo(const ReplaceCase &c, std::ostream *out) {
    *out << c.name;
}

void old_file(const fs::path &path, int mode) {
    write_bytes(path.string(), {'o', 'l', 'd'});
    fs::permissions(path, fs::perms(mode));
}

const std::string LONGEST_NAME = std::string(251, 'n') + ".wav";

const ReplaceCase REPLACE_CASES[] = {
    {"NewFileTakesTheUmask", [](const fs::path &) {}, "o.wav", "o.wav", 022, 0644, {}},
    {"NewFileUnderAStrictUmask", [](const fs::path &) {}, "o.wav", "o.wav", 077, 0600, {}},
    {"NewFileUnderNoUmask", [](const fs::path &) {}, "o.wav", "o.wav", 0, 0666, {}},
    {"ReplacedFileKeepsItsMode",
     [](const fs::path &d) { old_file(d / "o.wav", 0640); },
     "o.wav",
     "o.wav",
     022,
     0640,
     {}},
    {"ReplacedFileKeepsAnUnusualMode",
     [](const fs::path &d) { old_file(d / "o.wav", 0602); },
     "o.wav",
     "o.wav",
     077,
     0602,
     {}},
    // The set-ID and sticky bits are mode bits too: a change of owner would clear them, so they
    // are set last.
    {"ReplacedFileKeepsItsSetGroupIdBit",
     [](const fs::path &d) { old_file(d / "o.wav", 02640); },
     "o.wav",
     "o.wav",
     022,
     02640,
     {}},
    {"ReplacedFileKeepsItsSetUserIdBit",
     [](const fs::path &d) { old_file(d / "o.wav", 04750); },
     "o.wav",
     "o.wav",
     022,
     04750,
     {}},
    {"ReplacedFileKeepsItsStickyBit",
     [](const fs::path &d) { old_file(d / "o.wav", 01644); },
     "o.wav",
     "o.wav",
     022,
     01644,
     {}},
    {"LinkedTargetIsReplaced",
     [](const fs::path &d) {
         old_file(d / "target.wav", 0604);
         fs::create_symlink("target.wav", d / "link.wav");
     },
     "link.wav",
     "target.wav",
     022,
     0604,
     {"link.wav"}},
    {"LinkChainToASubfolder",
     [](const fs::path &d) {
         fs::create_directory(d / "sub");
         old_file(d / "sub/target.wav", 0644);
         fs::create_symlink("sub/middle.wav", d / "link.wav");
         fs::create_symlink("target.wav", d / "sub/middle.wav");
     },
     "link.wav",
     "sub/target.wav",
     022,
     0644,
     {"link.wav", "sub", "sub/middle.wav"}},
    // The temporary name stays within the 255 bytes a name may have.
    {"LongestName",
     [](const fs::path &d) { old_file(d / LONGEST_NAME, 0644); },
     LONGEST_NAME.c_str(),
     LONGEST_NAME.c_str(),
     022,
     0644,
     {}},
    {"DanglingLinkCreatesItsTarget",
     [](const fs::path &d) { fs::create_symlink("new.wav", d / "link.wav"); },
     "link.wav",
     "new.wav",
     022,
     0644,
     {"link.wav"}},
};

class OutputReplace : public OutputSafety, public testing::WithParamInterface<ReplaceCase> {};

TEST_P(OutputReplace, PutsTheCompleteOutputInPlace) {
    const ReplaceCase &c = GetParam();
    const std::vector<std::uint8_t> expected = reference({"m.wav", "c.wav", "o.wav"});
    c.setup(dir());
    Launch launch;
    launch.umask_value = c.umask_value;
    const Result run = cli({"--quiet", "m.wav", "c.wav", c.output}, launch);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_bytes(path(c.written)), expected);
    EXPECT_EQ(static_cast<int>(fs::status(path(c.written)).permissions()), c.mode);
    std::vector<std::string> names;
    for (const auto &entry : fs::recursive_directory_iterator(dir())) {
        names.push_back(entry.path().lexically_relative(dir()).string());
    }
    std::vector<std::string> wanted = {"c.wav", "m.wav", c.written};
    wanted.insert(wanted.end(), c.others.begin(), c.others.end());
    std::sort(names.begin(), names.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(names, wanted);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputReplace, testing::ValuesIn(REPLACE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// A character device is written directly, as before: no file appears beside it.
TEST_F(OutputSafety, DeviceIsWrittenDirectly) {
    fs::create_symlink("/dev/null", path("null.wav"));
    const auto before = listing(dir());
    const Result run = cli({"--quiet", "m.wav", "c.wav", "null.wav"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(listing(dir()), before);
}

// Standard output redirected to a file is the caller's open file: written directly, as a
// device, whatever the name behind the descriptor (here an unlinked temporary file).
TEST_F(OutputSafety, StandardOutputIsWrittenDirectly) {
    const std::vector<std::uint8_t> expected = reference({"m.wav", "c.wav", "o.wav"});
    for (const char *output : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        const auto before = listing(dir());
        const Result run = cli({"--quiet", "m.wav", "c.wav", output});
        EXPECT_EQ(run.status, 0) << output << ": " << run.err;
        EXPECT_EQ(std::vector<std::uint8_t>(run.out.begin(), run.out.end()), expected) << output;
        EXPECT_EQ(listing(dir()), before) << output;
    }
}

// The output length promised by --help: at least the modulator's, at most one window more.
TEST_F(OutputSafety, OutputLengthIsTheModulatorsRoundedUpToWindows) {
    HookGuard guard;
    // 8000 Hz at the defaults: N = 512.
    for (std::uint32_t length : {1u, 255u, 511u, 512u, 513u, 767u, 768u, 4000u}) {
        write_sound(path("m.wav"), tone(length, 37.0));
        ASSERT_EQ(cli({"--quiet", "m.wav", "c.wav", "o.wav"}).status, 0);
        WaveInfo info{};
        WavePtr output(wave_open(path("o.wav").c_str(), info));
        EXPECT_GE(static_cast<std::uint32_t>(info.length), length);
        EXPECT_LE(static_cast<std::uint32_t>(info.length), length + 512) << length;
    }
}

// ---- The order of the system calls ------------------------------------------------------------

// One system call of a trace by strace -y, which names the file behind each descriptor.
struct Call {
    std::string name;   // "write", "fsync", "rename", ...
    int descriptor;     // the first descriptor argument; -1 for none
    std::string file;   // the file behind it
    std::string result; // after " = "
    std::string line;
};

std::vector<Call> traced_calls(const std::string &trace) {
    std::vector<Call> calls;
    std::size_t start = 0;
    for (std::size_t end; (end = trace.find('\n', start)) != std::string::npos; start = end + 1) {
        Call call;
        call.line = trace.substr(start, end - start);
        std::size_t at = call.line.find_first_not_of("0123456789 ");
        const std::size_t open = call.line.find('(', at);
        if (at == std::string::npos || open == std::string::npos) {
            continue;
        }
        call.name = call.line.substr(at, open - at);
        // "write(5</dir/.o.wav.Ab12Cd>, ...": a number right after the parenthesis and its file.
        call.descriptor = -1;
        std::size_t digits = open + 1;
        while (digits < call.line.size() &&
               std::isdigit(static_cast<unsigned char>(call.line[digits]))) {
            ++digits;
        }
        if (digits > open + 1 && digits < call.line.size() && call.line[digits] == '<') {
            call.descriptor = std::stoi(call.line.substr(open + 1, digits - open - 1));
            call.file = call.line.substr(digits + 1, call.line.find('>', digits) - digits - 1);
        }
        const std::size_t equals = call.line.rfind(" = ");
        if (equals != std::string::npos) {
            call.result = call.line.substr(equals + 3);
        }
        calls.push_back(call);
    }
    return calls;
}

class OutputCalls : public OutputSafety, public testing::WithParamInterface<const char *> {};

// The output's bytes are all written and the file written closed before its data is flushed to
// disk, the data is on disk before the name points at it, and the folder is flushed after the
// rename, so that neither a failed last write nor a crash costs the old output.
TEST_P(OutputCalls, WriteCloseFlushRenameFlushTheFolder) {
    if (!have_program("strace")) {
        GTEST_SKIP() << "strace is not installed";
    }
    const std::string output = GetParam();
    old_file(dir() / output, 0644);
    const std::string trace = path("trace");
#ifdef SORVENDA_SANITIZED
    // The leak checker cannot work under a tracer and would fail the run.
    const std::string tracer = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace";
#else
    const std::string tracer = "strace";
#endif
    ASSERT_EQ(run_command("cd '" + dir().string() + "' && " + tracer +
                          " -f -y -qq -o trace -e "
                          "trace=openat,close,fsync,fdatasync,rename,renameat,renameat2,write,"
                          "pwrite64,writev " +
                          CLI_PATH + " --quiet --threads=1 m.wav c.wav " + output),
              0);
    const std::vector<std::uint8_t> bytes = read_bytes(trace);
    const std::vector<Call> calls = traced_calls(std::string(bytes.begin(), bytes.end()));
    fs::remove(trace);

    // The hidden file beside the output, made with O_EXCL.
    std::string temporary;
    for (const Call &call : calls) {
        if (call.name == "openat" && call.line.find("O_EXCL") != std::string::npos) {
            temporary = call.result.substr(call.result.find('<') + 1);
            temporary.pop_back();
            break;
        }
    }
    ASSERT_FALSE(temporary.empty()) << "no temporary file was made";
    const std::string folder = fs::canonical(dir()).string();
    std::size_t last_write = 0;
    int writer = -1;
    std::size_t renamed = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call &call = calls[i];
        if ((call.name == "write" || call.name == "pwrite64" || call.name == "writev") &&
            call.file == temporary) {
            last_write = i;
            writer = call.descriptor;
        }
        if (call.name.starts_with("rename") &&
            call.line.find(fs::path(temporary).filename().string()) != std::string::npos) {
            renamed = i;
        }
    }
    ASSERT_GE(writer, 0) << "nothing was written to " << temporary;
    ASSERT_LT(renamed, calls.size()) << "the output was never renamed into place";
    auto first_after = [&](std::size_t from, auto &&wanted) {
        for (std::size_t i = from + 1; i < calls.size(); ++i) {
            if (wanted(calls[i])) {
                return i;
            }
        }
        return calls.size();
    };
    const std::size_t closed = first_after(last_write, [&](const Call &call) {
        return call.name == "close" && call.descriptor == writer;
    });
    const std::size_t flushed = first_after(last_write, [&](const Call &call) {
        return (call.name == "fsync" || call.name == "fdatasync") && call.file == temporary;
    });
    const std::size_t folder_flushed = first_after(
        renamed, [&](const Call &call) { return call.name == "fsync" && call.file == folder; });
    EXPECT_LT(closed, flushed) << "flushed before the written file was closed";
    EXPECT_LT(flushed, renamed) << "renamed before the data was on disk";
    EXPECT_LT(folder_flushed, calls.size()) << "the folder was not flushed after the rename";
    // Nothing reaches the file once it has its final name.
    const std::string final_path = folder + "/" + output;
    const std::size_t late_write = first_after(renamed, [&](const Call &call) {
        return call.name.starts_with("write") && call.file == final_path;
    });
    EXPECT_EQ(late_write, calls.size()) << calls[late_write].line;
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputCalls,
                         testing::Values("o.wav", "o.aiff", "o.flac", "o.mp3"),
                         [](const auto &info) {
                             std::string name = info.param;
                             return name.substr(name.find('.') + 1);
                         });

// ---- Signals
// -------------------------------------------------------------------------------------

struct SignalCase {
    const char *name;
    int number;
};

void PrintTo(const SignalCase &c, std::ostream *out) {
    *out << c.name;
}

// Every signal whose default action ends a process, worked out here from the few that do not:
// a signal missing from the program's own list fails its row. SIGKILL cannot be caught, SIGINT
// means "stop at the next window" and SIGPIPE is ignored by the tool (each tested apart).
std::vector<SignalCase> ending_signals() {
    static std::vector<std::string> names;
    std::vector<int> numbers;
    for (int number = 1; number <= SIGRTMAX; ++number) {
        switch (number) {
        case SIGKILL:
        case SIGINT:
        case SIGPIPE:
        // The default ignores these or stops or continues the process.
        case SIGCHLD:
        case SIGCONT:
        case SIGSTOP:
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU:
        case SIGURG:
        case SIGWINCH:
#ifdef SORVENDA_SANITIZED
        // The sanitizer's runtime handles these before main, to report a fault: they stay its.
        case SIGSEGV:
        case SIGBUS:
        case SIGFPE:
#endif
            continue;
        default:
            // The C library keeps the real-time signals below SIGRTMIN for its threads.
            if (number > 31 && number < SIGRTMIN) {
                continue;
            }
            numbers.push_back(number);
        }
    }
    names.reserve(numbers.size());
    std::vector<SignalCase> cases;
    for (int number : numbers) {
        const char *abbreviation = sigabbrev_np(number);
        names.push_back(abbreviation != nullptr ? abbreviation
                                                : "RTMIN" + std::to_string(number - SIGRTMIN));
        cases.push_back({names.back().c_str(), number});
    }
    return cases;
}

class OutputSignal : public OutputSafety, public testing::WithParamInterface<SignalCase> {};

// Mid-run, the signal discards the run: the process ends by it, the old output is as it was and
// the temporary file is gone.
TEST_P(OutputSignal, MidRunDiscardsTheRun) {
    if (!have_program("sox")) {
        GTEST_SKIP() << "sox is not installed";
    }
    write_long_modulator();
    old_file(dir() / "o.wav", 0640);
    const auto before = listing(dir());
    std::vector<std::string> args = LONG_RUN;
    args.push_back("o.wav");
    Child child(args, dir(), {});
    wait_for_temporary(dir(), "o.wav");
    child.signal_it(GetParam().number);
    EXPECT_EQ(child.wait(), 128 + GetParam().number);
    EXPECT_EQ(child.ending_signal(), GetParam().number);
    EXPECT_EQ(listing(dir()), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, OutputSignal, testing::ValuesIn(ending_signals()),
                         [](const auto &info) { return std::string(info.param.name); });

const SignalCase DISCARDING_SIGNALS[] = {{"Term", SIGTERM}, {"Hangup", SIGHUP}};

class OutputSignalReadingAhead : public OutputSafety,
                                 public testing::WithParamInterface<SignalCase> {};

// A FLAC modulator on four threads is read ahead on a thread of its own: the signal that ends the
// run while that thread decodes discards the run all the same.
TEST_P(OutputSignalReadingAhead, MidRunDiscardsTheRun) {
    if (!have_program("sox")) {
        GTEST_SKIP() << "sox is not installed";
    }
    write_long_modulator();
    ASSERT_EQ(run_command("cd '" + dir().string() + "' && sox long.wav long.flac && rm long.wav"),
              0);
    old_file(dir() / "o.wav", 0640);
    const auto before = listing(dir());
    Child child({"--threads=4", "--window-ms=1", "--overlap=99", "long.flac", "c.wav", "o.wav"},
                dir(), {});
    wait_for_temporary(dir(), "o.wav");
    child.signal_it(GetParam().number);
    EXPECT_EQ(child.wait(), 128 + GetParam().number);
    EXPECT_EQ(child.ending_signal(), GetParam().number);
    EXPECT_EQ(listing(dir()), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, OutputSignalReadingAhead, testing::ValuesIn(DISCARDING_SIGNALS),
                         [](const auto &info) { return std::string(info.param.name); });

// A RIFF size of 0xFFFFFFFF over four gigabytes of empty chunks (a sparse file): the header walk
// takes many seconds.
void write_long_walk(const fs::path &path) {
    write_bytes(path.string(), Bytes().id("RIFF").le32(0xFFFFFFFF).id("WAVE").data);
    fs::resize_file(path, std::uintmax_t{1} << 32);
}

const SignalCase WALK_SIGNALS[] = {{"Interrupt", SIGINT}, {"Term", SIGTERM}, {"Hangup", SIGHUP}};

class OutputSignalDuringTheWalk : public OutputSafety,
                                  public testing::WithParamInterface<SignalCase> {};

// Before the first window, Ctrl-C too ends the run at once by the signal (status 130 in a
// shell), and nothing is created.
TEST_P(OutputSignalDuringTheWalk, EndsAtOnceAndCreatesNothing) {
    for (const char *input : {"modulator", "carrier"}) {
        write_long_walk(dir() / "walk.wav");
        old_file(dir() / "o.wav", 0640);
        const auto before = listing(dir());
        const bool modulator = std::strcmp(input, "modulator") == 0;
        Child child({modulator ? "walk.wav" : "m.wav", modulator ? "c.wav" : "walk.wav", "o.wav"},
                    dir(), {});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto sent = Clock::now();
        child.signal_it(GetParam().number);
        EXPECT_EQ(child.wait(), 128 + GetParam().number) << input;
        // The walk alone takes far longer than this.
        EXPECT_LT(Clock::now() - sent, std::chrono::seconds(5)) << input;
        EXPECT_EQ(child.err(), "") << input;
        EXPECT_EQ(listing(dir()), before) << input;
        fs::remove(dir() / "walk.wav");
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, OutputSignalDuringTheWalk, testing::ValuesIn(WALK_SIGNALS),
                         [](const auto &info) { return std::string(info.param.name); });

const SignalCase IGNORED_SIGNALS[] = {{"Interrupt", SIGINT}, {"Hangup", SIGHUP}, {"Term", SIGTERM}};

class OutputSignalIgnored : public OutputSafety, public testing::WithParamInterface<SignalCase> {};

// A signal ignored when the tool starts (nohup, a background job) stays ignored: the run ends
// normally with its complete output.
TEST_P(OutputSignalIgnored, StaysIgnored) {
    if (!have_program("sox")) {
        GTEST_SKIP() << "sox is not installed";
    }
    // Shorter, since the run goes to its end.
    write_long_modulator(10);
    std::vector<std::string> args = LONG_RUN;
    args.insert(args.begin(), "--quiet");
    args.push_back("o.wav");
    Launch launch;
    launch.ignored = {GetParam().number};
    Child child(args, dir(), launch);
    wait_for_temporary(dir(), "o.wav");
    child.signal_it(GetParam().number);
    EXPECT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(child.err(), "");
    HookGuard guard;
    WaveInfo info{};
    WavePtr output(wave_open(path("o.wav").c_str(), info));
    EXPECT_GE(info.length, 10 * 44100);
    EXPECT_EQ(fs::file_size(path("o.wav")), 44u + 2u * static_cast<std::uint32_t>(info.length));
}

INSTANTIATE_TEST_SUITE_P(Signals, OutputSignalIgnored, testing::ValuesIn(IGNORED_SIGNALS),
                         [](const auto &info) { return std::string(info.param.name); });

// The output's folder removed mid-run: the output cannot be put in place, which is reported.
TEST_F(OutputSafety, FolderRemovedMidRunIsReported) {
    if (!have_program("sox")) {
        GTEST_SKIP() << "sox is not installed";
    }
    write_long_modulator();
    fs::create_directory(dir() / "sub");
    std::vector<std::string> args = LONG_RUN;
    args.insert(args.begin(), "--quiet");
    args.push_back("sub/o.wav");
    Child child(args, dir(), {});
    wait_for_temporary(dir() / "sub", "o.wav");
    fs::remove_all(dir() / "sub");
    EXPECT_EQ(child.wait(), 1);
    EXPECT_EQ(child.err(),
              "sorvenda-cli: vocode_run sub/o.wav: cannot save the output: No such file or "
              "directory\n");
    EXPECT_FALSE(fs::exists(dir() / "sub"));
}

// Two runs writing one output: it ends up as one run's complete output, never a mix.
TEST_F(OutputSafety, ConcurrentRunsLeaveOneRunsOutput) {
    write_sound(path("m.wav"), tone(80000, 37.0));
    write_sound(path("c2.wav"), tone(900, 13.0));
    const std::vector<std::uint8_t> first = reference({"m.wav", "c.wav", "o.wav"});
    const std::vector<std::uint8_t> second = reference({"m.wav", "c2.wav", "o.wav"});
    ASSERT_NE(first, second);
    for (int round = 0; round < 5; ++round) {
        Child a({"--quiet", "m.wav", "c.wav", "o.wav"}, dir(), {});
        Child b({"--quiet", "m.wav", "c2.wav", "o.wav"}, dir(), {});
        EXPECT_EQ(a.wait(), 0) << a.err();
        EXPECT_EQ(b.wait(), 0) << b.err();
        const std::vector<std::uint8_t> output = read_bytes(path("o.wav"));
        EXPECT_TRUE(output == first || output == second) << "round " << round;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 4);
    }
}

// ---- Threads ------------------------------------------------------------------------------------

class CliThreads : public OutputSafety, public testing::WithParamInterface<int> {};

// --threads=N computes on N threads, the caller's included: never one more. Counted from
// outside while the run is under way, the most seen over half a second.
TEST_P(CliThreads, ComputeOnAsManyAsAsked) {
    if (!have_program("sox")) {
        GTEST_SKIP() << "sox is not installed";
    }
    write_long_modulator();
    const int asked = GetParam();
    std::vector<std::string> args = LONG_RUN;
    args.insert(args.begin(), {"--quiet", "--threads=" + std::to_string(asked)});
    args.push_back("o.wav");
    Child child(args, dir(), {});
    wait_for_temporary(dir(), "o.wav");
    std::size_t most = 0;
    for (const auto started = Clock::now();
         Clock::now() - started < std::chrono::milliseconds(500);) {
        most = std::max(most, child.threads());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    child.signal_it(SIGTERM);
    child.wait();
    EXPECT_EQ(most, static_cast<std::size_t>(asked));
}

INSTANTIATE_TEST_SUITE_P(Counts, CliThreads, testing::Values(1, 2, 3, 8));

// ---- Standard streams
// ----------------------------------------------------------------------------

struct StreamsCase {
    const char *name;
    Launch launch;
    const char *carrier; // a classic file, or one that libsndfile opens through a descriptor
};

void PrintTo(const StreamsCase &c, std::ostream *out) {
    *out << c.name;
}

const std::string FLAC_CARRIER =
    std::string(SORVENDA_SOURCE_DIR) + "/tests/fixtures/convert/sox_16_stereo.flac";

const StreamsCase STREAMS_CASES[] = {
    {"AllThreeClosed", {{0, 1, 2}, {}, 022, false}, "c.wav"},
    {"ErrorClosed", {{2}, {}, 022, false}, "c.wav"},
    {"OutputAndErrorClosed", {{1, 2}, {}, 022, false}, "c.wav"},
    {"InputClosed", {{0}, {}, 022, false}, "c.wav"},
    {"ErrorAPipeNobodyReads", {{}, {}, 022, true}, "c.wav"},
    // A converted carrier takes a closed descriptor's number if nothing fills it first.
    {"AllThreeClosedFlacCarrier", {{0, 1, 2}, {}, 022, false}, FLAC_CARRIER.c_str()},
    {"ErrorClosedFlacCarrier", {{2}, {}, 022, false}, FLAC_CARRIER.c_str()},
    {"OutputAndErrorClosedFlacCarrier", {{1, 2}, {}, 022, false}, FLAC_CARRIER.c_str()},
    {"InputClosedFlacCarrier", {{0}, {}, 022, false}, FLAC_CARRIER.c_str()},
};

class OutputStreams : public OutputSafety, public testing::WithParamInterface<StreamsCase> {};

// The notice of lowered bands (N = 8 at 8000 Hz and 1 ms) goes nowhere, never into the output,
// and never ends the run; no input is read through a descriptor that something else redirects.
TEST_P(OutputStreams, NeverCostTheOutput) {
    const std::vector<std::string> args = {"--window-ms=1", "m.wav", GetParam().carrier, "o.wav"};
    const std::vector<std::uint8_t> expected = reference(args);
    Child child(args, dir(), GetParam().launch);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(read_bytes(path("o.wav")), expected);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputStreams, testing::ValuesIn(STREAMS_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

struct ClosedNameCase {
    const char *name;
    int closed;                    // the descriptor closed before the program starts
    std::vector<std::string> args; // the files, one of them naming that descriptor
    const char *named;             // that name as the message gives it
};

void PrintTo(const ClosedNameCase &c, std::ostream *out) {
    *out << c.name;
}

const ClosedNameCase CLOSED_NAME_CASES[] = {
    {"OutputDash", 1, {"m.wav", "c.wav", "-"}, "/dev/stdout"},
    {"OutputDevStdout", 1, {"m.wav", "c.wav", "/dev/stdout"}, "/dev/stdout"},
    {"OutputEncodedToDevFd", 1, {"--type=flac", "m.wav", "c.wav", "/dev/fd/1"}, "/dev/fd/1"},
    {"OutputProcSelfFd", 1, {"m.wav", "c.wav", "/proc/self/fd/1"}, "/proc/self/fd/1"},
    {"ModulatorDash", 0, {"-", "c.wav", "o.wav"}, "/dev/stdin"},
    {"CarrierDevStdin", 0, {"m.wav", "/dev/stdin", "o.wav"}, "/dev/stdin"},
};

class OutputClosedStreamNamed : public OutputSafety,
                                public testing::WithParamInterface<ClosedNameCase> {};

// A standard stream closed at the start stands in for /dev/null from then on; a file named by it
// is refused, never read as an empty input or written to nowhere with a report of success.
TEST_P(OutputClosedStreamNamed, IsRefused) {
    const ClosedNameCase &c = GetParam();
    const auto before = listing(dir());
    Launch launch;
    launch.closed = {c.closed};
    const Result run = cli(c.args, launch);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("sorvenda-cli: fopen ") + c.named + ": Bad file descriptor\n");
    EXPECT_EQ(listing(dir()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputClosedStreamNamed, testing::ValuesIn(CLOSED_NAME_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Headers ------------------------------------------------------------------------------------

// An AIFF modulator whose frame count claims more than its sound data chunk holds, an
// annotation following: the text is never played, and the output is that of the honest file.
TEST_F(OutputSafety, AiffFramesBeyondTheSoundDataAreNotSamples) {
    const std::vector<std::int16_t> samples = tone(1000, 37.0);
    Bytes data;
    for (std::int16_t sample : samples) {
        data.be16(static_cast<std::uint16_t>(sample));
    }
    const std::string text(3000, 'A');
    auto aiff = [&](std::uint32_t frames, bool annotated) {
        Bytes bytes;
        const std::uint32_t anno = annotated ? 8 + static_cast<std::uint32_t>(text.size()) : 0;
        bytes.id("FORM").be32(4 + 26 + 16 + 2000 + anno).id("AIFF");
        bytes.id("COMM").be32(18).be16(1).be32(frames).be16(16);
        bytes.raw({0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0}); // 8000 Hz
        bytes.id("SSND").be32(8 + 2000).be32(0).be32(0).raw(data.data);
        if (annotated) {
            bytes.id("ANNO").be32(static_cast<std::uint32_t>(text.size()));
            bytes.raw(std::vector<std::uint8_t>(text.begin(), text.end()));
        }
        return bytes.data;
    };
    write_bytes(path("honest.aiff"), aiff(1000, false));
    write_bytes(path("claims.aiff"), aiff(2500, true));
    ASSERT_EQ(cli({"--quiet", "honest.aiff", "c.wav", "honest-out.aiff"}).status, 0);
    const Result run = cli({"claims.aiff", "c.wav", "claims-out.aiff"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_bytes(path("claims-out.aiff")), read_bytes(path("honest-out.aiff")));
    EXPECT_NE(run.err.find(": 1024 samples (0.13 s), AIFF, 8000 Hz"), std::string::npos) << run.err;
}

// A RIFF WAVE modulator whose data size claims the ID3 tag appended after its RIFF form: the tag
// is never played, and the output is that of the honest file.
TEST_F(OutputSafety, WaveDataBeyondTheFormIsNotPlayed) {
    Bytes data;
    for (std::int16_t sample : tone(1000, 37.0)) {
        data.le16(static_cast<std::uint16_t>(sample));
    }
    const std::string tag = "TAG" + std::string(1021, 'A');
    auto wave = [&](std::uint32_t claimed, bool tagged) {
        Bytes bytes;
        bytes.id("RIFF").le32(36 + 2000).id("WAVE");
        bytes.id("fmt ").le32(16).le16(1).le16(1).le32(8000).le32(16000).le16(2).le16(16);
        bytes.id("data").le32(claimed).raw(data.data);
        if (tagged) {
            bytes.raw(std::vector<std::uint8_t>(tag.begin(), tag.end()));
        }
        return bytes.data;
    };
    write_bytes(path("honest.wav"), wave(2000, false));
    write_bytes(path("claims.wav"), wave(2000 + static_cast<std::uint32_t>(tag.size()), true));
    ASSERT_EQ(cli({"--quiet", "honest.wav", "c.wav", "honest-out.wav"}).status, 0);
    const Result run = cli({"claims.wav", "c.wav", "claims-out.wav"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_bytes(path("claims-out.wav")), read_bytes(path("honest-out.wav")));
    EXPECT_NE(run.err.find(": 1024 samples (0.13 s), RIFF WAVE, 8000 Hz"), std::string::npos)
        << run.err;
}

// ---- Messages
// ------------------------------------------------------------------------------------

struct NameCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *err; // standard error exactly, or its start when it ends without a line feed
};

void PrintTo(const NameCase &c, std::ostream *out) {
    *out << c.name;
}

const NameCase NAME_CASES[] = {
    {"NewlineInTheOutput", {"m.wav", "c.wav", "o\nx.wav"}, 0, "sorvenda-cli: wrote o\\nx.wav: "},
    {"EscapeSequenceInTheOutput",
     {"m.wav", "c.wav", "\033[2J\033]0;owned\007.wav"},
     0,
     "sorvenda-cli: wrote \\033[2J\\033]0;owned\\007.wav: "},
    {"BackslashAndTabInTheOutput",
     {"m.wav", "c.wav", "a\\n\tb.wav"},
     0,
     "sorvenda-cli: wrote a\\\\n\\tb.wav: "},
    {"ControlCharacterInAMissingModulator",
     {"m\033[31m.wav", "c.wav", "o.wav"},
     1,
     "sorvenda-cli: fopen m\\033[31m.wav: No such file or directory\n"},
    {"NewlineInARefusedCarrier",
     {"--no-convert", "m.wav", "bad\ncarrier.wav", "o.wav"},
     1,
     "sorvenda-cli: carrier bad\\ncarrier.wav: riff_open: bad format: sample rate out of range\n"},
    {"C1ControlInAnOperand",
     {"m.wav", "c.wav", "o.wav",
      "x\xC2\x9B"
      "31m"},
     2,
     "sorvenda-cli: unexpected operand 'x\\302\\23331m' after OUTPUT; see 'sorvenda-cli --help'\n"},
    {"EscapeInAnOption",
     {"--wi\033ndow=3", "m.wav", "c.wav", "o.wav"},
     2,
     "sorvenda-cli: unknown option '--wi\\033ndow'; see 'sorvenda-cli --help'\n"},
};

class OutputMessages : public OutputSafety, public testing::WithParamInterface<NameCase> {};

TEST_P(OutputMessages, NameTheFileWithItsControlCharactersEscaped) {
    const NameCase &c = GetParam();
    write_pcm_wave(path("bad\ncarrier.wav"), 0, 16, 1, std::vector<std::int32_t>(400, 100));
    const Result run = cli(c.args);
    EXPECT_EQ(run.status, c.status);
    const std::string expected = c.err;
    if (expected.back() == '\n') {
        EXPECT_EQ(run.err, expected);
    } else {
        EXPECT_EQ(run.err.rfind(expected, 0), 0u) << run.err;
        // One line, nothing raw in it.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    EXPECT_EQ(run.err.find('\033'), std::string::npos);
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputMessages, testing::ValuesIn(NAME_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
