// The file run: the job's files opened, the windows of both inputs read in order and vocoded
// (on the caller's thread, or on helper threads beside it) by the core's quantised windows, then
// crossfaded, written and put in place. Every output sample is the same at every thread count.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <sched.h>
#include <string>
#include <system_error>
#include <thread>

#include "core.h"
#include "notes.h"
#include "plan.h"
#include "pool.h"
#include "read_ahead.h"
#include "run_state.h"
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

// A carrier up to this long (2 MB, 24 s at 44.1 kHz) is kept in memory once read, so that
// playing it over and over costs neither a seek nor a decoder's restart.
constexpr std::uint32_t CARRIER_CACHE_SAMPLES = 1u << 20;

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
    job.state->reads_cost = job.state->reads_cost || job.carrier->stream_ops != nullptr;
    job.carrier.reset(wave_loop(job.carrier.release(), CARRIER_CACHE_SAMPLES));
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
    job.state->reads_cost = job.state->reads_cost || job.modulator->stream_ops != nullptr;
    job.modulator_length = static_cast<std::uint32_t>(info.length);
    job.modulator_rate = static_cast<std::uint32_t>(info.rate);
    job.state->opening_role = -1;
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

void vocode_open_files(VocoderJob &job) {
    // A job holds one run's files at a time; opening again would lose track of its output.
    if (job.carrier || job.modulator || job.output || job.state) {
        error_report("vocode_open_files: the job's files are open already");
    }
    const bool notes = job.shaping.notes;
    const bool synth = job.shaping.synth_wave != VOCODE_SYNTH_NONE && !notes;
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

    // A synthesised carrier, and one played from notes, take the modulator's rate, so they are
    // made once that is known.
    WaveInfo info{};
    if (synth || notes || job.io.modulator_first) {
        open_modulator(job, info);
        if (!synth && !notes) {
            open_carrier(job);
        }
    } else {
        open_carrier(job);
        open_modulator(job, info);
    }
    if (notes) {
        WaveInfo made{};
        job.state->opening_role = VOCODE_ROLE_CARRIER;
        job.carrier.reset(
            vocode_notes_file_carrier(job.carrier_name, job.shaping, job.modulator_rate, made));
        job.state->opening_role = -1;
        job.carrier_max = largest_magnitude(made.bits);
        job.state->reads_cost = true;
    } else if (synth) {
        vocode_synth_make(job.state->synth, job.shaping, job.modulator_rate);
        job.state->synthesised = true;
        job.carrier_max = 32767; // 16-bit samples, as a file of its own would hold them
    }

    // Replacing the output must not replace an input that is still to be read.
    const std::string final_path = vocode_output_final_path(job.output_name, job.output_name);
    if (output_is_an_input(job, final_path)) {
        error_report("vocode_open_files %s: output file is one of the input files",
                     job.output_name);
    }

    // info is still the modulator's: the output takes its format, rate, width and channels.
    if (written_directly(final_path) || vocode_output_names_a_descriptor(job.output_name)) {
        job.output.reset(create_output(job, job.output_name, info));
    } else {
        VocoderRunState &state = *job.state;
        state.final_path = final_path;
        state.temporary = vocode_output_create_temporary(final_path, job.output_name);
        state.created = true;
        job.output.reset(create_output(job, state.temporary.path.c_str(), info));
    }
    job.output_max = largest_magnitude(info.bits);
}

namespace {

// About this many output samples per task of the helper threads: enough work to make handing it
// out cheap, little enough to keep the ring small.
constexpr std::uint32_t TASK_SAMPLES = 32768;

// Tasks a thread gets at least, or fewer threads start.
constexpr std::uint32_t TASKS_PER_THREAD = 2;

std::uint32_t windows_per_task(const VocoderJob &job) {
    if (job.windows_per_task != 0) {
        return job.windows_per_task;
    }
    return job.window_length < TASK_SAMPLES ? TASK_SAMPLES / job.window_length : 1u;
}

// The threads the run may use within its working memory; a window that needs more than that on
// one thread is refused before anything is allocated.
std::uint32_t threads_within_memory(const VocoderJob &job, const VocoderPlan &plan) {
    const std::size_t alone = vocode_plan_working_bytes(plan, 1, 0);
    if (alone > VOCODE_MAX_WORKING_BYTES) {
        error_report_kind(ErrorKind::limit,
                          "vocode_run: a window of %u samples needs %zu MB of working memory, "
                          "more than the %zu MB a run may take",
                          plan.window_length, alone >> 20, VOCODE_MAX_WORKING_BYTES >> 20);
    }
    std::uint32_t threads =
        job.thread_count < VOCODE_MAX_THREADS ? job.thread_count : VOCODE_MAX_THREADS;
    while (threads > 1 && vocode_plan_working_bytes(plan, threads, windows_per_task(job)) >
                              VOCODE_MAX_WORKING_BYTES) {
        --threads;
    }
    return threads < 1 ? 1 : threads;
}

// The run's plan from the job's derived sizes, and what every window reads, made once.
void make_work(VocoderJob &job) {
    VocoderRunState &state = *job.state;
    VocoderPlan &plan = state.plan;
    plan.rate = job.modulator_rate;
    plan.window_length = job.window_length;
    plan.window_overlap = job.window_overlap;
    plan.band_count = static_cast<std::uint32_t>(job.band_count);
    vocode_band_range(job.shaping, plan.rate, plan.window_length, plan.band_first, plan.band_end);
    state.threads = threads_within_memory(job, plan);
    if (plan.band_end == plan.band_first) {
        char range[96];
        std::snprintf(range, sizeof range, "%g to %g Hz", job.shaping.low_hz, job.shaping.high_hz);
        error_report("vocode_run: no frequency bin lies in the band range %s", range);
    }
    state.band_edges.reset(checked_malloc_array<std::uint32_t>(std::size_t{plan.band_count} + 1));
    vocode_plan_band_edges(plan, job.shaping, state.band_edges.get());
    if (job.shaping.analysis_window == VOCODE_ANALYSIS_HANN) {
        state.analysis_weights.reset(checked_malloc_array<double>(plan.window_length));
        vocode_plan_hann_weights(plan, state.analysis_weights.get());
    }

    VocoderWindowWork &work = state.work;
    work.bands.window_length = plan.window_length;
    work.bands.band_count = plan.band_count;
    work.bands.edges = state.band_edges.get();
    work.bands.weights = state.analysis_weights.get();
    work.bands.normalize = job.normalize != 0;
    work.bands.gate = job.shaping.gate;
    work.bands.gate_power = vocode_gate_power(job.shaping.gate_db);
    work.volume = job.volume;
    work.noise =
        job.shaping.noise > 1.0 ? 1.0 : (job.shaping.noise > 0.0 ? job.shaping.noise : 0.0);
    work.synth = state.synthesised ? &state.synth : nullptr;
    work.modulator_max = job.modulator_max;
    work.carrier_max = job.carrier_max;
    work.output_max = job.output_max;
}

} // namespace

void vocode_run(VocoderJob &job) {
    if (!job.modulator || !job.output || !job.state || (!job.carrier && !job.state->synthesised)) {
        error_report("vocode_run: the job's files are not open");
    }
    if (job.window_length < 2 || job.window_overlap >= job.window_length || job.band_count < 1 ||
        static_cast<std::uint32_t>(job.band_count) > job.window_length / 2u) {
        error_report("vocode_run: the job's sizes are not derived");
    }
    make_work(job);
    vocode_alloc_buffers(job);
    VocoderRunState &state = *job.state;
    const int n = static_cast<int>(job.window_length);
    state.caller.fft_tables = fft_make_tables(n);
    // Made once for the run, so that no window allocates or evaluates a sine or cosine.
    fft_derive_tables(state.caller.fft_tables, n);
    state.caller.spectrum_workspace = fft_make_spectrum_workspace(n);
    vocode_stream(job);
    // Written out and checked before anything else is released: a full disk may show only in
    // the last bytes, and the file stays this job's incomplete output until they are down.
    wave_finish(job.output.release());
    if (state.created) {
        vocode_output_replace(state.temporary, state.final_path, job.output_name);
        state.created = false;
    }
    vocode_release(job);
}

namespace {

// A thread's window arrays; its tables are made or copied apart.
void allocate_arrays(VocoderThreadArrays &arrays, std::uint32_t n) {
    arrays.modulator_window.reset(checked_malloc_array<double>(n));
    arrays.carrier_spectrum.reset(checked_malloc_array<Complex>(n));
    arrays.output_spectrum.reset(checked_malloc_array<Complex>(n));
    arrays.made_carrier.reset(checked_malloc_array<std::int16_t>(n));
}

} // namespace

void vocode_alloc_buffers(VocoderJob &job) {
    VocoderRunState &state = *job.state;
    const std::uint32_t n = job.window_length;
    state.modulator_samples.reset(checked_malloc_array<std::int16_t>(n));
    state.carrier_samples.reset(checked_malloc_array<std::int16_t>(n));
    state.output_a.reset(checked_malloc_array<std::int16_t>(n));
    state.output_b.reset(checked_malloc_array<std::int16_t>(n));
    allocate_arrays(state.caller, n);
}

namespace {

// About this many samples are written between two calls of vocode_output_write_back: the disk works
// while the run goes on, and the flush at its end has little left to do.
constexpr std::uint32_t WRITE_BACK_SAMPLES = 1u << 19;

// What a window's stages work in, from one thread's arrays.
VocoderWorkspace space_of(VocoderThreadArrays &arrays) {
    VocoderWorkspace space;
    space.tables = &arrays.fft_tables;
    space.spectrum = &arrays.spectrum_workspace;
    space.modulator_window = arrays.modulator_window.get();
    space.carrier_spectrum = arrays.carrier_spectrum.get();
    space.output_spectrum = arrays.output_spectrum.get();
    space.carrier_samples = arrays.made_carrier.get();
    space.made_from = &arrays.made_from;
    return space;
}

// Moves the last V samples of both input windows to their front. The ranges overlap when
// V > S; memmove gives what copying them in increasing order gives.
void slide(VocoderRunState &state, std::uint32_t n, std::uint32_t v) {
    const std::uint32_t s = n - v;
    std::memmove(state.modulator_samples.get(), state.modulator_samples.get() + s,
                 v * sizeof(std::int16_t));
    std::memmove(state.carrier_samples.get(), state.carrier_samples.get() + s,
                 v * sizeof(std::int16_t));
}

// Where the run reads its inputs: from the read-ahead thread when it has one, else itself.
struct RunInputs {
    WaveFile *modulator;
    WaveFile *carrier; // null when the run makes its carrier
    VocoderReadAhead *ahead;

    std::uint32_t read_modulator(std::int16_t *samples, std::uint32_t count) const {
        return ahead != nullptr ? vocode_read_ahead_modulator(ahead, samples, count)
                                : vocode_read_modulator(modulator, samples, count);
    }
    void read_carrier(std::int16_t *samples, std::uint32_t count) const {
        if (ahead != nullptr) {
            vocode_read_ahead_carrier(ahead, samples, count);
        } else {
            vocode_read_carrier(carrier, samples, count);
        }
    }
};

// The read-ahead thread of one run: stopped and joined however the run ends.
struct ReadAheadGuard {
    VocoderReadAhead *ahead;
    ~ReadAheadGuard() { vocode_read_ahead_stop(ahead); }
};

// ---- The window loop on one thread ------------------------------------------------------------

// The windows after the first, each read, vocoded, crossfaded and written in turn. held is the
// end of the first window's output (V samples); on return it is the end of the last window
// processed. Returns the loop index after that window.
std::int32_t stream_on_caller(VocoderJob &job, const RunInputs &inputs, const std::int16_t *&held) {
    VocoderRunState &state = *job.state;
    const std::uint32_t n = job.window_length;
    const std::uint32_t v = job.window_overlap;
    const std::uint32_t s = n - v;
    const VocoderWorkspace space = space_of(state.caller);
    const std::int16_t *carrier = state.synthesised ? nullptr : state.carrier_samples.get();

    // The two output buffers take turns, so the held samples are never copied.
    std::int16_t *current = state.output_b.get();
    std::int16_t *previous = state.output_a.get();
    std::int32_t i = 0;
    std::uint32_t unflushed = 0;
    for (;;) {
        const std::uint32_t got = inputs.read_modulator(state.modulator_samples.get() + v, s);
        if (got == 0) {
            break;
        }
        if (stop_at(job, i)) {
            break;
        }
        if (!state.synthesised) {
            inputs.read_carrier(state.carrier_samples.get() + v, s);
        }
        const std::uint64_t position = (std::uint64_t{static_cast<std::uint32_t>(i)} + 1u) * s;
        vocode_quantised_window(state.work, space, state.modulator_samples.get(), carrier, position,
                                current);
        vocode_crossfade(current, previous + s, v);
        wave_write(job.output.get(), current, s);
        slide(state, n, v);
        unflushed += s;
        if (unflushed >= WRITE_BACK_SAMPLES) {
            vocode_output_write_back(job.output.get());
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
// them to the pool in order, and takes their output windows back in order to crossfade, write
// and call the hooks exactly where the single-threaded loop does. The helpers only vocode
// windows; so does the caller while it waits.

struct Threads;

struct Task {
    VocoderPoolTask work;
    Threads *threads = nullptr;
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
};

// What the tasks share: the run's window work and every thread's arrays (0: the caller's).
struct Threads {
    const VocoderWindowWork *work = nullptr;
    VocoderWorkspace spaces[VOCODE_MAX_THREADS];
    VocoderPool *pool = nullptr;
    std::uint32_t window_length = 0;
    std::uint32_t hop = 0;
    std::uint32_t overlap = 0;
    bool synthesised = false;
    // Whether a task fades its windows after the first in itself, off the caller's serial path.
    // Only when V <= S: a window's fade then leaves its last V samples, which the next window
    // fades from, as they are; with a longer overlap each fade depends on the one before, back
    // to the previous task's, and the caller makes them all in order.
    bool fades_in_task = false;
};

void compute_task(void *context, std::uint32_t thread) {
    Task &task = *static_cast<Task *>(context);
    const Threads &threads = *task.threads;
    const std::uint32_t n = threads.window_length;
    const std::uint32_t s = threads.hop;
    for (std::uint32_t j = 0; j < task.windows; ++j) {
        if (vocode_pool_stopping(threads.pool)) {
            return; // the run is over: nothing more of this is written
        }
        const std::size_t at = static_cast<std::size_t>(j) * s;
        vocode_quantised_window(*threads.work, threads.spaces[thread], task.modulator.get() + at,
                                threads.synthesised ? nullptr : task.carrier.get() + at,
                                (std::uint64_t{task.first} + j) * s,
                                task.output.get() + static_cast<std::size_t>(j) * n);
        if (threads.fades_in_task && j > 0) {
            std::int16_t *current = task.output.get() + static_cast<std::size_t>(j) * n;
            vocode_crossfade(current, current - n + s, threads.overlap);
        }
    }
}

// The pool of one run: stopped and joined however the run ends, so that no thread outlives it.
struct PoolGuard {
    VocoderPool *pool;
    ~PoolGuard() { vocode_pool_stop(pool); }
};

// Reads the next task's windows: the same reads, in the same order, as the loop on one thread
// makes, continued past where the run may yet be stopped (what is read there is never written).
// A read that reports ends the reading; its report is kept for when the run gets there.
void read_task(const VocoderJob &job, const RunInputs &inputs, Task &task,
               const std::int16_t *modulator_context, const std::int16_t *carrier_context,
               std::uint32_t windows_per_task) {
    const std::uint32_t v = job.window_overlap;
    const std::uint32_t s = job.window_length - v;
    const bool synthesised = job.state->synthesised;
    std::memmove(task.modulator.get(), modulator_context, v * sizeof(std::int16_t));
    if (!synthesised) {
        std::memmove(task.carrier.get(), carrier_context, v * sizeof(std::int16_t));
    }
    task.windows = 0;
    task.last = false;
    task.failure = nullptr;
    bool modulator_read = true;
    try {
        while (task.windows < windows_per_task) {
            const std::size_t at = v + static_cast<std::size_t>(task.windows) * s;
            modulator_read = true;
            if (inputs.read_modulator(task.modulator.get() + at, s) == 0) {
                task.last = true;
                break;
            }
            modulator_read = false;
            if (!synthesised) {
                inputs.read_carrier(task.carrier.get() + at, s);
            }
            ++task.windows;
        }
    } catch (...) {
        task.failure = std::current_exception();
        task.failure_before_step = modulator_read;
        task.last = true;
    }
}

// The windows after the first, as stream_on_caller, with helpers more threads.
std::int32_t stream_with_helpers(VocoderJob &job, const RunInputs &inputs,
                                 const std::int16_t *&held, std::uint32_t helpers,
                                 std::uint32_t windows_per_task) {
    VocoderRunState &state = *job.state;
    const std::uint32_t n = job.window_length;
    const std::uint32_t v = job.window_overlap;
    const std::uint32_t s = n - v;
    const bool synthesised = state.synthesised;

    // Everything is allocated before the first thread starts.
    Task tasks[VOCODE_MAX_THREADS * VOCODE_TASKS_IN_FLIGHT];
    const std::uint32_t ring_size = (helpers + 1) * VOCODE_TASKS_IN_FLIGHT;
    const std::size_t input_length = v + static_cast<std::size_t>(windows_per_task) * s;
    Threads threads;
    for (std::uint32_t t = 0; t < ring_size; ++t) {
        tasks[t].threads = &threads;
        tasks[t].work.run = compute_task;
        tasks[t].work.context = &tasks[t];
        tasks[t].modulator.reset(checked_malloc_array<std::int16_t>(input_length));
        if (!synthesised) {
            tasks[t].carrier.reset(checked_malloc_array<std::int16_t>(input_length));
        }
        tasks[t].output.reset(
            checked_malloc_array<std::int16_t>(static_cast<std::size_t>(windows_per_task) * n));
    }
    VocoderThreadArrays storage[VOCODE_MAX_THREADS];
    threads.work = &state.work;
    threads.window_length = n;
    threads.hop = s;
    threads.overlap = v;
    threads.synthesised = synthesised;
    threads.fades_in_task = v <= s;
    threads.spaces[0] = space_of(state.caller);
    for (std::uint32_t t = 0; t < helpers; ++t) {
        VocoderThreadArrays &own = storage[t];
        own.fft_tables = fft_copy_tables(state.caller.fft_tables, static_cast<int>(n));
        own.spectrum_workspace =
            fft_copy_spectrum_workspace(state.caller.spectrum_workspace, static_cast<int>(n));
        allocate_arrays(own, n);
        threads.spaces[t + 1] = space_of(own);
    }

    // Declared after what its threads use, so that they are joined before any of it goes.
    const PoolGuard pool{vocode_pool_start(helpers, ring_size)};
    threads.pool = pool.pool;

    // After the first window the inputs' last V samples are at the front of its buffers.
    const std::int16_t *modulator_context = state.modulator_samples.get();
    const std::int16_t *carrier_context = state.carrier_samples.get();
    std::uint32_t next_first = 1;
    std::uint64_t queued = 0;
    bool reading = true;
    auto read_next = [&] {
        Task &task = tasks[queued % ring_size];
        read_task(job, inputs, task, modulator_context, carrier_context, windows_per_task);
        task.first = next_first;
        next_first += task.windows;
        modulator_context = task.modulator.get() + static_cast<std::size_t>(task.windows) * s;
        if (!synthesised) {
            carrier_context = task.carrier.get() + static_cast<std::size_t>(task.windows) * s;
        }
        reading = !task.last;
        if (task.windows == 0 && !task.failure) {
            return; // the modulator ended with the previous task
        }
        vocode_pool_submit(pool.pool, &task.work);
        ++queued;
    };
    while (reading && queued < ring_size) {
        read_next();
    }

    // The held samples move to the second output buffer whenever their task is read again, and
    // when the loop ends, since the tasks go with it.
    std::int16_t *kept = state.output_b.get();
    auto keep_held = [&] {
        if (held != kept) {
            std::memcpy(kept, held, v * sizeof(std::int16_t));
            held = kept;
        }
    };
    std::int32_t i = 0;
    std::uint32_t unflushed = 0;
    for (std::uint64_t q = 0; q < queued; ++q) {
        Task &task = tasks[q % ring_size];
        vocode_pool_wait(pool.pool, &task.work);
        for (std::uint32_t j = 0; j < task.windows; ++j) {
            if (stop_at(job, i)) {
                keep_held();
                return i;
            }
            std::int16_t *current = task.output.get() + static_cast<std::size_t>(j) * n;
            if (j == 0 || !threads.fades_in_task) {
                vocode_crossfade(current, held, v);
            }
            wave_write(job.output.get(), current, s);
            held = current + s;
            i = i + 1;
            unflushed += s;
        }
        if (unflushed >= WRITE_BACK_SAMPLES) {
            vocode_output_write_back(job.output.get());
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
    std::uint32_t threads = job.state->threads;
    const std::uint32_t tasks = count / windows_per_task;
    if (threads > tasks / TASKS_PER_THREAD) {
        threads = tasks / TASKS_PER_THREAD;
    }
    return threads > 1 ? threads - 1 : 0;
}

} // namespace

void vocode_stream(VocoderJob &job) {
    VocoderRunState &state = *job.state;
    const std::uint32_t n = job.window_length;
    const std::uint32_t v = job.window_overlap;
    const std::uint32_t s = n - v;
    const std::uint32_t l = job.modulator_length;

    // Windows that lie wholly within the modulator; none when it is shorter than the overlap.
    const std::uint32_t count = (l >= v) ? (l - v) / s : 0u;

    // A run spread over three threads or more whose reads decode, convert, resample or play notes
    // has its inputs read ahead on one of them while the others vocode the windows.
    const std::uint32_t task_windows = windows_per_task(job);
    std::uint32_t helpers = helpers_for(job, count, task_windows);
    WaveFile *carrier = state.synthesised ? nullptr : job.carrier.get();
    const ReadAheadGuard ahead{helpers > 1 && state.reads_cost
                                   ? vocode_read_ahead_start(job.modulator.get(), carrier, n, s)
                                   : nullptr};
    if (ahead.ahead != nullptr) {
        --helpers;
    }
    const RunInputs inputs{job.modulator.get(), carrier, ahead.ahead};

    // The first window takes N samples of each input; its first S samples are written as they
    // are, the last V are held for the crossfade.
    inputs.read_modulator(state.modulator_samples.get(), n);
    if (!state.synthesised) {
        inputs.read_carrier(state.carrier_samples.get(), n);
    }
    vocode_quantised_window(state.work, space_of(state.caller), state.modulator_samples.get(),
                            state.synthesised ? nullptr : state.carrier_samples.get(), 0,
                            state.output_a.get());
    wave_write(job.output.get(), state.output_a.get(), s);
    slide(state, n, v);

    call_begin(job, count);

    const std::int16_t *held = state.output_a.get() + s;
    const std::int32_t i = helpers == 0
                               ? stream_on_caller(job, inputs, held)
                               : stream_with_helpers(job, inputs, held, helpers, task_windows);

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

void vocode_free_buffers(VocoderJob &job) {
    if (!job.state) {
        return;
    }
    VocoderRunState &state = *job.state;
    state.caller.output_spectrum.reset();
    state.caller.carrier_spectrum.reset();
    state.caller.modulator_window.reset();
    state.output_a.reset();
    state.output_b.reset();
    state.carrier_samples.reset();
    state.modulator_samples.reset();
    state.caller = VocoderThreadArrays{};
    state.band_edges.reset();
    state.analysis_weights.reset();
}

void vocode_close_files(VocoderJob &job) {
    job.output.reset();
    // A temporary file that vocode_run did not put in place is an incomplete output; it goes
    // with the run's state.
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
