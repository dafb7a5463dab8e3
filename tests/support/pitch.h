// What the tests of the note carrier hear in a sound: its pitch, its level at a frequency and
// over all, the frequency of a MIDI note.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

// The normalised autocorrelation of x at each lag up to longest, over the first
// x.size() - longest samples.
inline std::vector<double> autocorrelation(const std::vector<float> &x, std::size_t longest) {
    std::vector<double> r(longest + 1, 0.0);
    const std::size_t n = x.size() - longest;
    for (std::size_t lag = 1; lag <= longest; ++lag) {
        double xy = 0.0;
        double xx = 0.0;
        double yy = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            xy += static_cast<double>(x[i]) * x[i + lag];
            xx += static_cast<double>(x[i]) * x[i];
            yy += static_cast<double>(x[i + lag]) * x[i + lag];
        }
        r[lag] = xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
    }
    return r;
}

// The peak of r near lag: the highest value within two lags of it (a narrow peak), and from
// there uphill (a broad one); refined by a parabola through its neighbours.
inline double peak_near(const std::vector<double> &r, std::size_t lag) {
    std::size_t best = lag;
    for (std::size_t at = lag > 3 ? lag - 2 : 1; at <= lag + 2 && at + 1 < r.size(); ++at) {
        if (r[at] > r[best]) {
            best = at;
        }
    }
    while (best + 2 < r.size() && r[best + 1] > r[best]) {
        ++best;
    }
    while (best > 1 && r[best - 1] > r[best]) {
        --best;
    }
    const double a = r[best - 1];
    const double b = r[best];
    const double c = r[best + 1];
    return static_cast<double>(best) + 0.5 * (a - c) / (a - 2.0 * b + c);
}

// The pitch of a periodic stretch: past the first lag whose autocorrelation falls below half
// the best, the first that comes within half of the best again is about one period; the peaks near
// 2, 4, 8 ... periods refine it in turn to a fraction of a sample over that number.
inline double pitch_of(const std::vector<float> &x, std::uint32_t rate) {
    const std::size_t shortest = rate / 5000 + 1;
    const std::size_t longest = std::min<std::size_t>(rate / 25, x.size() / 2);
    const std::vector<double> r = autocorrelation(x, longest);
    const double best =
        *std::max_element(r.begin() + static_cast<std::ptrdiff_t>(shortest), r.end() - 1);
    std::size_t lag = shortest;
    while (r[lag] > 0.5 * best) {
        ++lag;
    }
    while (r[lag] < 0.5 * best) {
        ++lag;
    }
    double period = peak_near(r, lag);
    for (double periods = 2.0; periods * period + 3.0 < static_cast<double>(longest);
         periods *= 2.0) {
        period = peak_near(r, static_cast<std::size_t>(std::lround(periods * period))) / periods;
    }
    return static_cast<double>(rate) / period;
}

// The amplitude of the stretch at hz, through a Hann window (a sine of amplitude 1 gives 1).
inline double level_at(const std::vector<float> &x, double hz, std::uint32_t rate) {
    double re = 0.0;
    double im = 0.0;
    double weights = 0.0;
    const double n = static_cast<double>(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / n);
        const double t = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        re += w * x[i] * std::cos(t);
        im += w * x[i] * std::sin(t);
        weights += w;
    }
    return 2.0 * std::hypot(re, im) / weights;
}

// The root of the mean square; 0 for no samples.
inline double rms(const std::vector<float> &x) {
    double sum = 0.0;
    for (float v : x) {
        sum += static_cast<double>(v) * v;
    }
    return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// Equal temperament, A4 (note 69) at 440 Hz.
inline double note_hz(double note) {
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}
