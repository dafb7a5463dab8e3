#include <atomic>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <numbers>
#include <pthread.h>
#include <sched.h>
#include <system_error>
#include <thread>

#include "output_file.h"
#include "vocoder.h"

namespace {

// (1 << (bits - 1)) - 1: 127 for 8 bits, 32767 for 16. Other widths are refused when a file is
// opened, so their value never scales a sample; the mask only keeps the shift defined for them.
std::int16_t largest_magnitude(std::int8_t bits) {
    const std::uint32_t shift = static_cast<std::uint32_t>(bits - 1) & 31u;
    return static_cast<std::int16_t>((1u << shift) - 1u);
}

// True when output names an existing file that is also one of the inputs, through any path or
// link. An output that does not exist yet is no input.
bool output_is_an_input(const VocoderJob &job, const std::string &output) {
    std::error_code ignored;
    return (job.carrier_name != nullptr &&
            std::filesystem::equivalent(output, job.carrier_name, ignored)) ||
           std::filesystem::equivalent(output, job.modulator_name, ignored);
}

// The output is written under a temporary name unless the path leads to something other than a
// plain file: a device (or an open descriptor, checked apart) is written directly, and
// wave_create refuses the rest.
bool written_directly(const std::string &final_path) {
    std::error_code ignored;
    const std::filesystem::file_type type = std::filesystem::status(final_path, ignored).type();
    return type != std::filesystem::file_type::regular &&
           type != std::filesystem::file_type::not_found;
}

// The arrays and tables that vocode one window: the run's own for the caller's thread, a set
// of its own for every other thread (the transforms write the spectrum's scratch).
struct WindowWork {
    double *modulator_window;
    Complex *carrier_spectrum;
    Complex *output_spectrum;
    FftTables *tables;
    const FftSpectrumWorkspace *spectrum_workspace;
};

WindowWork job_work(VocoderJob &job) {
    return {job.modulator_window.get(), job.carrier_spectrum.get(), job.output_spectrum.get(),
            &job.fft_tables, &job.spectrum_workspace};
}

// One window: the N samples of both inputs scaled to [-1, 1], vocoded, scaled back into out.
// What it computes depends only on these samples, the window's index (0 for the first) and the
// job's settings and tables, which stay unchanged during the run: windows may be computed on any
// thread, in any order, and give the same bytes.
void process_window(const VocoderJob &job, const WindowWork &work, const std::int16_t *modulator,
                    const std::int16_t *carrier, std::int16_t *out,
                    [[maybe_unused]] std::uint32_t index) {
    const std::uint32_t n = job.window_length;
    vocode_to_real(modulator, work.modulator_window, n, job.modulator_max);
    vocode_to_complex(carrier, work.carrier_spectrum, n, job.carrier_max);
    vocode_window(job, work.modulator_window, work.carrier_spectrum, work.output_spectrum,
                  work.tables, work.spectrum_workspace);
    vocode_to_samples(work.output_spectrum, out, n, job.output_max, job.volume);
}

// Moves the last V samples of both input windows to their front. The ranges overlap when
// V > S; memmove gives what copying them in increasing order gives.
void slide(VocoderJob &job) {
    const std::uint32_t v = job.window_overlap;
    const std::uint32_t s = job.window_length - v;
    std::int16_t *modulator = job.modulator_samples.get();
    std::int16_t *carrier = job.carrier_samples.get();
    std::memmove(modulator, modulator + s, v * sizeof(std::int16_t));
    std::memmove(carrier, carrier + s, v * sizeof(std::int16_t));
}

// Fades from the held end of the previous window (its last V samples) into the start of the
// current one: the first sample is held alone, the last (1/V) held plus ((V-1)/V) current. Each
// weight is one division and the sum is truncated toward zero. V < N <= 2^31, so j and V - j fit
// a signed index, which converts to the same doubles and lets the loop be vectorised.
__attribute__((target_clones("avx2", "default"))) void
crossfade(std::int16_t *current, const std::int16_t *held, std::uint32_t v) {
    const auto count = static_cast<std::int32_t>(v);
    const double overlap = static_cast<double>(v);
    for (std::int32_t j = 0; j < count; ++j) {
        const double rising = static_cast<double>(j) / overlap;
        const double falling = static_cast<double>(count - j) / overlap;
        const double sum =
            static_cast<double>(current[j]) * rising + static_cast<double>(held[j]) * falling;
        current[j] = static_cast<std::int16_t>(static_cast<std::int32_t>(sum));
    }
}

// The conversions, built for AVX2 beside the baseline (each value is converted on its own, so
// both give the same results). Internal, so that every compiler dispatches them.
__attribute__((target_clones("avx2", "default"))) void
to_real(const std::int16_t *samples, double *out, std::uint32_t count, std::int16_t max) {
    for (std::uint32_t i = 0; i < count; ++i) {
        out[i] = static_cast<double>(samples[i]) / static_cast<double>(max);
    }
}

__attribute__((target_clones("avx2", "default"))) void
to_complex(const std::int16_t *samples, Complex *out, std::uint32_t count, std::int16_t max) {
    for (std::uint32_t i = 0; i < count; ++i) {
        out[i].re = static_cast<double>(samples[i]) / static_cast<double>(max);
        out[i].im = 0.0;
    }
}

__attribute__((target_clones("avx2", "default"))) void to_samples(const Complex *in,
                                                                  std::int16_t *out,
                                                                  std::uint32_t count,
                                                                  std::int16_t max, double volume) {
    for (std::uint32_t i = 0; i < count; ++i) {
        double v = volume * in[i].re;
        if (v < -1.0) {
            v = -1.0;
        } else if (v > 1.0) {
            v = 1.0;
        }
        // Truncated, not rounded: the result lies in -max .. max.
        out[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(v * static_cast<double>(max)));
    }
}

// The progress hooks, each of which may be null: no progress. A step that asks to stop is
// remembered, so that the caller knows the output is shorter than the modulator.
void call_begin(const VocoderJob &job, std::uint32_t count) {
    if (job.hooks.begin != nullptr) {
        job.hooks.begin(count);
    }
}

bool stop_at(VocoderJob &job, std::int32_t index) {
    if (job.hooks.step != nullptr && job.hooks.step(index) != 0) {
        job.stopped = true;
        return true;
    }
    return false;
}

void call_last_step(const VocoderJob &job, std::int32_t index) {
    if (job.hooks.step != nullptr) {
        job.hooks.step(index);
    }
    if (job.hooks.end != nullptr) {
        job.hooks.end();
    }
}

WaveFile *open_input(const VocoderJob &job, const char *path, int role, WaveInfo &info) {
    if (job.io.open_input != nullptr) {
        return job.io.open_input(job.io.context, path, role, info);
    }
    return wave_open(path, info);
}

WaveFile *create_output(const VocoderJob &job, const char *path, const WaveInfo &info) {
    if (job.io.create_output != nullptr) {
        return job.io.create_output(job.io.context, path, job.output_name, info);
    }
    return wave_create(path, info);
}

} // namespace

std::uint32_t vocode_default_threads() {
    std::uint32_t count = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        count = static_cast<std::uint32_t>(CPU_COUNT(&set));
    } else {
        count = std::thread::hardware_concurrency();
    }
    if (count < 1) {
        count = 1;
    }
    return count < 8 ? count : 8;
}

namespace {

// Opens the carrier file and checks what the engine needs of it.
void open_carrier(VocoderJob &job) {
    WaveInfo info{};
    job.state->opening_role = VOCODE_ROLE_CARRIER;
    job.carrier.reset(open_input(job, job.carrier_name, VOCODE_ROLE_CARRIER, info));
    if (info.channels != 1) {
        error_report("carrier must be mono (1 channel)");
    }
    // A carrier without samples would be started over forever.
    if (info.length == 0) {
        error_report("carrier must not be empty (0 samples)");
    }
    job.carrier_max = largest_magnitude(info.bits);
    job.state->opening_role = -1;
}

// Opens the modulator; info is left as its record, which the output takes.
void open_modulator(VocoderJob &job, WaveInfo &info) {
    job.state->opening_role = VOCODE_ROLE_MODULATOR;
    job.modulator.reset(open_input(job, job.modulator_name, VOCODE_ROLE_MODULATOR, info));
    if (info.channels != 1) {
        error_report("modulator must be mono (1 channel)");
    }
    job.modulator_max = largest_magnitude(info.bits);
    job.modulator_length = static_cast<std::uint32_t>(info.length);
    job.modulator_rate = static_cast<std::uint32_t>(info.rate);
    job.state->opening_role = -1;
}

} // namespace

void vocode_open_files(VocoderJob &job) {
    // A job holds one run's files at a time; opening again would lose track of its output.
    if (job.carrier || job.modulator || job.output || job.state) {
        error_report("vocode_open_files: the job's files are open already");
    }
    const bool synth = job.shaping.synth_wave != VOCODE_SYNTH_NONE;
    if (job.modulator_name == nullptr || job.output_name == nullptr ||
        (!synth && job.carrier_name == nullptr)) {
        error_report("vocode_open_files: the job names no %s file",
                     job.modulator_name == nullptr ? "modulator"
                     : job.output_name == nullptr  ? "output"
                                                   : "carrier");
    }
    job.stopped = false;
    job.output_samples = 0;
    job.state.reset(new (std::nothrow) VocoderRunState);
    if (!job.state) {
        error_report("malloc: out of memory");
    }

    // A synthesised carrier takes the modulator's rate, so it is made once that is known.
    WaveInfo info{};
    if (synth || job.io.modulator_first) {
        open_modulator(job, info);
        if (!synth) {
            open_carrier(job);
        }
    } else {
        open_carrier(job);
        open_modulator(job, info);
    }
    if (synth) {
        WaveInfo made{};
        job.carrier.reset(vocode_synth_carrier(job.shaping, job.modulator_rate, made));
        job.carrier_max = largest_magnitude(made.bits);
    }
    if (job.shaping.noise > 0.0) {
        job.carrier.reset(vocode_mix_noise(job.carrier.release(), job.shaping.noise));
    }

    // Replacing the output must not replace an input that is still to be read.
    const std::string final_path = output_final_path(job.output_name, job.output_name);
    if (output_is_an_input(job, final_path)) {
        error_report("vocode_open_files %s: output file is one of the input files",
                     job.output_name);
    }

    // info is still the modulator's: the output takes its format, rate, width and channels.
    if (written_directly(final_path) || output_names_a_descriptor(job.output_name)) {
        job.output.reset(create_output(job, job.output_name, info));
    } else {
        VocoderRunState &state = *job.state;
        state.final_path = final_path;
        state.temporary = output_create_temporary(final_path, job.output_name);
        state.created = true;
        job.output.reset(create_output(job, state.temporary.c_str(), info));
    }
    job.output_max = largest_magnitude(info.bits);
}

namespace {

// The shaped band layout, made once for the run; the classic layout needs none.
void make_band_edges(VocoderJob &job) {
    if (vocode_classic_layout(job.shaping, job.modulator_rate)) {
        return;
    }
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    vocode_band_range(job.shaping, job.modulator_rate, job.window_length, first, end);
    if (end == first) {
        char range[96];
        std::snprintf(range, sizeof range, "%g to %g Hz", job.shaping.low_hz, job.shaping.high_hz);
        error_report("vocode_run: no frequency bin lies in the band range %s", range);
    }
    const auto bands = static_cast<std::uint32_t>(job.band_count);
    job.band_edges.reset(checked_malloc_array<std::uint32_t>(bands + 1u));
    vocode_band_edges(job, job.band_edges.get());
}

// The Hann analysis window, 1 - cos at the middle of each sample, so that its mean is 1 and a
// steady modulator keeps its classic levels.
void make_analysis_weights(VocoderJob &job) {
    if (job.shaping.analysis_window != VOCODE_ANALYSIS_HANN) {
        return;
    }
    const std::uint32_t n = job.window_length;
    job.analysis_weights.reset(checked_malloc_array<double>(n));
    for (std::uint32_t i = 0; i < n; ++i) {
        job.analysis_weights.get()[i] =
            1.0 - std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) / n);
    }
}

} // namespace

void vocode_run(VocoderJob &job) {
    if (!job.modulator || !job.carrier || !job.output || !job.state) {
        error_report("vocode_run: the job's files are not open");
    }
    if (job.window_length < 2 || job.window_overlap >= job.window_length || job.band_count < 1 ||
        static_cast<std::uint32_t>(job.band_count) > job.window_length / 2u) {
        error_report("vocode_run: the job's sizes are not derived");
    }
    make_band_edges(job);
    make_analysis_weights(job);
    vocode_alloc_buffers(job);
    const int n = static_cast<int>(job.window_length);
    job.fft_tables = fft_make_tables(n);
    // Made once for the run, so that no window allocates or evaluates a sine or cosine.
    fft_derive_tables(job.fft_tables, n);
    job.spectrum_workspace = fft_make_spectrum_workspace(n);
    vocode_stream(job);
    // Written out and checked before anything else is released: a full disk may show only in
    // the last bytes, and the file stays this job's incomplete output until they are down.
    wave_finish(job.output.release());
    if (job.state->created) {
        output_replace(job.state->temporary, job.state->final_path, job.output_name);
        job.state->created = false;
    }
    vocode_release(job);
}

void vocode_alloc_buffers(VocoderJob &job) {
    const std::uint32_t n = job.window_length;
    job.modulator_samples.reset(checked_malloc_array<std::int16_t>(n));
    job.carrier_samples.reset(checked_malloc_array<std::int16_t>(n));
    job.output_a.reset(checked_malloc_array<std::int16_t>(n));
    job.output_b.reset(checked_malloc_array<std::int16_t>(n));
    job.modulator_window.reset(checked_malloc_array<double>(n));
    job.carrier_spectrum.reset(checked_malloc_array<Complex>(n));
    job.output_spectrum.reset(checked_malloc_array<Complex>(n));
}

namespace {

// About this many samples are written between two calls of output_write_back: the disk works
// while the run goes on, and the flush at its end has little left to do.
constexpr std::uint32_t WRITE_BACK_SAMPLES = 1u << 19;

// ---- The window loop on one thread ------------------------------------------------------------

// The windows after the first, each read, vocoded, crossfaded and written in turn. held is the
// end of the first window's output (V samples); on return it is the end of the last window
// processed. Returns the loop index after that window.
std::int32_t stream_on_caller(VocoderJob &job, const std::int16_t *&held) {
    const std::uint32_t n = job.window_length;
    const std::uint32_t v = job.window_overlap;
    const std::uint32_t s = n - v;
    const WindowWork work = job_work(job);

    // The two output buffers take turns, so the held samples are never copied.
    std::int16_t *current = job.output_b.get();
    std::int16_t *previous = job.output_a.get();
    std::int32_t i = 0;
    std::uint32_t unflushed = 0;
    for (;;) {
        const std::uint32_t got =
            vocode_read_modulator(job.modulator.get(), job.modulator_samples.get() + v, s);
        if (got == 0) {
            break;
        }
        if (stop_at(job, i)) {
            break;
        }
        vocode_read_carrier(job.carrier.get(), job.carrier_samples.get() + v, s);
        process_window(job, work, job.modulator_samples.get(), job.carrier_samples.get(), current,
                       static_cast<std::uint32_t>(i) + 1u);
        crossfade(current, previous + s, v);
        wave_write(job.output.get(), current, s);
        slide(job);
        unflushed += s;
        if (unflushed >= WRITE_BACK_SAMPLES) {
            output_write_back(job.output.get());
            unflushed = 0;
        }

        std::int16_t *swap = current;
        current = previous;
        previous = swap;
        i = i + 1;
    }
    held = previous + s;
    return i;
}

// ---- The window loop with helper threads ------------------------------------------------------
//
// The caller's thread reads the inputs a task of K windows at a time into a ring of tasks, hands
// them out in order, and takes their output windows back in order to crossfade, write and call
// the hooks exactly where the single-threaded loop does. The other threads only vocode windows;
// so does the caller while it waits. Nothing they do can fail: every buffer is allocated, and
// every report made, on the caller's thread.

// About this many output samples per task: enough work to make handing it out cheap, little
// enough to keep the ring small.
constexpr std::uint32_t TASK_SAMPLES = 32768;

// Tasks in the ring per thread: the caller reads ahead while the others compute.
constexpr std::uint32_t TASKS_PER_THREAD = 2;

enum class TaskState { Free, Queued, Taken, Done };

struct Task {
    // V samples that the previous task read last, then K * S read for this one: window j's N
    // samples start at j * S.
    MallocPtr<std::int16_t> modulator;
    MallocPtr<std::int16_t> carrier;
    MallocPtr<std::int16_t> output; // K windows of N samples
    std::uint32_t first = 0;        // the index of its first window (the run's first is 0)
    std::uint32_t windows = 0;      // read in full
    bool last = false;              // no task follows: the modulator ended or a read failed
    // A read that reported, kept until the run reaches the window it belongs to, and whether
    // it was the modulator's (made before that window's step) or the carrier's (after it).
    std::exception_ptr failure;
    bool failure_before_step = false;
    TaskState state = TaskState::Free;
};

// The arrays and tables of one helper thread.
struct ThreadStorage {
    FftTables fft_tables;
    FftSpectrumWorkspace spectrum_workspace;
    MallocPtr<double> modulator_window;
    MallocPtr<Complex> carrier_spectrum;
    MallocPtr<Complex> output_spectrum;
};

// What the threads share; the counts and states under lock.
struct Ring {
    Ring(const VocoderJob &run_job, Task *ring_tasks, std::uint32_t ring_size)
        : job(run_job), tasks(ring_tasks), size(ring_size) {}

    const VocoderJob &job;
    Task *tasks;
    std::uint32_t size;
    std::uint64_t queued = 0; // tasks handed out so far: task q sits at q % size
    std::uint64_t taken = 0;  // of those, taken by a thread
    std::mutex lock;
    std::condition_variable work_queued;
    std::condition_variable work_done;
    std::atomic<bool> stopping{false};
};

void compute_task(Ring &ring, Task &task, const WindowWork &work) {
    const VocoderJob &job = ring.job;
    const std::uint32_t n = job.window_length;
    const std::uint32_t s = n - job.window_overlap;
    for (std::uint32_t j = 0; j < task.windows; ++j) {
        if (ring.stopping.load(std::memory_order_relaxed)) {
            return; // the run is over: nothing more of this is written
        }
        const std::size_t at = static_cast<std::size_t>(j) * s;
        process_window(job, work, task.modulator.get() + at, task.carrier.get() + at,
                       task.output.get() + static_cast<std::size_t>(j) * n, task.first + j);
    }
}

// Takes the next queued task and computes it; called and returning with the lock held.
void take_and_compute(Ring &ring, std::unique_lock<std::mutex> &held, const WindowWork &work) {
    Task &task = ring.tasks[ring.taken % ring.size];
    ++ring.taken;
    task.state = TaskState::Taken;
    held.unlock();
    compute_task(ring, task, work);
    held.lock();
    task.state = TaskState::Done;
}

void helper_thread(Ring &ring, WindowWork work) {
    std::unique_lock<std::mutex> held(ring.lock);
    for (;;) {
        ring.work_queued.wait(held, [&] { return ring.stopping || ring.taken < ring.queued; });
        if (ring.stopping) {
            return;
        }
        take_and_compute(ring, held, work);
        // Told without the lock held, so that the caller does not wake only to wait for it.
        held.unlock();
        ring.work_done.notify_one();
        held.lock();
    }
}

// The helper threads of one run: on destruction, however the run ends, they are told to stop
// and joined, so that none outlives it.
class Helpers {
public:
    explicit Helpers(Ring &ring) : ring_(ring) {}
    Helpers(const Helpers &) = delete;
    Helpers &operator=(const Helpers &) = delete;
    ~Helpers() {
        {
            const std::lock_guard<std::mutex> held(ring_.lock);
            ring_.stopping = true;
        }
        ring_.work_queued.notify_all();
        for (std::uint32_t t = 0; t < count_; ++t) {
            threads_[t].join();
        }
    }

    // A thread the system refuses leaves the work to the others and to the caller. Each starts
    // with the signals a process is sent blocked, so that they still reach the caller's thread
    // alone, whose handlers and guarded steps expect them there; the faults a thread raises
    // itself stay open, so that they end the process as before.
    void start(const WindowWork &work) {
        sigset_t blocked;
        sigfillset(&blocked);
        for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
            sigdelset(&blocked, fault);
        }
        sigset_t previous;
        pthread_sigmask(SIG_BLOCK, &blocked, &previous);
        try {
            threads_[count_] = std::thread(helper_thread, std::ref(ring_), work);
            ++count_;
        } catch (const std::exception &) {
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

private:
    Ring &ring_;
    std::thread threads_[VOCODE_MAX_THREADS];
    std::uint32_t count_ = 0;
};

// Reads the next task's windows: the same reads, in the same order, as the loop on one thread
// makes, continued past where the run may yet be stopped (what is read there is never written).
// A read that reports ends the reading; its report is kept for when the run gets there.
void read_task(VocoderJob &job, Task &task, const std::int16_t *modulator_context,
               const std::int16_t *carrier_context, std::uint32_t windows_per_task) {
    const std::uint32_t v = job.window_overlap;
    const std::uint32_t s = job.window_length - v;
    std::memmove(task.modulator.get(), modulator_context, v * sizeof(std::int16_t));
    std::memmove(task.carrier.get(), carrier_context, v * sizeof(std::int16_t));
    task.windows = 0;
    task.last = false;
    task.failure = nullptr;
    bool modulator_read = true;
    try {
        while (task.windows < windows_per_task) {
            const std::size_t at = v + static_cast<std::size_t>(task.windows) * s;
            modulator_read = true;
            if (vocode_read_modulator(job.modulator.get(), task.modulator.get() + at, s) == 0) {
                task.last = true;
                break;
            }
            modulator_read = false;
            vocode_read_carrier(job.carrier.get(), task.carrier.get() + at, s);
            ++task.windows;
        }
    } catch (...) {
        task.failure = std::current_exception();
        task.failure_before_step = modulator_read;
        task.last = true;
    }
}

// The windows after the first, as stream_on_caller, with helpers more threads.
std::int32_t stream_with_helpers(VocoderJob &job, const std::int16_t *&held, std::uint32_t helpers,
                                 std::uint32_t windows_per_task) {
    const std::uint32_t n = job.window_length;
    const std::uint32_t v = job.window_overlap;
    const std::uint32_t s = n - v;

    // Everything is allocated before the first thread starts.
    Task tasks[VOCODE_MAX_THREADS * TASKS_PER_THREAD];
    const std::uint32_t ring_size = (helpers + 1) * TASKS_PER_THREAD;
    const std::size_t input_length = v + static_cast<std::size_t>(windows_per_task) * s;
    for (std::uint32_t t = 0; t < ring_size; ++t) {
        tasks[t].modulator.reset(checked_malloc_array<std::int16_t>(input_length));
        tasks[t].carrier.reset(checked_malloc_array<std::int16_t>(input_length));
        tasks[t].output.reset(
            checked_malloc_array<std::int16_t>(static_cast<std::size_t>(windows_per_task) * n));
    }
    ThreadStorage storage[VOCODE_MAX_THREADS];
    for (std::uint32_t t = 0; t < helpers; ++t) {
        storage[t].fft_tables = fft_copy_tables(job.fft_tables, static_cast<int>(n));
        storage[t].spectrum_workspace =
            fft_copy_spectrum_workspace(job.spectrum_workspace, static_cast<int>(n));
        storage[t].modulator_window.reset(checked_malloc_array<double>(n));
        storage[t].carrier_spectrum.reset(checked_malloc_array<Complex>(n));
        storage[t].output_spectrum.reset(checked_malloc_array<Complex>(n));
    }

    Ring ring(job, tasks, ring_size);
    // Declared after what they use, so that they are joined before any of it goes.
    Helpers threads(ring);
    for (std::uint32_t t = 0; t < helpers; ++t) {
        threads.start({storage[t].modulator_window.get(), storage[t].carrier_spectrum.get(),
                       storage[t].output_spectrum.get(), &storage[t].fft_tables,
                       &storage[t].spectrum_workspace});
    }
    const WindowWork own_work = job_work(job);

    // After the first window the inputs' last V samples are at the front of its buffers.
    const std::int16_t *modulator_context = job.modulator_samples.get();
    const std::int16_t *carrier_context = job.carrier_samples.get();
    std::uint32_t next_first = 1;
    bool reading = true;
    auto read_next = [&] {
        Task &task = tasks[ring.queued % ring_size];
        read_task(job, task, modulator_context, carrier_context, windows_per_task);
        task.first = next_first;
        next_first += task.windows;
        modulator_context = task.modulator.get() + static_cast<std::size_t>(task.windows) * s;
        carrier_context = task.carrier.get() + static_cast<std::size_t>(task.windows) * s;
        reading = !task.last;
        if (task.windows == 0 && !task.failure) {
            return; // the modulator ended with the previous task
        }
        {
            const std::lock_guard<std::mutex> lock(ring.lock);
            task.state = TaskState::Queued;
            ++ring.queued;
        }
        ring.work_queued.notify_one();
    };
    while (reading && ring.queued < ring_size) {
        read_next();
    }

    // The held samples move to the second output buffer whenever their task is read again, and
    // when the loop ends, since the tasks go with it.
    std::int16_t *kept = job.output_b.get();
    auto keep_held = [&] {
        if (held != kept) {
            std::memcpy(kept, held, v * sizeof(std::int16_t));
            held = kept;
        }
    };
    std::int32_t i = 0;
    std::uint32_t unflushed = 0;
    for (std::uint64_t q = 0; q < ring.queued; ++q) {
        Task &task = tasks[q % ring_size];
        {
            // Waiting, the caller computes what no thread has taken yet.
            std::unique_lock<std::mutex> lock(ring.lock);
            while (task.state != TaskState::Done) {
                if (ring.taken < ring.queued) {
                    take_and_compute(ring, lock, own_work);
                } else {
                    ring.work_done.wait(lock);
                }
            }
        }
        for (std::uint32_t j = 0; j < task.windows; ++j) {
            if (stop_at(job, i)) {
                keep_held();
                return i;
            }
            std::int16_t *current = task.output.get() + static_cast<std::size_t>(j) * n;
            crossfade(current, held, v);
            wave_write(job.output.get(), current, s);
            held = current + s;
            i = i + 1;
            unflushed += s;
        }
        if (unflushed >= WRITE_BACK_SAMPLES) {
            output_write_back(job.output.get());
            unflushed = 0;
        }
        if (task.failure) {
            if (!task.failure_before_step && stop_at(job, i)) {
                keep_held();
                return i;
            }
            std::rethrow_exception(task.failure);
        }
        if (reading) {
            keep_held();
            read_next();
        }
    }
    keep_held();
    return i;
}

// Threads worth starting for a run of count further windows: each gets at least two tasks.
std::uint32_t helpers_for(const VocoderJob &job, std::uint32_t count,
                          std::uint32_t windows_per_task) {
    std::uint32_t threads =
        job.thread_count < VOCODE_MAX_THREADS ? job.thread_count : VOCODE_MAX_THREADS;
    const std::uint32_t tasks = count / windows_per_task;
    if (threads > tasks / TASKS_PER_THREAD) {
        threads = tasks / TASKS_PER_THREAD;
    }
    return threads > 1 ? threads - 1 : 0;
}

} // namespace

void vocode_stream(VocoderJob &job) {
    const std::uint32_t n = job.window_length;
    const std::uint32_t v = job.window_overlap;
    const std::uint32_t s = n - v;
    const std::uint32_t l = job.modulator_length;

    // Windows that lie wholly within the modulator; none when it is shorter than the overlap.
    const std::uint32_t count = (l >= v) ? (l - v) / s : 0u;

    // The first window takes N samples of each input; its first S samples are written as they
    // are, the last V are held for the crossfade.
    vocode_read_modulator(job.modulator.get(), job.modulator_samples.get(), n);
    vocode_read_carrier(job.carrier.get(), job.carrier_samples.get(), n);
    process_window(job, job_work(job), job.modulator_samples.get(), job.carrier_samples.get(),
                   job.output_a.get(), 0);
    wave_write(job.output.get(), job.output_a.get(), s);
    slide(job);

    call_begin(job, count);

    const std::int16_t *held = job.output_a.get() + s;
    std::uint32_t windows_per_task = job.windows_per_task;
    if (windows_per_task == 0) {
        windows_per_task = n < TASK_SAMPLES ? TASK_SAMPLES / n : 1u;
    }
    const std::uint32_t helpers = helpers_for(job, count, windows_per_task);
    const std::int32_t i = helpers == 0 ? stream_on_caller(job, held)
                                        : stream_with_helpers(job, held, helpers, windows_per_task);

    // The held end of the last window processed.
    wave_write(job.output.get(), held, v);

    job.output_samples = n + std::uint64_t{static_cast<std::uint32_t>(i)} * s;
    call_last_step(job, i - 1);
}

std::uint32_t vocode_read_modulator(WaveFile *handle, std::int16_t *samples, std::uint32_t count) {
    const std::uint32_t n = wave_read(handle, samples, count);
    // Zeros complete the last window and keep every window after the end silent.
    for (std::uint32_t i = n; i < count; ++i) {
        samples[i] = 0;
    }
    return n;
}

void vocode_read_carrier(WaveFile *handle, std::int16_t *samples, std::uint32_t count) {
    // The carrier continues from its first sample the moment it ends, also within one window.
    while (count != 0) {
        const std::uint32_t n = wave_read(handle, samples, count);
        if (n < count) {
            wave_seek(handle, 0);
        }
        samples += n;
        count -= n;
    }
}

void vocode_to_real(const std::int16_t *samples, double *out, std::uint32_t count,
                    std::int16_t max) {
    to_real(samples, out, count, max);
}

void vocode_to_complex(const std::int16_t *samples, Complex *out, std::uint32_t count,
                       std::int16_t max) {
    to_complex(samples, out, count, max);
}

void vocode_to_samples(const Complex *in, std::int16_t *out, std::uint32_t count, std::int16_t max,
                       double volume) {
    to_samples(in, out, count, max, volume);
}

void vocode_free_buffers(VocoderJob &job) {
    job.output_spectrum.reset();
    job.carrier_spectrum.reset();
    job.modulator_window.reset();
    job.output_a.reset();
    job.output_b.reset();
    job.carrier_samples.reset();
    job.modulator_samples.reset();
    job.fft_tables.cos_table.reset();
    job.fft_tables.sin_table.reset();
    job.fft_tables.bitrev_table.reset();
    job.fft_tables.twiddles.reset();
    job.fft_tables.swaps.reset();
    job.spectrum_workspace = FftSpectrumWorkspace{};
    job.band_edges.reset();
    job.analysis_weights.reset();
}

void vocode_close_files(VocoderJob &job) {
    job.output.reset();
    // A temporary file that vocode_run did not put in place is an incomplete output.
    job.state.reset();
    job.modulator.reset();
    job.carrier.reset();
}

void vocode_release(VocoderJob &job) {
    vocode_free_buffers(job);
    vocode_close_files(job);
}

void vocode_discard(VocoderJob &job) {
    vocode_release(job);
}

WaveInfo vocode_output_info(const VocoderJob &job) {
    WaveInfo info{};
    info.rate = static_cast<std::int32_t>(job.modulator_rate);
    info.channels = 1;
    if (job.output) {
        info.bits = job.output->bits;
        info.format = job.output->format;
    }
    return info;
}

std::int32_t vocode_failing_role(const VocoderJob &job) {
    return job.state ? job.state->opening_role : -1;
}

void vocode_destroy_state(VocoderRunState *state) noexcept {
    delete state;
}
