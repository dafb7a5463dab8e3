// A sine tone and the 16-bit mono file that holds it, for the tests that run whole programs
// over real files.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"
#include "wave.h"

inline std::vector<std::int16_t> tone(std::size_t count, double period = 37.0) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<std::int16_t>(12000.0 * std::sin(6.283185307 * i / period));
    }
    return samples;
}

inline void write_sound(const std::string &path, const std::vector<std::int16_t> &samples,
                        std::int32_t format = WAVE_FORMAT_RIFF, std::int32_t rate = 8000) {
    HookGuard guard;
    WaveInfo info{rate, 16, 1, 0, format};
    WavePtr handle(wave_create(path.c_str(), info));
    wave_write(handle.get(), samples.data(), static_cast<std::uint32_t>(samples.size()));
}
