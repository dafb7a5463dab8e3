/*
 * Supports the tests with process-wide switches that guards undo, and with files, streams and
 * child programs whose outcome can be checked exactly. The error hook and the alarm are global
 * state: each guard sets one when built and resets it when destroyed, so guards must end in
 * reverse order of their start. File snapshots go through the same byte reader at the start and
 * the end of a test. Programs run either through a shell, with output piped back, or by fork and
 * exec, with output collected in temporary files that are read once the child has ended.
 */
#include "test_support.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "error.h"

void throwing_hook(const char *message) {
    throw ReportedError(message);
}

// The old hook is saved in the initializer list, before the body overwrites it, so nested guards
// unwind to the hook that was there first.
HookGuard::HookGuard() : previous_(error_hook) {
    error_hook = throwing_hook;
}

HookGuard::~HookGuard() {
    error_hook = previous_;
}

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and the path
    // is taken only after it succeeds.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "sorvenda-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken its own rights to the directory away, which would stop the removal.
    // Adding the owner bits first makes the entries deletable, and the error_code overloads keep a
    // failure from throwing out of a destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened gives an empty vector, the same as an empty file, so callers that
// must tell them apart check for existence first.
std::vector<std::uint8_t> read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string &path, const std::vector<std::uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void write_pcm_wave(const std::string &path, std::uint32_t rate, int bits, int channels,
                    const std::vector<std::int32_t> &samples) {
    std::vector<std::uint8_t> bytes;
    auto le = [&bytes](std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    auto tag = [&bytes](const char *text) { bytes.insert(bytes.end(), text, text + 4); };
    // Rounds up to whole bytes: 8 bits take 1, 12 take 2 and 24 take 3.
    const std::uint32_t width = static_cast<std::uint32_t>(bits + 7) / 8;
    const std::uint32_t data_size = static_cast<std::uint32_t>(samples.size()) * width;
    const std::uint32_t block = width * static_cast<std::uint32_t>(channels);
    tag("RIFF");
    // 36 is 4 for the WAVE tag, 24 for the fmt chunk and 8 for the data chunk's header. Three
    // 8-bit samples give 36 + 3 + 1 = 40, while the data size itself stays 3, without the pad
    // byte.
    le(36 + data_size + (data_size & 1), 4); // RIFF length: WAVE, fmt and data chunks
    tag("WAVE");
    tag("fmt ");
    le(16, 4);                                   // fmt chunk length
    le(1, 2);                                    // PCM
    le(static_cast<std::uint32_t>(channels), 2); // channels
    le(rate, 4);                                 // sample rate
    le(rate * block, 4);                         // bytes per second
    le(block, 2);                                // block align
    le(static_cast<std::uint32_t>(bits), 2);     // bits per sample
    tag("data");
    le(data_size, 4);
    for (std::int32_t sample : samples) {
        // One-byte samples are stored unsigned, so -128 becomes 0 and 0 becomes 128. Wider ones
        // keep the low bytes of their two's complement: -2 at 16 bits is FE FF.
        le(static_cast<std::uint32_t>(width == 1 ? sample + 128 : sample), static_cast<int>(width));
    }
    if ((data_size & 1) != 0) {
        bytes.push_back(0); // pad byte of an odd-sized chunk
    }
    write_bytes(path, bytes);
}

UnchangedFiles::~UnchangedFiles() {
    for (const auto &[path, bytes] : files_) {
        std::error_code ignored;
        if (!bytes) {
            // symlink_status does not follow links, so even a dangling link created at the path
            // counts as something that appeared.
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path, ignored)))
                << path << " appeared";
        } else if (!std::filesystem::is_regular_file(path, ignored)) {
            ADD_FAILURE() << "input " << path << " is gone";
        } else {
            EXPECT_TRUE(read_bytes(path) == *bytes) << "input " << path << " changed";
        }
    }
}

// An empty optional records absence. A link to a regular file is remembered by its target's bytes;
// a directory or a dangling link adds no entry and leaves an earlier one as it was.
void UnchangedFiles::add(const std::string &path) {
    std::error_code ignored;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, ignored);
    if (!std::filesystem::exists(status)) {
        files_[path] = std::nullopt;
    } else if (std::filesystem::is_regular_file(path, ignored)) {
        files_[path] = read_bytes(path);
    }
}

namespace {

// Runs as a signal handler, so it uses only write and _exit, which are async-signal-safe. _exit
// skips destructors, so temporary directories stay behind.
void watchdog_fired(int) {
    static const char text[] = "watchdog: the test did not finish in time; it may loop forever\n";
    ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
    (void)ignored;
    _exit(1);
}

} // namespace

Watchdog::Watchdog(unsigned seconds) {
    // The handler goes in before the alarm starts; otherwise an early SIGALRM would end the
    // process without the message.
    std::signal(SIGALRM, watchdog_fired);
    alarm(seconds);
}

Watchdog::~Watchdog() {
    alarm(0);
}

int run_command(const std::string &command, std::string *out) {
    std::FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::array<char, 4096> chunk{};
    std::size_t got;
    // Reads to the end even when out is null, so that the command cannot block on a full pipe.
    // Text is appended to out, whose earlier content stays.
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        if (out != nullptr) {
            out->append(chunk.data(), got);
        }
    }
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

std::string read_stream(std::FILE *stream) {
    std::string text;
    // The child wrote through the same open file description, so the shared offset stands at the
    // end of its output until it is rewound.
    std::rewind(stream);
    std::array<char, 4096> chunk{};
    std::size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), stream)) > 0) {
        text.append(chunk.data(), got);
    }
    return text;
}

} // namespace

ProcessResult run_process(const std::vector<std::string> &argv, const std::string &directory) {
    ProcessResult result;
    // Files rather than pipes: the child can fill both outputs in any order without blocking while
    // the parent only waits.
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    if (out == nullptr || err == nullptr || argv.empty()) {
        throw std::runtime_error("run_process: no temporary file");
    }
    std::vector<char *> args;
    for (const std::string &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);

    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // Changing directory before execv means that a relative argv[0] is resolved against the
        // new directory. Failure here or in execv shows up to the caller as exit status 127.
        if (!directory.empty() && chdir(directory.c_str()) != 0) {
            _exit(127);
        }
        int input = open("/dev/null", O_RDONLY);
        dup2(input, 0);
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        // An ignored signal would stay ignored across exec, so the default action is restored for
        // the alarm to end the program. The caller then sees status -1 and signal SIGALRM.
        std::signal(SIGALRM, SIG_DFL);
        alarm(PROCESS_SECONDS);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    pid_t waited = -1;
    // A signal that interrupts the wait is no result; waiting again avoids leaving the child
    // unreaped.
    while (child > 0 && (waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (child < 0 || waited != child) {
        throw std::runtime_error("run_process: cannot run " + argv[0]);
    }
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    result.out = read_stream(out);
    result.err = read_stream(err);
    std::fclose(out);
    std::fclose(err);
    return result;
}

namespace {

bool in_ci() {
    const char *ci = std::getenv("CI");
    // Unset, empty and exactly "false" mean no CI; any other value, even "0", means CI.
    return ci != nullptr && *ci != '\0' && std::strcmp(ci, "false") != 0;
}

} // namespace

bool have_program(const std::string &name) {
    if (run_command("command -v " + name + " >/dev/null 2>&1") == 0) {
        return true;
    }
    if (in_ci()) {
        ADD_FAILURE() << name << " is not installed; scripts/deps.sh test installs it";
    }
    return false;
}

bool machine_has(bool present, const std::string &what) {
    if (!present && in_ci()) {
        ADD_FAILURE() << "this machine lacks " << what << ", which CI provides";
    }
    return present;
}

// Copies exactly four characters without the terminator, so the text must hold at least four.
Bytes &Bytes::id(const char *four) {
    data.insert(data.end(), four, four + 4);
    return *this;
}

Bytes &Bytes::u8(std::uint32_t value) {
    data.push_back(static_cast<std::uint8_t>(value));
    return *this;
}

// u8 keeps the low eight bits of each part, so higher bits drop out: 0x12345 gives 23 45. The
// 32-bit forms rely on this when they pass their halves on.
Bytes &Bytes::be16(std::uint32_t value) {
    return u8(value >> 8).u8(value);
}

Bytes &Bytes::le16(std::uint32_t value) {
    return u8(value).u8(value >> 8);
}

Bytes &Bytes::be32(std::uint32_t value) {
    return be16(value >> 16).be16(value);
}

Bytes &Bytes::le32(std::uint32_t value) {
    return le16(value).le16(value >> 16);
}

Bytes &Bytes::raw(const std::vector<std::uint8_t> &bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
}

Bytes &Bytes::fill(std::size_t count, std::uint8_t value) {
    data.insert(data.end(), count, value);
    return *this;
}

namespace {

struct FailingCookie {
    std::vector<std::uint8_t> bytes;
    std::size_t good;
    std::size_t position = 0;
};

ssize_t failing_read(void *cookie, char *buffer, std::size_t size) {
    auto *state = static_cast<FailingCookie *>(cookie);
    // good is an absolute offset, so seeking back below it makes reads work again. With good at 10
    // of 100 bytes, a large read gives 10 bytes and the next fails. With good beyond the bytes,
    // the stream ends normally instead.
    if (state->position >= state->good) {
        errno = EIO;
        return -1;
    }
    std::size_t end = std::min({state->bytes.size(), state->good, state->position + size});
    if (end <= state->position) {
        return 0;
    }
    std::size_t count = end - state->position;
    std::memcpy(buffer, state->bytes.data() + state->position, count);
    state->position = end;
    return static_cast<ssize_t>(count);
}

int failing_seek(void *cookie, off64_t *offset, int whence) {
    auto *state = static_cast<FailingCookie *>(cookie);
    off64_t base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? static_cast<off64_t>(state->position)
                                        : static_cast<off64_t>(state->bytes.size());
    if (base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    // The new position may lie past the last byte; failing_read then reports the end or the error.
    // fopencookie expects the resulting offset back through the pointer.
    state->position = static_cast<std::size_t>(base + *offset);
    *offset = static_cast<off64_t>(state->position);
    return 0;
}

int failing_close(void *cookie) {
    delete static_cast<FailingCookie *>(cookie);
    return 0;
}

} // namespace

// The stream owns the cookie, which failing_close deletes on fclose. Only when no stream was made
// is it deleted here.
std::FILE *failing_stream(std::vector<std::uint8_t> bytes, std::size_t good) {
    auto *cookie = new FailingCookie{std::move(bytes), good};
    cookie_io_functions_t functions{failing_read, nullptr, failing_seek, failing_close};
    std::FILE *stream = fopencookie(cookie, "rb", functions);
    if (stream == nullptr) {
        delete cookie;
        throw std::runtime_error("fopencookie failed");
    }
    return stream;
}

// The listing's own descriptor is included, so compare two counts rather than rely on one number.
std::size_t open_descriptor_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto &entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

std::size_t process_thread_count() {
    // ThreadSanitizer starts a thread of its own with the process's second one: one thread
    // started and joined first puts it in every count.
    static const bool settled = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)settled;
    std::size_t count = 0;
    for ([[maybe_unused]] const auto &entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

bool threads_back_to(std::size_t count) {
    // 200 checks 10 ms apart make the two seconds. The check comes before the sleep, so a count
    // already reached returns at once.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (process_thread_count() <= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
