// The Kelmira Vocoder engine: one vocoding run, from three file names and the settings to the
// finished output file.
//
// A caller runs a job in this order: fill the settings and hooks and install its error hook;
// vocode_open_files; vocode_derive_sizes; vocode_run (which releases everything when the output
// is complete); vocode_release. No operation returns on failure: each reports through
// error_report. A front end whose hook throws catches the exception in the command that started
// the run and calls vocode_discard.
#pragma once

#include <cstdint>

#include "error.h"
#include "fft.h"
#include "wave.h"

// The caller's progress functions, called synchronously on the caller's thread. All three must
// be set. begin(count) once, after the first window is written, with the number of windows that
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
    // Creates the output at path, which may be a temporary name in the output's folder (the
    // final name is the job's output_name), for samples of info's rate and width.
    WaveFile *(*create_output)(void *context, const char *path, const WaveInfo &info) = nullptr;
    void *context = nullptr;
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

    // Derived by vocode_derive_sizes.
    std::uint32_t window_length = 0;  // N, a power of two, at least 2
    std::uint32_t window_overlap = 0; // V < N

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
    // Set while the file at output_name is this job's and not yet complete: from its creation
    // (from just before it, when the path named nothing) until vocode_run has written it out
    // or vocode_close_files closes it.
    // vocode_discard removes only such a file.
    bool output_created = false;

    // Working storage of a run, N elements each.
    FftTables fft_tables;
    // The tables and scratch of the modulator's magnitude spectrum, kept for the run; empty, the
    // spectrum builds its own on every window.
    FftSpectrumWorkspace spectrum_workspace;
    MallocPtr<std::int16_t> modulator_samples;
    MallocPtr<std::int16_t> carrier_samples;
    MallocPtr<std::int16_t> output_a;
    MallocPtr<std::int16_t> output_b;
    MallocPtr<double> modulator_window;
    MallocPtr<Complex> carrier_spectrum;
    MallocPtr<Complex> output_spectrum;
};

// Derives N from the modulator's rate and window_ms (largest power of two not above
// rate * window_ms / 1000 in wrapping 32-bit arithmetic, at least 2), V = N * overlap / 100, and
// lowers band_count to N/2 when above it. Checks nothing.
void vocode_derive_sizes(VocoderJob &job, std::uint32_t window_ms, std::uint32_t overlap_percent);

// Opens the carrier, then the modulator (both must be mono; the carrier must not be empty), then
// creates the output in the modulator's format, rate and width. An output path naming one of the
// inputs is refused before anything is created.
void vocode_open_files(VocoderJob &job);

// Allocates the buffers and tables, streams every window, writes the tail, completes the output
// (reporting "wave_write: write error: %s" when its last bytes cannot be written) and releases
// the job.
void vocode_run(VocoderJob &job);

void vocode_alloc_buffers(VocoderJob &job);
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
// vocoded window. tables are the run's FftTables for N.
void vocode_window(const VocoderJob &job, double *modulator_window, Complex *carrier_spectrum,
                   Complex *output_spectrum, FftTables *tables);

// Each releases what is present and empties the field: harmless twice or on a partly set-up job.
void vocode_free_buffers(VocoderJob &job);
void vocode_close_files(VocoderJob &job); // closing the output completes its header
void vocode_release(VocoderJob &job);     // vocode_free_buffers, then vocode_close_files

// After a failure caught from the error hook: releases everything the job holds and removes the
// incomplete output file if this job created it and the output path names a plain file (never a
// device or a link). The inputs are never touched; a completed output stays.
void vocode_discard(VocoderJob &job);
