// Helpers shared by the unit tests: a throwing error hook, temporary directories, file bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What the test hook throws: the reported message, line feed included.
struct ReportedError : std::exception {
    std::string message;
    explicit ReportedError(std::string text) : message(std::move(text)) {}
    const char *what() const noexcept override { return message.c_str(); }
};

// The test ErrorHook: throws ReportedError with a copy of the message.
[[noreturn]] void throwing_hook(const char *message);

// Installs throwing_hook for its lifetime and restores the previous hook afterwards.
class HookGuard {
public:
    HookGuard();
    ~HookGuard();
    HookGuard(const HookGuard &) = delete;
    HookGuard &operator=(const HookGuard &) = delete;

private:
    void (*previous_)(const char *);
};

// Runs f with throwing_hook installed; returns the reported message, or "" when f returned
// without a report.
template <typename F> std::string reported_message(F &&f) {
    HookGuard guard;
    try {
        f();
    } catch (const ReportedError &error) {
        return error.message;
    }
    return "";
}

// A fresh directory, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    // The path of name inside the directory, as a string.
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::vector<std::uint8_t> read_bytes(const std::string &path);
void write_bytes(const std::string &path, const std::vector<std::uint8_t> &bytes);

// The inputs of a run: remembers their bytes when added and, when destroyed, expects each to hold
// exactly those bytes still (a path that named nothing, to name nothing still; other kinds of
// file are not remembered). Declare it after the TempDir that holds the files.
class UnchangedFiles {
public:
    UnchangedFiles() = default;
    ~UnchangedFiles();
    UnchangedFiles(const UnchangedFiles &) = delete;
    UnchangedFiles &operator=(const UnchangedFiles &) = delete;

    // Remembers path as it is now; adding it again remembers it anew.
    void add(const std::string &path);

private:
    std::map<std::string, std::optional<std::vector<std::uint8_t>>> files_;
};

// Writes a PCM RIFF WAVE file of the given rate, width (8, 16 or 24 bits) and channel count;
// samples are interleaved, at the file's width, and stored as the format stores them (8-bit
// samples offset by 128).
void write_pcm_wave(const std::string &path, std::uint32_t rate, int bits, int channels,
                    const std::vector<std::int32_t> &samples);

// Ends the test's process with a message, and so fails the test within seconds, when the code
// under test has not returned by then: a run that loops forever. One at a time (it uses
// alarm()); a child process that run_process starts has its own.
class Watchdog {
public:
    explicit Watchdog(unsigned seconds);
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;
};

// How long run_process lets a program run before it is ended by SIGALRM (the alarm survives
// exec): longer than any program a test runs should take, short enough to fail a loop quickly.
constexpr unsigned PROCESS_SECONDS = 20;

// Runs a shell command; returns its exit status (-1 when it could not run) and its standard
// output in out when given.
int run_command(const std::string &command, std::string *out = nullptr);

// What a program run by run_process did: its exit status (-1 when it did not exit normally), the
// signal that ended it (0 when none) and what it wrote to standard output and standard error.
struct ProcessResult {
    int status = -1;
    int signal = 0;
    std::string out;
    std::string err;
};

// Runs argv[0] (a path) with the arguments, without a shell, standard input from /dev/null, in
// directory when one is given, and waits for it; after PROCESS_SECONDS it is ended by SIGALRM.
ProcessResult run_process(const std::vector<std::string> &argv, const std::string &directory = "");

// True when the program is found on PATH. In CI (CI set in the environment) a missing program
// also fails the calling test, since scripts/deps.sh test installs every program a test runs.
bool have_program(const std::string &name);

// For a test that needs something of the machine (root, /dev/full, a tmpfs it may mount):
// returns present, and when it is false in CI also fails the calling test, since CI runs as
// root on a machine that has them all and a skip there would hide the test. The caller skips.
bool machine_has(bool present, const std::string &what);

// File contents built field by field, for hand-made sound files:
//   Bytes().id("RIFF").le32(36).id("WAVE")
struct Bytes {
    std::vector<std::uint8_t> data;

    Bytes &id(const char *four);
    Bytes &u8(std::uint32_t value);
    Bytes &be16(std::uint32_t value);
    Bytes &le16(std::uint32_t value);
    Bytes &be32(std::uint32_t value);
    Bytes &le32(std::uint32_t value);
    Bytes &raw(const std::vector<std::uint8_t> &bytes);
    Bytes &fill(std::size_t count, std::uint8_t value);
    std::size_t size() const { return data.size(); }
};

// A read-only stream over bytes whose reads fail with EIO once `good` bytes have been delivered
// (counted from where each read starts); seeks work. Close with std::fclose.
std::FILE *failing_stream(std::vector<std::uint8_t> bytes, std::size_t good);

// The number of open file descriptors of this process: what a leak of a stream would raise.
std::size_t open_descriptor_count();

// The number of threads of this process now (from /proc/self/task).
std::size_t process_thread_count();

// True once this process has at most count threads, waiting up to two seconds: a joined thread
// may still be listed for a moment after it ended.
bool threads_back_to(std::size_t count);
