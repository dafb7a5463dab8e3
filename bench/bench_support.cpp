/*
 * Computes the benchmark signals from a fixed seed or from plain formulas, so repeated runs work
 * on the same input. The two sample generators build one double per sample and hand it to
 * to_sample, which clips and scales it to the requested width.
 */
#include "bench_support.h"

#include <cmath>
#include <cstdlib>
#include <random>

std::vector<double> noise_real(std::size_t count) {
    std::mt19937_64 random(20241);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> out(count);
    for (double &x : out) {
        x = uniform(random);
    }
    return out;
}

std::vector<Complex> noise_complex(std::size_t count) {
    std::vector<double> parts = noise_real(2 * count);
    std::vector<Complex> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = {parts[2 * i], parts[2 * i + 1]};
    }
    return out;
}

namespace {

constexpr double TWO_PI = 6.283185307179586;

double full_scale(int bits) {
    return static_cast<double>((1 << (bits - 1)) - 1);
}

std::int16_t to_sample(double x, int bits) {
    // Clipping comes before scaling so the rounded value fits the width: at 16 bits, 1.0 gives
    // 32767 and -1.0 gives -32767.
    x = std::fmax(-1.0, std::fmin(1.0, x));
    return static_cast<std::int16_t>(std::lround(x * full_scale(bits)));
}

} // namespace

std::vector<std::int16_t> speech_like(std::size_t count, std::uint32_t rate, int bits) {
    std::vector<std::int16_t> out(count);
    double phase = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        double t = static_cast<double>(i) / rate;
        double pitch = 120.0 + 30.0 * std::sin(TWO_PI * 0.7 * t);
        // Phase is summed in cycles, because computing it as pitch * t would make it jump as the
        // pitch drifts. Dropping whole cycles changes no harmonic, since h is an integer.
        phase += pitch / rate;
        phase -= std::floor(phase);
        // Syllables of about 0.2 s with a pause every 1.5 s.
        double syllable = std::fabs(std::sin(TWO_PI * 2.5 * t));
        double gate = std::fmod(t, 1.5) < 1.2 ? 1.0 : 0.0;
        double buzz = 0.0;
        for (int h = 1; h <= 12; ++h) {
            // Harmonics near a centre that moves between 700 and 1100 Hz with the syllable are the
            // loudest; 150 Hz away the weight is halved.
            double formant = 1.0 / (1.0 + std::fabs(h * pitch - 700.0 - 400.0 * syllable) / 150.0);
            buzz += formant * std::sin(TWO_PI * h * phase) / h;
        }
        out[i] = to_sample(0.6 * syllable * gate * buzz, bits);
    }
    return out;
}

std::vector<std::int16_t> chord(std::size_t count, std::uint32_t rate, int bits) {
    const double notes[] = {110.0, 138.59, 164.81, 220.0};
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        double t = static_cast<double>(i) / rate;
        double x = 0.0;
        for (double f : notes) {
            double p = f * t;
            // The fractional part of p makes the sawtooth: 0.25 gives -0.5. Four notes times 0.2
            // stay within 0.8, so the chord does not clip.
            x += 2.0 * (p - std::floor(p)) - 1.0;
        }
        out[i] = to_sample(0.2 * x, bits);
    }
    return out;
}
