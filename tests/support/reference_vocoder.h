// The vocoding run as a literal implementation of its steps, the yardstick of the byte-identity
// tests: plain radix-2 butterflies, tables and sines of the magnitude spectrum rebuilt on every
// call, one sample at a time through every conversion. Only the sound file layer is shared with
// the engine. Whatever the engine does to be fast, its output must equal this one byte for byte.
#pragma once

#include <cstdint>

#include "fft.h"

struct ReferenceSettings {
    std::uint32_t window_ms = 67;
    std::uint32_t overlap_percent = 50;
    std::int32_t band_count = 16;
    double volume = 1.0;
    bool normalize = true;
};

// Vocodes modulator with carrier into output as the engine does; failures go through
// error_report like the engine's.
void reference_vocode(const char *modulator, const char *carrier, const char *output,
                      const ReferenceSettings &settings);

// One window as the run vocodes it: the magnitude spectrum of modulator_window, the carrier's
// spectrum divided by n, the band levels and the inverse transform into output_spectrum, on the
// reference's own tables for n. band_count must already be at most n/2.
void reference_vocode_window(std::uint32_t n, std::int32_t band_count, bool normalize,
                             double *modulator_window, Complex *carrier_spectrum,
                             Complex *output_spectrum);
