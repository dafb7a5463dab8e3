// Faults from outside: inputs and outputs that are not regular files, a full disk, missing or
// read-only directories, memory that runs out. Each case checks the message and that nothing is
// lost: no incomplete output, every input byte for byte as before. (An output that names an input
// is the engine's refusal: engine_test holds its cases.)
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "error.h"
#include "test_support.h"
#include "tone_files.h"
#include "vocoder.h"
#include "wave.h"

namespace {

namespace fs = std::filesystem;

const std::string NO_SPACE = std::string("wave_write: write error: ") + std::strerror(ENOSPC);

// Everything below a directory: each entry's kind, and a regular file's size and hash or a
// link's target. Two equal snapshots mean nothing was lost, changed or left behind.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path &root) {
    Snapshot entries;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        const fs::file_status status = entry.symlink_status();
        std::string &value = entries[name];
        if (fs::is_symlink(status)) {
            value = "link to " + fs::read_symlink(entry.path()).string();
        } else if (fs::is_regular_file(status)) {
            const std::vector<std::uint8_t> bytes = read_bytes(entry.path().string());
            value =
                "file of " + std::to_string(bytes.size()) + " bytes, hash " +
                std::to_string(std::hash<std::string>{}(std::string(bytes.begin(), bytes.end())));
        } else {
            value = "kind " + std::to_string(static_cast<int>(status.type()));
        }
    }
    return entries;
}

// ---- The sound layer ---------------------------------------------------------------------------

struct NotRegularCase {
    const char *name;
    // Makes the input at path, or returns another path to use instead.
    std::string (*make)(const std::string &path);
};

void PrintTo(const NotRegularCase &c, std::ostream *out) {
    *out << c.name;
}

std::string make_directory(const std::string &path) {
    fs::create_directory(path);
    return path;
}

std::string make_fifo(const std::string &path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
}

std::string make_link_to_fifo(const std::string &path) {
    make_fifo(path + ".fifo");
    fs::create_symlink(path + ".fifo", path);
    return path;
}

// A bound Unix socket; the name stays after the descriptor is closed.
std::string make_socket(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_LT(path.size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    close(fd);
    return path;
}

const NotRegularCase NOT_REGULAR_CASES[] = {
    {"Directory", make_directory},
    {"FifoWithoutWriter", make_fifo},
    {"LinkToFifo", make_link_to_fifo},
    {"Socket", make_socket},
    {"CharacterDevice", [](const std::string &) { return std::string("/dev/zero"); }},
};

class WaveOpenNotRegular : public testing::TestWithParam<NotRegularCase> {
protected:
    TempDir dir;
};

TEST_P(WaveOpenNotRegular, RefusedBeforeAnythingIsRead) {
    const std::string path = GetParam().make(dir.file("input"));
    const std::size_t descriptors = open_descriptor_count();
    Watchdog watchdog(10);
    WaveInfo info{};
    EXPECT_EQ(reported_message([&] { WavePtr handle(wave_open(path.c_str(), info)); }),
              "wave_open " + path + ": not a regular file\n");
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(Inputs, WaveOpenNotRegular, testing::ValuesIn(NOT_REGULAR_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// What wave_create refuses: each would block in the open or fail there obscurely.
const NotRegularCase NOT_WRITABLE_CASES[] = {
    {"Directory", make_directory},
    {"FifoWithoutReader", make_fifo},
    {"LinkToFifo", make_link_to_fifo},
    {"Socket", make_socket},
};

class WaveCreateNotRegular : public testing::TestWithParam<NotRegularCase> {
protected:
    TempDir dir;
};

TEST_P(WaveCreateNotRegular, RefusedBeforeAnythingIsOpened) {
    const std::string path = GetParam().make(dir.file("output"));
    const Snapshot before = snapshot(dir.path());
    const std::size_t descriptors = open_descriptor_count();
    Watchdog watchdog(10);
    WaveInfo info{8000, 16, 1, 0, WAVE_FORMAT_RIFF};
    EXPECT_EQ(reported_message([&] { WavePtr handle(wave_create(path.c_str(), info)); }),
              "wave_create " + path + ": not a regular file\n");
    EXPECT_EQ(open_descriptor_count(), descriptors);
    EXPECT_EQ(snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Outputs, WaveCreateNotRegular, testing::ValuesIn(NOT_WRITABLE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(WaveOpenRegular, ThroughASymbolicLinkOpens) {
    TempDir dir;
    write_sound(dir.file("real.wav"), tone(3));
    fs::create_symlink(dir.file("real.wav"), dir.file("link.wav"));
    HookGuard guard;
    WaveInfo info{};
    WavePtr in(wave_open(dir.file("link.wav").c_str(), info));
    EXPECT_EQ(info.length, 3);
}

TEST(WaveFinish, ReportsAFullDiskThatTheBufferHid) {
    if (!machine_has(fs::exists("/dev/full"), "/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    const std::size_t descriptors = open_descriptor_count();
    std::string message = reported_message([] {
        WaveInfo info{8000, 16, 1, 0, WAVE_FORMAT_RIFF};
        WaveFile *handle = wave_create("/dev/full", info);
        const std::vector<std::int16_t> samples = tone(100);
        wave_write(handle, samples.data(), 100); // stays in the stream's buffer
        wave_finish(handle);
    });
    EXPECT_EQ(message, NO_SPACE + "\n");
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

class WaveFinishFormat : public testing::TestWithParam<std::int32_t> {};

TEST_P(WaveFinishFormat, WritesTheFileWaveCloseWrites) {
    TempDir dir;
    HookGuard guard;
    const std::vector<std::int16_t> samples = {-128, 0, 127}; // odd: the pad byte
    WaveInfo info{11025, 8, 1, 0, GetParam()};
    for (const char *name : {"closed", "finished"}) {
        WaveFile *handle = wave_create(dir.file(name).c_str(), info);
        wave_write(handle, samples.data(), 3);
        if (std::string(name) == "closed") {
            wave_close(handle);
        } else {
            wave_finish(handle);
        }
    }
    EXPECT_EQ(read_bytes(dir.file("finished")), read_bytes(dir.file("closed")));
}

INSTANTIATE_TEST_SUITE_P(Formats, WaveFinishFormat,
                         testing::Values(WAVE_FORMAT_AIFF, WAVE_FORMAT_RIFF));

// ---- The engine -------------------------------------------------------------------------------

void ignore_begin(std::uint32_t) {}
int keep_going(std::int32_t) {
    return 0;
}
void ignore_end() {}

class EngineFault : public testing::Test {
protected:
    Watchdog watchdog{20}; // a run that blocks or loops
    TempDir dir;
    std::string modulator = dir.file("m.wav");
    std::string carrier = dir.file("c.aiff");
    std::string output = dir.file("o.wav");

    void SetUp() override {
        write_sound(modulator, tone(4000));
        write_sound(carrier, tone(700, 91.0), WAVE_FORMAT_AIFF);
    }

    // A whole run as a front end makes it; returns the report, "" for none.
    std::string vocode() {
        VocoderJob job;
        job.modulator_name = modulator.c_str();
        job.carrier_name = carrier.c_str();
        job.output_name = output.c_str();
        job.hooks = {ignore_begin, keep_going, ignore_end};
        std::string message = reported_message([&] {
            vocode_open_files(job);
            vocode_derive_sizes(job, 67, 50);
            vocode_run(job);
            vocode_release(job);
        });
        if (!message.empty()) {
            vocode_discard(job);
        }
        EXPECT_FALSE(job.output || job.modulator || job.carrier || job.state);
        return message;
    }
};

// A device node of our own, so that a removal by mistake costs nothing outside the test.
TEST_F(EngineFault, DiscardNeverRemovesADeviceNode) {
    if (!machine_has(geteuid() == 0, "root")) {
        GTEST_SKIP() << "only root can make a device node (and only root could remove one)";
    }
    output = dir.file("null");
    ASSERT_EQ(mknod(output.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    write_sound(modulator, tone(20000));
    VocoderJob job;
    job.modulator_name = modulator.c_str();
    job.carrier_name = carrier.c_str();
    job.output_name = output.c_str();
    job.hooks = {ignore_begin,
                 [](std::int32_t index) -> int {
                     if (index == 2) {
                         error_report("stopped");
                     }
                     return 0;
                 },
                 ignore_end};
    EXPECT_EQ(reported_message([&] {
                  vocode_open_files(job);
                  vocode_derive_sizes(job, 67, 50);
                  vocode_run(job);
              }),
              "stopped\n");
    vocode_discard(job);
    EXPECT_TRUE(fs::is_character_file(output));
}

TEST_F(EngineFault, CompleteRunKeepsItsOutput) {
    const Snapshot inputs = snapshot(dir.path());
    EXPECT_EQ(vocode(), "");
    Snapshot after = snapshot(dir.path());
    EXPECT_EQ(after.erase("o.wav"), 1u);
    EXPECT_EQ(after, inputs);
}

// ---- The real sorvenda-cli ----------------------------------------------------------------------

#ifdef SORVENDA_CLI

const std::string CLI_PATH = SORVENDA_CLI;

// How a case runs the program.
enum class Runner {
    Plain,        // as this process's user
    Unprivileged, // as nobody when this process is root, so that permission bits hold
    SmallDisk,    // with small/ a full 16 KiB tmpfs of its own; standard output lists small/
    LittleMemory, // with too little memory for a window of 2^22 samples
};

struct CliCase {
    const char *name;
    Runner runner;
    void (*setup)(const fs::path &dir); // beyond m.wav and c.wav
    std::vector<std::string> args;      // {dir}: the directory's name, {abs}: its path
    const char *message;                // after "sorvenda-cli: "; {...} as in args
    const char *listing = "";           // standard output: small/ after a SmallDisk run
};

void PrintTo(const CliCase &c, std::ostream *out) {
    *out << c.name;
}

// Two seconds of modulator: its output overflows the stream's buffer many times.
void long_modulator(const fs::path &dir) {
    write_sound((dir / "long.wav").string(), tone(16000));
}

void link_to_full(const fs::path &dir) {
    fs::create_symlink("/dev/full", dir / "full.wav");
}

// Closed to its owner too: when the tests do not run as root, the program runs as the owner.
void read_only_directory(const fs::path &dir) {
    fs::create_directory(dir / "ro");
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
}

// A writable directory holding someone else's file that this user may not write.
void read_only_output(const fs::path &dir) {
    fs::create_directory(dir / "rw");
    fs::permissions(dir / "rw", fs::perms::all);
    write_bytes((dir / "rw/o.wav").string(), {'k', 'e', 'e', 'p'});
    fs::permissions(dir / "rw/o.wav",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// Unreadable to its owner too, for the same reason.
void unreadable_modulator(const fs::path &dir) {
    fs::permissions(dir / "m.wav", fs::perms::owner_write);
}

void fifo(const fs::path &dir) {
    EXPECT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
}

void fifos_with_encoded_suffixes(const fs::path &dir) {
    for (const char *name : {"fifo.aifc", "fifo.flac", "fifo.mp3"}) {
        EXPECT_EQ(mkfifo((dir / name).c_str(), 0644), 0);
    }
}

void links_to_full(const fs::path &dir) {
    for (const char *name : {"full.aifc", "full.flac", "full.ogg", "full.opus", "full.mp3"}) {
        fs::create_symlink("/dev/full", dir / name);
    }
}

// Rates beyond what Vorbis (200 kHz) and FLAC (655350 Hz) store.
void high_rate_modulators(const fs::path &dir) {
    write_sound((dir / "384k.wav").string(), tone(4000), WAVE_FORMAT_RIFF, 384000);
    write_sound((dir / "700k.wav").string(), tone(4000), WAVE_FORMAT_RIFF, 700000);
}

// A Wave64 file of 8000 Hz with bit 29 of its rate flipped: 536878912 Hz, read through libsndfile.
void flipped_rate_wave64(const fs::path &dir) {
    // Wave64's chunk identifiers are GUIDs: "riff", "wave", "fmt " and "data" each followed by
    // twelve fixed bytes.
    const std::vector<std::uint8_t> riff = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                            0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    const std::vector<std::uint8_t> rest = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                            0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    const std::uint32_t rate = 8000u | (1u << 29);
    Bytes data;
    for (std::int16_t sample : tone(100)) {
        data.le16(static_cast<std::uint16_t>(sample));
    }
    Bytes body;
    body.id("wave").raw(rest);
    body.id("fmt ").raw(rest).le32(24 + 16).le32(0); // chunk size, 64-bit
    body.le16(1).le16(1).le32(rate).le32(rate * 2).le16(2).le16(16);
    body.id("data").raw(rest).le32(24 + static_cast<std::uint32_t>(data.size())).le32(0);
    body.raw(data.data);
    Bytes file;
    file.raw(riff).le32(24 + static_cast<std::uint32_t>(body.size())).le32(0).raw(body.data);
    write_bytes((dir / "flipped.w64").string(), file.data);
}

// A rate of 2^31 - 1 Hz: a window of 2 ms gives N = 2^22.
void huge_rate_modulator(const fs::path &dir) {
    write_sound((dir / "fast.wav").string(), tone(100), WAVE_FORMAT_RIFF, 2147483647);
}

const CliCase CLI_CASES[] = {
    {"FullDeviceShortRun",
     Runner::Plain,
     link_to_full,
     {"m.wav", "c.wav", "full.wav"},
     "wave_write: write error: No space left on device"},
    {"FullDiskLongRun",
     Runner::SmallDisk,
     long_modulator,
     {"long.wav", "c.wav", "small/o.wav"},
     "wave_write: write error: No space left on device",
     "fill\n"},
    // The encoders name OUTPUT, not the hidden file beside it, and say what the system said; the
    // MP3 encoder drops the count of a failed write, which must not pass as success. A link's
    // format is its target's, so the type is named.
    {"FullDeviceAifc",
     Runner::Plain,
     links_to_full,
     {"--type=aifc", "m.wav", "c.wav", "full.aifc"},
     "convert_write full.aifc: No space left on device"},
    {"FullDeviceFlac",
     Runner::Plain,
     links_to_full,
     {"--type=flac", "m.wav", "c.wav", "full.flac"},
     "convert_write full.flac: No space left on device"},
    {"FullDeviceOgg",
     Runner::Plain,
     links_to_full,
     {"--type=ogg", "m.wav", "c.wav", "full.ogg"},
     "convert_write full.ogg: No space left on device"},
    {"FullDeviceOpus",
     Runner::Plain,
     links_to_full,
     {"--type=opus", "m.wav", "c.wav", "full.opus"},
     "convert_write full.opus: No space left on device"},
    {"FullDeviceMp3",
     Runner::Plain,
     links_to_full,
     {"--type=mp3", "m.wav", "c.wav", "full.mp3"},
     "convert_write full.mp3: No space left on device"},
    {"FullDiskAifc",
     Runner::SmallDisk,
     long_modulator,
     {"long.wav", "c.wav", "small/o.aifc"},
     "convert_write small/o.aifc: No space left on device",
     "fill\n"},
    {"FullDiskFlac",
     Runner::SmallDisk,
     long_modulator,
     {"long.wav", "c.wav", "small/o.flac"},
     "convert_write small/o.flac: No space left on device",
     "fill\n"},
    {"FullDiskOgg",
     Runner::SmallDisk,
     long_modulator,
     {"long.wav", "c.wav", "small/o.ogg"},
     "convert_write small/o.ogg: No space left on device",
     "fill\n"},
    {"FullDiskOpus",
     Runner::SmallDisk,
     long_modulator,
     {"long.wav", "c.wav", "small/o.opus"},
     "convert_write small/o.opus: No space left on device",
     "fill\n"},
    {"FullDiskMp3",
     Runner::SmallDisk,
     long_modulator,
     {"long.wav", "c.wav", "small/o.mp3"},
     "convert_write small/o.mp3: No space left on device",
     "fill\n"},
    {"RateAboveVorbis",
     Runner::Plain,
     high_rate_modulators,
     {"384k.wav", "c.wav", "o.ogg"},
     "convert_create o.ogg: Ogg Vorbis stores rates up to 200000 Hz, not 384000 Hz"},
    {"RateAboveFlac",
     Runner::Plain,
     high_rate_modulators,
     {"700k.wav", "c.wav", "o.flac"},
     "convert_create o.flac: FLAC stores rates up to 655350 Hz, not 700000 Hz"},
    {"OutputDirectoryReadOnly",
     Runner::Unprivileged,
     read_only_directory,
     {"m.wav", "c.wav", "ro/o.wav"},
     "fopen ro/o.wav: Permission denied"},
    {"OutputFileReadOnly",
     Runner::Unprivileged,
     read_only_output,
     {"m.wav", "c.wav", "rw/o.wav"},
     "fopen rw/o.wav: Permission denied"},
    {"ModulatorUnreadable",
     Runner::Unprivileged,
     unreadable_modulator,
     {"m.wav", "c.wav", "o.wav"},
     "fopen m.wav: Permission denied"},
    {"CarrierIsAFifo",
     Runner::Plain,
     fifo,
     {"m.wav", "fifo", "o.wav"},
     "wave_open fifo: not a regular file"},
    {"OutputIsAFifo",
     Runner::Plain,
     fifo,
     {"m.wav", "c.wav", "fifo"},
     "wave_create fifo: not a regular file"},
    // Opening a FIFO for an encoder would wait for a reader forever.
    {"OutputIsAFifoNamedAifc",
     Runner::Plain,
     fifos_with_encoded_suffixes,
     {"m.wav", "c.wav", "fifo.aifc"},
     "convert_create fifo.aifc: not a regular file"},
    {"OutputIsAFifoNamedFlac",
     Runner::Plain,
     fifos_with_encoded_suffixes,
     {"m.wav", "c.wav", "fifo.flac"},
     "convert_create fifo.flac: not a regular file"},
    {"OutputIsAFifoNamedMp3",
     Runner::Plain,
     fifos_with_encoded_suffixes,
     {"m.wav", "c.wav", "fifo.mp3"},
     "convert_create fifo.mp3: not a regular file"},
    // A rate that no sound has, from one flipped bit or a hostile header: the default window
    // would need gigabytes, and the run is refused with the sizes before any is taken (the memory
    // here is far below them); an encoder that cannot store the rate refuses it before encoding.
    {"FlippedRateWave64",
     Runner::LittleMemory,
     flipped_rate_wave64,
     {"flipped.w64", "c.wav", "o.wav"},
     "vocode_run: a window of 33554432 samples needs 3808 MB of working memory, more than the "
     "1024 MB a run may take"},
    {"HugeRateOgg",
     Runner::LittleMemory,
     huge_rate_modulator,
     {"fast.wav", "c.wav", "o.ogg"},
     "convert_create o.ogg: Ogg Vorbis stores rates up to 200000 Hz, not 2147483647 Hz"},
    {"HugeRateOpus",
     Runner::LittleMemory,
     huge_rate_modulator,
     {"fast.wav", "c.wav", "o.opus"},
     "vocode_run: a window of 134217728 samples needs 15232 MB of working memory, more than the "
     "1024 MB a run may take"},
    {"WindowTooLargeForMemory",
     Runner::LittleMemory,
     huge_rate_modulator,
     {"--window-ms=2", "fast.wav", "c.wav", "o.wav"},
     "malloc: out of memory"},
};

std::string filled(std::string text, const fs::path &dir) {
    for (auto [key, value] :
         {std::pair<std::string, std::string>{"{dir}", dir.filename()}, {"{abs}", dir.string()}}) {
        for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

class CliFault : public testing::TestWithParam<CliCase> {
protected:
    // A copy of the program that any user may run, wherever the build lies.
    static void SetUpTestSuite() {
        bin_ = new TempDir;
        fs::permissions(bin_->path(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
        fs::copy_file(CLI_PATH, bin_->file("sorvenda-cli"));
    }
    static void TearDownTestSuite() {
        delete bin_;
        bin_ = nullptr;
    }

    void SetUp() override {
        fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
        write_sound(dir_.file("m.wav"), tone(1000));
        write_sound(dir_.file("c.wav"), tone(600, 91.0));
    }

    ProcessResult run(Runner runner, const std::vector<std::string> &args) {
        std::vector<std::string> argv;
        const std::string program = bin_->file("sorvenda-cli");
        switch (runner) {
        case Runner::Plain:
            argv = {program};
            break;
        case Runner::Unprivileged:
            if (geteuid() == 0) {
                argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                        program};
            } else {
                argv = {program};
            }
            break;
        case Runner::SmallDisk:
            // Mounted in a mount namespace of the run's own, so it needs no clean-up. Any user
            // but root needs a user namespace too to be allowed to mount.
            argv = {"/usr/bin/unshare", "-m"};
            if (geteuid() != 0) {
                argv.push_back("-r");
            }
            argv.insert(argv.end(),
                        {"/bin/sh", "-c",
                         "mount -t tmpfs -o size=16k sorvenda small || exit 125; "
                         "head -c 16384 /dev/zero > small/fill 2>/dev/null; "
                         "/usr/bin/timeout 15 \"$@\"; status=$?; ls -A small; exit $status",
                         "sh", program});
            break;
        case Runner::LittleMemory:
#ifdef SORVENDA_SANITIZED
            // The sanitizer's allocator stands in for the kernel's address space limit.
            argv = {"/usr/bin/env",
                    "ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=32", program};
#else
            argv = {"/usr/bin/prlimit", "--as=" + std::to_string(160u << 20), program};
#endif
            break;
        }
        for (const std::string &arg : args) {
            argv.push_back(filled(arg, dir_.path()));
        }
        return run_process(argv, dir_.path().string());
    }

    TempDir dir_;
    static TempDir *bin_;
};

TempDir *CliFault::bin_ = nullptr;

TEST_P(CliFault, ReportsAndLosesNothing) {
    const CliCase &c = GetParam();
    if (c.runner == Runner::Unprivileged && geteuid() == 0 && !have_program("setpriv")) {
        GTEST_SKIP() << "setpriv is not installed";
    }
    if ((c.runner == Runner::Plain || c.runner == Runner::SmallDisk) &&
        c.args.back().find("full") != std::string::npos &&
        !machine_has(fs::exists("/dev/full"), "/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    c.setup(dir_.path());
    if (c.runner == Runner::SmallDisk) {
        fs::create_directory(dir_.path() / "small");
    }
    const Snapshot before = snapshot(dir_.path());

    ProcessResult result = run(c.runner, c.args);
#ifdef SORVENDA_SANITIZED
    // The sanitizer's allocator says that it refused the block; the program's line follows.
    if (c.runner == Runner::LittleMemory && result.err.starts_with("==")) {
        result.err.erase(0, result.err.find('\n') + 1);
    }
#endif
    if (c.runner == Runner::SmallDisk &&
        !machine_has(result.status != 125 && !result.err.starts_with("unshare: "),
                     "a tmpfs it may mount")) {
        GTEST_SKIP() << "no tmpfs can be mounted here: " << result.err;
    }
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err, "sorvenda-cli: " + filled(c.message, dir_.path()) + "\n");
    EXPECT_EQ(result.out, c.listing);
    Snapshot after = snapshot(dir_.path());
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliFault, testing::ValuesIn(CLI_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

#endif

} // namespace
