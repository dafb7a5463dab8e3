// Deterministic test signals and scratch files for the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fft.h"

// Uniform noise in [-1, 1) from a fixed seed.
std::vector<double> noise_real(std::size_t count);
std::vector<Complex> noise_complex(std::size_t count);

// Speech-like samples at full scale for the given width: a buzz whose pitch and loudness drift,
// with pauses, so that bands rise and fall from window to window.
std::vector<std::int16_t> speech_like(std::size_t count, std::uint32_t rate, int bits);

// A sawtooth chord at the given width.
std::vector<std::int16_t> chord(std::size_t count, std::uint32_t rate, int bits);

// Writes samples through the sound file layer (format 0 AIFF, 1 RIFF WAVE).
void write_sound(const std::string &path, const std::vector<std::int16_t> &samples,
                 std::uint32_t rate, int bits, int format);

// A directory for the benchmark's files, removed on destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
