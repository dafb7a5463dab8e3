#include "output_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "vocoder.h"

namespace {

// The temporary files of the runs in progress, for a signal handler that ends the process. A run
// claims a free slot once its file exists and releases it before the file is renamed or removed,
// with every signal of its thread blocked; a run that finds every slot taken still runs, but a
// signal leaves its temporary behind. The handler takes no lock and allocates nothing: it counts
// itself in handling, and a run that claims a slot while a handler runs gives it back unwritten,
// so that no path changes while a handler may read it. Every access is sequentially consistent,
// which that argument needs.
constexpr std::size_t PENDING_SLOTS = VOCODE_MAX_PENDING_OUTPUTS;
constexpr std::size_t PENDING_SIZE = 4096;
enum SlotState : int { SLOT_FREE, SLOT_WRITING, SLOT_SET };
struct PendingSlot {
    std::atomic<int> state{SLOT_FREE};
    char path[PENDING_SIZE];
};
PendingSlot pending[PENDING_SLOTS];
std::atomic<int> handling{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");

// Blocks every signal of this thread for its lifetime.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked &) = delete;
    SignalsBlocked &operator=(const SignalsBlocked &) = delete;

private:
    sigset_t previous_;
};

// The slot that now shows path to a handler, or -1. Called with signals blocked.
int claim_slot(const std::string &path) {
    if (path.size() >= PENDING_SIZE) {
        return -1;
    }
    for (std::size_t i = 0; i < PENDING_SLOTS; ++i) {
        int expected = SLOT_FREE;
        if (!pending[i].state.compare_exchange_strong(expected, SLOT_WRITING)) {
            continue;
        }
        if (handling.load() != 0) {
            pending[i].state.store(SLOT_FREE);
            return -1;
        }
        std::memcpy(pending[i].path, path.c_str(), path.size() + 1);
        pending[i].state.store(SLOT_SET);
        return static_cast<int>(i);
    }
    return -1;
}

// Called with signals blocked.
void release_slot(int &slot) {
    if (slot >= 0) {
        pending[slot].state.store(SLOT_FREE);
        slot = -1;
    }
}

// Six letters or digits that differ from run to run and from call to call; the exclusive
// creation, not the letters, makes the name the run's own.
std::string unique_suffix(unsigned attempt) {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t x =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(getpid()) << 32) ^
        (counter.fetch_add(1) * 0x9E3779B97F4A7C15u) ^ attempt;
    // splitmix64's finaliser spreads every input bit over the result.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    x ^= x >> 31;
    constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
        suffix += LETTERS[x % (sizeof LETTERS - 1)];
        x /= sizeof LETTERS - 1;
    }
    return suffix;
}

// The folder of a path, "." for a bare name.
std::filesystem::path folder_of(const std::filesystem::path &path) {
    std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

} // namespace

std::string vocode_output_final_path(const char *path, const char *name) {
    // The kernel's own limit on links followed in one lookup.
    constexpr int MAX_LINKS = 40;
    std::filesystem::path final_path(path);
    for (int links = 0;; ++links) {
        std::error_code error;
        const std::filesystem::file_status status =
            std::filesystem::symlink_status(final_path, error);
        if (error || !std::filesystem::is_symlink(status)) {
            return final_path.string();
        }
        if (links == MAX_LINKS) {
            error_report("fopen %s: %s", name, std::strerror(ELOOP));
        }
        const std::filesystem::path target = std::filesystem::read_symlink(final_path, error);
        if (error) {
            return final_path.string();
        }
        final_path = target.is_absolute() ? target : final_path.parent_path() / target;
    }
}

bool vocode_output_names_a_descriptor(const char *path) {
    constexpr int MAX_LINKS = 40;
    std::filesystem::path current(path);
    for (int links = 0; links <= MAX_LINKS; ++links) {
        const std::string text = current.lexically_normal().string();
        if (text.starts_with("/proc/") || text.starts_with("/dev/fd/") || text == "/dev/stdout" ||
            text == "/dev/stderr") {
            return true;
        }
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error)) ||
            error) {
            return false;
        }
        const std::filesystem::path target = std::filesystem::read_symlink(current, error);
        if (error) {
            return false;
        }
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return false;
}

VocoderTemporary vocode_output_create_temporary(const std::string &final_path, const char *name) {
    struct stat existing {};
    const bool replacing = stat(final_path.c_str(), &existing) == 0;
    // Renaming would replace a file that opening could not write: refused the same way.
    if (replacing && access(final_path.c_str(), W_OK) != 0) {
        const int error = errno;
        error_report("fopen %s: %s", name, std::strerror(error));
    }

    // Hidden, named after the output and short enough for any file system's name limit.
    const std::filesystem::path final_name(final_path);
    std::string base = final_name.filename().string();
    constexpr std::size_t MAX_BASE = 255 - 8;
    if (base.size() > MAX_BASE) {
        base.resize(MAX_BASE);
    }

    for (unsigned attempt = 0;; ++attempt) {
        const std::string temporary =
            (final_name.parent_path() / ("." + base + "." + unique_suffix(attempt))).string();
        int descriptor;
        int error;
        int slot = -1;
        {
            SignalsBlocked blocked;
            // 0666 lets the umask (and a default access list) decide, as creating the output
            // itself would.
            descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            error = errno;
            if (descriptor >= 0) {
                slot = claim_slot(temporary);
            }
        }
        if (descriptor >= 0) {
            if (replacing) {
                // Where allowed, the file keeps its owner; the mode bits are set after, since a
                // change of owner clears the set-user-ID bit.
                if (existing.st_uid != geteuid() || existing.st_gid != getegid()) {
                    [[maybe_unused]] int ignored =
                        fchown(descriptor, existing.st_uid, existing.st_gid);
                }
                fchmod(descriptor, existing.st_mode & 07777);
            }
            close(descriptor);
            return VocoderTemporary{temporary, slot};
        }
        if (error != EEXIST || attempt == 100) {
            error_report("fopen %s: %s", name, std::strerror(error));
        }
    }
}

void vocode_output_replace(VocoderTemporary &temporary, const std::string &final_path,
                           const char *name) {
    // The data is on disk before the name points at it, so that a crash leaves the old file or
    // the new one, never a torn one.
    const int descriptor = open(temporary.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        const int error = errno;
        error_report("vocode_run %s: cannot save the output: %s", name, std::strerror(error));
    }
    if (fsync(descriptor) != 0) {
        const int error = errno;
        close(descriptor);
        error_report("wave_write: write error: %s", std::strerror(error));
    }
    close(descriptor);

    {
        SignalsBlocked blocked;
        if (std::rename(temporary.path.c_str(), final_path.c_str()) != 0) {
            const int error = errno;
            error_report("vocode_run %s: cannot save the output: %s", name, std::strerror(error));
        }
        release_slot(temporary.slot);
    }

    // The rename itself is on disk once the folder is; a file system that cannot flush a folder
    // has nothing to flush.
    const int folder = open(folder_of(final_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
}

void vocode_output_write_back(const WaveFile *handle) {
    if (handle->file != nullptr) {
        sync_file_range(fileno(handle->file), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
}

void vocode_output_remove_temporary(VocoderTemporary &temporary) {
    SignalsBlocked blocked;
    unlink(temporary.path.c_str());
    release_slot(temporary.slot);
}

void vocode_remove_pending_output() noexcept {
    handling.fetch_add(1);
    for (PendingSlot &slot : pending) {
        // A run between claiming and filling its slot is a few instructions from either.
        int state = slot.state.load();
        for (int wait = 0; state == SLOT_WRITING && wait < (1 << 20); ++wait) {
            state = slot.state.load();
        }
        if (state == SLOT_SET) {
            unlink(slot.path);
        }
    }
    handling.fetch_sub(1);
}

void vocode_end_by_signal(int number) noexcept {
    vocode_remove_pending_output();
    signal(number, SIG_DFL);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, number);
    sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    raise(number);
    // A signal whose default does not end the process: end it all the same.
    _exit(128 + number);
}

std::span<const int> vocode_ending_signals() {
    // The real-time signals are numbered at run time: the C library keeps the first few.
    static const std::vector<int> numbers = [] {
        std::vector<int> list = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                 SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                 SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS};
#ifdef SIGSTKFLT
        list.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
        list.push_back(SIGPWR);
#endif
        for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
            list.push_back(number);
        }
        return list;
    }();
    return numbers;
}

unsigned vocode_open_standard_streams() noexcept {
    unsigned opened = 0;
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1) {
            continue;
        }
        if (open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY) != descriptor) {
            // Nothing is safe to write to: leave before anything is opened.
            _exit(1);
        }
        opened |= 1u << descriptor;
    }
    return opened;
}
