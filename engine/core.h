// The stages of one window that the streaming core and the file driver share, internal to the
// engine: the band vocoding, the carrier made for a window, the conversions and the crossfade.
// Every stage but the crossfade depends only on its window's samples, its position and settings
// that stay fixed while windows are computed, so windows may be computed on any thread, in any
// order, and give the same samples.
#pragma once

#include <cstdint>

#include "error.h"
#include "fft.h"
#include "oscillator.h"
#include "plan.h"

// What the band vocoding of one window reads besides its arrays.
struct VocoderBands {
    std::uint32_t window_length = 0;      // N
    std::uint32_t band_count = 0;         // B
    const std::uint32_t *edges = nullptr; // B + 1 (vocode_plan_band_edges)
    const double *weights = nullptr;      // N analysis weights, or null: the window as it is
    bool normalize = true;
    bool gate = false;
    double gate_power = 0.0; // the mean square of the scaled modulator below which a window is
                             // silent
};

// The band vocoding of one window, as vocode_window describes it, with the bands' layout given.
// spectrum_workspace null or empty: the magnitude spectrum builds its own.
void vocode_bands_window(const VocoderBands &bands, double *modulator_window,
                         Complex *carrier_spectrum, Complex *output_spectrum, FftTables *tables,
                         const FftSpectrumWorkspace *spectrum_workspace);

// The gate's mean square for a level in dB below full scale.
double vocode_gate_power(double gate_db);

// Everything one window's work reads, shared by every thread and fixed while windows are
// computed.
struct VocoderWindowWork {
    VocoderBands bands;
    double volume = 1.0;
    double noise = 0.0;                  // share of white noise mixed into the carrier, 0 .. 1
    const VocoderSynth *synth = nullptr; // the carrier is made here instead of read
    // The quantised windows' largest sample magnitudes (127 or 32767).
    std::int16_t modulator_max = 32767;
    std::int16_t carrier_max = 32767;
    std::int16_t output_max = 32767;
};

// The arrays of one thread, N elements each (or more). The tables are borrowed: a thread's own,
// or one set of a stream's.
struct VocoderWorkspace {
    FftTables *tables = nullptr;
    const FftSpectrumWorkspace *spectrum = nullptr;
    double *modulator_window = nullptr;
    Complex *carrier_spectrum = nullptr;
    Complex *output_spectrum = nullptr;
    std::int16_t *carrier_samples = nullptr; // the carrier made for a window (synth, noise)
    // Where the synthesised carrier in carrier_samples starts (VOCODE_NOTHING_MADE: nowhere), so
    // that the next window on the same thread takes the samples it shares from there instead of
    // making them again; null: every window makes all of its own.
    std::uint64_t *made_from = nullptr;
};

constexpr std::uint64_t VOCODE_NOTHING_MADE = ~std::uint64_t{0};

// The floating-point window's arrays and its size's tables.
struct VocoderFloatSpace {
    const FftRealTables *tables = nullptr;
    const float *weights = nullptr;         // N analysis weights, or null: the window as it is
    float *modulator = nullptr;             // N
    float *carrier = nullptr;               // N
    ComplexF *modulator_spectrum = nullptr; // N/2 + 1
    ComplexF *carrier_spectrum = nullptr;   // N/2 + 1
    double *synth_values = nullptr;         // N: the synthesised carrier as it is made, then the
                                            // bands' gains
};

// The stream position at which the synthesised carrier starts over: its handle is INT32_MAX
// samples long.
constexpr std::uint64_t VOCODE_SYNTH_PERIOD = 2147483647u;

// One quantised window: N 16-bit samples of the modulator and of the carrier (null when the
// synth makes it) at the file's widths, whose first sample lies at stream position, vocoded into
// N output samples at output_max (volume applied, clipped, truncated toward zero), before the
// crossfade. Exactly the classic run's window.
void vocode_quantised_window(const VocoderWindowWork &work, const VocoderWorkspace &space,
                             const std::int16_t *modulator, const std::int16_t *carrier,
                             std::uint64_t position, std::int16_t *out);

// One window in floating point (float_window.cpp): samples in [-1, 1] (anything not finite is
// taken as 0), the output with volume applied and clipped to [-1, 1]. The bands' weights are
// space's, not work.bands'. The quantised window's sound within single precision's rounding.
void vocode_float_window(const VocoderWindowWork &work, const VocoderFloatSpace &space,
                         const float *modulator, const float *carrier, std::uint64_t position,
                         float *out);

// Fades from held, the end of the previous window (its last V samples), into the start of the
// current one: the first sample is held alone, the last (1/V) held plus ((V-1)/V) current.
// Quantised, the sum is truncated toward zero as the classic run does.
void vocode_crossfade(std::int16_t *current, const std::int16_t *held, std::uint32_t v);
void vocode_crossfade(float *current, const float *held, std::uint32_t v);
