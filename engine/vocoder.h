// The Kelmira Vocoder engine's classic job: one vocoding run, from three file names and the
// settings to the finished output file. (file_run.h does all of it in one call; stream.h
// vocodes blocks of samples as they come.)
//
// A caller runs a job in this order: fill the settings and hooks (and install an error hook, if
// it wants one); vocode_open_files; vocode_derive_sizes; vocode_run (which releases everything
// when the output is complete); vocode_release. No operation returns on failure: each reports
// through error_report, which calls the installed hook or, with none, throws sorvenda::Failure.
// A caller that catches the failure calls vocode_discard, or lets the job go out of scope: either
// removes the incomplete output. Operations called out of this order, or twice, are reported
// ("vocode_open_files: the job's files are open already", "vocode_run: the job's files are not
// open"). The operations run on the caller's thread; a run on several threads starts its
// helpers inside vocode_run (from three threads, one may read the inputs: thread_count) and joins
// them before it returns.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "error.h"
#include "fft.h"
#include "plan.h"
#include "settings.h"
#include "version.h"
#include "wave.h"

// The caller's progress functions, called synchronously on the caller's thread. A null one is
// not called. begin(count) once, after the first window is written, with the number of windows that
// lie wholly within the modulator; step(i) before every further window (non-zero stops the run
// before that window) and once more after the tail, its result then ignored; end() last.
struct ProgressHooks {
    void (*begin)(std::uint32_t window_count);
    int (*step)(std::int32_t index);
    void (*end)();
};

// The inputs' roles, as the opening hook is told them.
constexpr int VOCODE_ROLE_CARRIER = 0;
constexpr int VOCODE_ROLE_MODULATOR = 1;

// How a front end opens the files itself, for example through a converting reader. Each hook
// returns an open handle (a classic or a stream handle) or reports; null hooks: wave_open and
// wave_create. The engine applies its own checks (mono, a carrier that is not empty) to what
// open_input returns.
struct VocoderIo {
    // Opens the input at path for its role and fills info as wave_open does.
    WaveFile *(*open_input)(void *context, const char *path, int role, WaveInfo &info) = nullptr;
    // Creates the output at path, which may be a temporary name in the output's folder, for
    // samples of info's rate and width; name is the output's name as the job gives it.
    WaveFile *(*create_output)(void *context, const char *path, const char *name,
                               const WaveInfo &info) = nullptr;
    void *context = nullptr;
    // Set: the modulator is opened before the carrier, so that opening the carrier may use what
    // the modulator is (its rate). Otherwise the carrier first.
    bool modulator_first = false;
};

struct VocoderRunState;
void vocode_destroy_state(VocoderRunState *state) noexcept;
struct VocoderStateDeleter {
    void operator()(VocoderRunState *state) const noexcept { vocode_destroy_state(state); }
};

// Everything one run needs. Owning fields release through their reset(); a job whose handle and
// buffer fields are all empty owns nothing and can be filled for another run.
struct VocoderJob {
    // Settings, filled by the caller. The names point into the caller's buffers, which outlive
    // the run.
    const char *modulator_name = nullptr;
    const char *carrier_name = nullptr;
    const char *output_name = nullptr;
    std::int32_t band_count = 16; // B; lowered to at most N/2 by vocode_derive_sizes
    double volume = 1.0;          // gain before clipping
    std::int32_t normalize = 1;   // non-zero: divide each carrier band by its own level
    ProgressHooks hooks{};
    VocoderIo io{};
    VocoderShaping shaping{};
    // Threads that compute windows, the caller's included (at most VOCODE_MAX_THREADS). 1: the
    // caller alone. More: the output is the same bytes, and writing and the hooks stay on the
    // caller's thread; a run too short to gain starts no thread. The reads stay there too, but
    // from three threads up, when an input is a stream handle (io.open_input's, a converted or
    // decoded file) or the carrier plays from notes, one of the threads reads both inputs ahead:
    // a stream handle's reads are then made on that thread, one at a time, in the run's order.
    std::uint32_t thread_count = 1;
    // Windows handed to a thread at a time; 0: the engine's choice, about 32768 samples of
    // output. Changes nothing in the output.
    std::uint32_t windows_per_task = 0;

    // Derived by vocode_derive_sizes.
    std::uint32_t window_length = 0;  // N, a power of two, at least 2
    std::uint32_t window_overlap = 0; // V < N

    // The run's own state, internal to the engine: where the output goes (a temporary file
    // beside it until the run completes), which input is being opened. Destroying the job
    // removes a temporary output that was never put in place, so that a job abandoned after a
    // failure leaves nothing behind.
    std::unique_ptr<VocoderRunState, VocoderStateDeleter> state;

    // Filled by vocode_open_files. Declared so that destruction closes output, modulator,
    // carrier, the order of vocode_close_files.
    std::uint32_t modulator_rate = 0;
    WavePtr carrier;
    WavePtr modulator;
    WavePtr output;
    std::uint32_t modulator_length = 0; // L
    std::int16_t modulator_max = 0;     // largest sample magnitude of each file's width
    std::int16_t carrier_max = 0;
    std::int16_t output_max = 0;
    // What a completed run wrote: its samples, and whether step stopped it early.
    std::uint64_t output_samples = 0;
    bool stopped = false;
};

// The most threads one run uses.
constexpr std::uint32_t VOCODE_MAX_THREADS = 64;

// The processors this process may run on, from 1 to 8: what front ends give thread_count.
std::uint32_t vocode_default_threads();

// Derives N from the modulator's rate and window_ms (largest power of two not above
// rate * window_ms / 1000, computed without wrapping, at least 2), V = N * overlap / 100
// (overlap below 100), and lowers band_count to N/2 when above it, and to the number of bins in the
// shaping's frequency range when below that. A window longer than VOCODE_MAX_WINDOW_LENGTH is
// reported ("vocode_derive_sizes: a window of %u ms at %u Hz exceeds %u samples").
void vocode_derive_sizes(VocoderJob &job, std::uint32_t window_ms, std::uint32_t overlap_percent);

// Opens the carrier, then the modulator (the modulator first when io.modulator_first is set or
// the shaping synthesises the carrier, which is then made at the modulator's rate and no carrier
// file is read; both must be mono; the carrier must not be empty), then creates the output in the
// modulator's format, rate and width: a new file beside the file that output_name leads to
// (through its links), which replaces that file only when vocode_run has completed it; a device
// is written directly. An output path naming one of the inputs is refused before anything is
// created, and so is a job without its names or with its files open already.
void vocode_open_files(VocoderJob &job);

// Checks the run's working memory (a window that needs more than VOCODE_MAX_WORKING_BYTES is
// refused), allocates the buffers and tables, streams every window, writes the tail, completes
// the output (reporting "wave_write: write error: %s" when its last bytes cannot be written or
// flushed to disk), puts it in place ("vocode_run %s: cannot save the output: %s" when that
// fails) and releases the job.
void vocode_run(VocoderJob &job);

// The run's working storage for N = window_length: both inputs' windows, two output windows, the
// modulator's window as doubles and the two spectra (N elements each), held by the job's state.
void vocode_alloc_buffers(VocoderJob &job);

// A 16-bit mono read handle of practically endless length at rate: the shaping's synthesised
// carrier, band-limited (each oscillator holds only its harmonics below rate / 2), its voices
// mixed at equal levels within full scale. A voice at or above rate / 2, or at a frequency that
// is not a positive number, is silent. Fills info as wave_open does.
WaveFile *vocode_synth_carrier(const VocoderShaping &shaping, std::uint32_t rate, WaveInfo &info);

// Takes carrier over (closing it also on failure) and returns a handle of the same width and
// length that gives (1 - share) of its samples plus share of full-scale white noise, the noise
// running on across rewinds. share is taken within 0 .. 1.
WaveFile *vocode_mix_noise(WaveFile *carrier, double share);

// The window loop over the job's open files: the first window, begin, then each further window
// read, vocoded, crossfaded and written, the held tail last. Call within vocode_run.
void vocode_stream(VocoderJob &job);

// Reads count samples, padding with zeros after the end; returns how many the file gave.
std::uint32_t vocode_read_modulator(WaveFile *handle, std::int16_t *samples, std::uint32_t count);

// Reads count samples, starting the file over from its first sample whenever it ends.
void vocode_read_carrier(WaveFile *handle, std::int16_t *samples, std::uint32_t count);

void vocode_to_real(const std::int16_t *samples, double *out, std::uint32_t count,
                    std::int16_t max);
void vocode_to_complex(const std::int16_t *samples, Complex *out, std::uint32_t count,
                       std::int16_t max);
// volume * re, clipped to [-1, 1], times max, truncated toward zero.
void vocode_to_samples(const Complex *in, std::int16_t *out, std::uint32_t count, std::int16_t max,
                       double volume);

// Vocodes one window of N = job.window_length samples: modulator_window holds the scaled
// modulator samples (overwritten by its magnitude spectrum), carrier_spectrum the carrier
// samples with imaginary parts 0 (overwritten by its spectrum / N); output_spectrum receives the
// vocoded window. tables are the run's FftTables for N. A band count below 1 gives silence.
void vocode_window(const VocoderJob &job, double *modulator_window, Complex *carrier_spectrum,
                   Complex *output_spectrum, FftTables *tables);

// The same with the magnitude spectrum's workspace given (null or empty: it builds its own), so
// that each thread of a run uses its own. Reads only the job's settings and sizes.
void vocode_window(const VocoderJob &job, double *modulator_window, Complex *carrier_spectrum,
                   Complex *output_spectrum, FftTables *tables,
                   const FftSpectrumWorkspace *spectrum_workspace);

// Each releases what is present and empties the field: harmless twice or on a partly set-up job.
void vocode_free_buffers(VocoderJob &job);
// Closing an output that vocode_run has not completed removes its temporary file.
void vocode_close_files(VocoderJob &job);
void vocode_release(VocoderJob &job); // vocode_free_buffers, then vocode_close_files

// The output's rate, width and format row as created (WAVE_FORMAT_OTHER for a stream handle).
WaveInfo vocode_output_info(const VocoderJob &job);

// After a failure: the input (VOCODE_ROLE_*) the report is about, or -1.
std::int32_t vocode_failing_role(const VocoderJob &job);

// After a failure caught from the error hook: releases everything the job holds and removes the
// incomplete output's temporary file. The file at the output path, the inputs and a device are
// never touched; a completed output stays.
void vocode_discard(VocoderJob &job);

// The most runs at once whose temporary outputs vocode_remove_pending_output finds. A run
// beyond them runs and puts its output in place all the same, but a signal that ends the process
// meanwhile leaves its temporary file behind.
constexpr std::uint32_t VOCODE_MAX_PENDING_OUTPUTS = 16;

// For a signal handler that ends the process: removes the temporary files of the runs in
// progress on every thread, so that an interrupted run leaves nothing behind. Async-signal-safe:
// it takes no lock and allocates nothing.
void vocode_remove_pending_output() noexcept;

// For a front end's handler of a signal that ends the process: removes the pending temporary
// outputs, then ends the process by the signal itself, as its default action would (a shell sees
// 128 + number). Async-signal-safe.
[[noreturn]] void vocode_end_by_signal(int number) noexcept;

// The signals a front end handles so that a run ended by one leaves nothing behind: every one
// whose default action ends the process (the real-time signals included), apart from SIGKILL,
// which cannot be caught. SIGINT and SIGPIPE are among them; what a front end does with those is
// its own choice.
std::span<const int> vocode_ending_signals();

// Opens descriptors 0 to 2 that are closed on /dev/null, so that no file a run opens takes their
// place and receives a front end's messages. Call first in main; a descriptor that cannot be
// opened so ends the process with status 1 before anything is opened. Returns those it opened,
// as bits (1 << descriptor): a front end refuses a file name that stands for one of them.
unsigned vocode_open_standard_streams() noexcept;
