// sv_envelope_measure MODULATOR OUTPUT: how well an output follows the modulator's band
// envelopes, and how much of the modulator's waveform it carries.
//
// Both files are cut into frames of 20 ms (Hann window, 10 ms apart); each frame's power is
// summed in 16 bands, once linear from 0 to 8 kHz and once logarithmic from 100 to 8000 Hz, and
// taken in dB, floored 60 dB below the file's loudest band power. For every band the Pearson
// correlation between the two files' frame series is taken, then the mean over the bands; the
// figure is the best mean over lags of the output within +-100 ms. Last, the largest
// correlation of the samples themselves within the same lags: a vocoder's output keeps the
// carrier's waveform, so this stays low, while a modulator passed through would score 1. Last,
// how clearly the output keeps a pitch, as a sung result should: the normalised
// autocorrelation's highest peak between 2.5 and 20 ms (50 to 400 Hz), averaged over the 40 ms
// frames (10 ms apart) within 30 dB of the loudest; a carrier of notes scores near 1, noise
// near 0.
//
// Prints one line: linear log sample pitch (each to three decimals). Standard library and the
// project's sound and FFT code only; not a test.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "error.h"
#include "fft.h"
#include "wave.h"

namespace {

constexpr int BANDS = 16;
constexpr double PI = 3.14159265358979323846;

[[noreturn]] void fail(const char *message) {
    std::fprintf(stderr, "sv_envelope_measure: %s", message);
    std::exit(1);
}

std::vector<double> read_samples(const char *path, std::uint32_t &rate) {
    WaveInfo info{};
    WavePtr handle(wave_open(path, info));
    if (info.channels != 1) {
        std::fprintf(stderr, "sv_envelope_measure: %s is not mono\n", path);
        std::exit(1);
    }
    rate = static_cast<std::uint32_t>(info.rate);
    const double max = static_cast<double>((1 << (info.bits - 1)) - 1);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info.length));
    const std::uint32_t got =
        wave_read(handle.get(), samples.data(), static_cast<std::uint32_t>(samples.size()));
    std::vector<double> out(got);
    for (std::uint32_t i = 0; i < got; ++i) {
        out[i] = samples[i] / max;
    }
    return out;
}

// Band edges in Hz: linear 0 .. 8000 or logarithmic 100 .. 8000.
std::vector<double> band_edges(bool log) {
    std::vector<double> edges(BANDS + 1);
    for (int b = 0; b <= BANDS; ++b) {
        edges[b] = log ? 100.0 * std::pow(80.0, static_cast<double>(b) / BANDS) : 500.0 * b;
    }
    return edges;
}

// Frame powers in dB, [frame][band], floored 60 dB below the loudest.
std::vector<std::vector<double>> band_levels(const std::vector<double> &x, std::uint32_t rate,
                                             const std::vector<double> &edges) {
    const std::size_t frame = static_cast<std::size_t>(std::lround(0.020 * rate));
    const std::size_t hop = static_cast<std::size_t>(std::lround(0.010 * rate));
    int size = 1;
    while (static_cast<std::size_t>(size) < frame) {
        size *= 2;
    }
    std::vector<double> hann(frame);
    for (std::size_t i = 0; i < frame; ++i) {
        hann[i] = 0.5 - 0.5 * std::cos(2.0 * PI * (i + 0.5) / frame);
    }
    std::vector<int> band_of(size / 2 + 1, -1);
    for (int k = 0; k <= size / 2; ++k) {
        const double hz = static_cast<double>(k) * rate / size;
        for (int b = 0; b < BANDS; ++b) {
            if (hz >= edges[b] && hz < edges[b + 1]) {
                band_of[k] = b;
            }
        }
    }
    FftTables tables = fft_make_tables(size);
    std::vector<Complex> buffer(size);
    std::vector<std::vector<double>> levels;
    double loudest = 0.0;
    for (std::size_t start = 0; start + frame <= x.size(); start += hop) {
        for (int i = 0; i < size; ++i) {
            buffer[i] =
                Complex{static_cast<std::size_t>(i) < frame ? x[start + i] * hann[i] : 0.0, 0.0};
        }
        fft_forward(buffer.data(), size, &tables);
        std::vector<double> power(BANDS, 0.0);
        for (int k = 0; k <= size / 2; ++k) {
            if (band_of[k] >= 0) {
                power[band_of[k]] += buffer[k].re * buffer[k].re + buffer[k].im * buffer[k].im;
            }
        }
        for (double p : power) {
            loudest = std::fmax(loudest, p);
        }
        levels.push_back(power);
    }
    const double floor = loudest * 1e-6;
    for (auto &frame_levels : levels) {
        for (double &p : frame_levels) {
            p = 10.0 * std::log10(std::fmax(p, floor) + 1e-300);
        }
    }
    return levels;
}

double pearson(const std::vector<double> &a, const std::vector<double> &b) {
    const std::size_t n = a.size();
    double ma = 0.0;
    double mb = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= n;
    mb /= n;
    double sab = 0.0;
    double saa = 0.0;
    double sbb = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return saa > 0.0 && sbb > 0.0 ? sab / std::sqrt(saa * sbb) : 0.0;
}

// The best mean band correlation over output lags of -10 .. 10 frames (10 ms each).
double envelope_correlation(const std::vector<double> &mod, const std::vector<double> &out,
                            std::uint32_t rate, bool log) {
    const std::vector<double> edges = band_edges(log);
    const auto m = band_levels(mod, rate, edges);
    const auto o = band_levels(out, rate, edges);
    double best = -1.0;
    std::vector<double> best_bands(BANDS);
    int best_lag = 0;
    for (int lag = -10; lag <= 10; ++lag) {
        double sum = 0.0;
        std::vector<double> bands(BANDS);
        for (int b = 0; b < BANDS; ++b) {
            std::vector<double> a;
            std::vector<double> c;
            for (std::size_t f = 0; f < m.size(); ++f) {
                const long g = static_cast<long>(f) + lag;
                if (g >= 0 && static_cast<std::size_t>(g) < o.size()) {
                    a.push_back(m[f][b]);
                    c.push_back(o[g][b]);
                }
            }
            bands[b] = pearson(a, c);
            sum += bands[b];
        }
        if (sum / BANDS > best) {
            best = sum / BANDS;
            best_bands = bands;
            best_lag = lag;
        }
    }
    // SV_MEASURE_BANDS set: each band's correlation at the best lag, on standard error.
    if (std::getenv("SV_MEASURE_BANDS") != nullptr) {
        std::fprintf(stderr, "%s lag %d ms:", log ? "log" : "linear", 10 * best_lag);
        for (double r : best_bands) {
            std::fprintf(stderr, " %.2f", r);
        }
        std::fprintf(stderr, "\n");
    }
    return best;
}

// The largest |correlation| of the samples over lags within +-100 ms.
double sample_correlation(const std::vector<double> &mod, const std::vector<double> &out,
                          std::uint32_t rate) {
    const long lags = std::lround(0.1 * rate);
    const std::size_t n = mod.size() < out.size() ? mod.size() : out.size();
    double mm = 0.0;
    double oo = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        mm += mod[i] * mod[i];
        oo += out[i] * out[i];
    }
    if (mm == 0.0 || oo == 0.0) {
        return 0.0;
    }
    double best = 0.0;
    for (long lag = -lags; lag <= lags; ++lag) {
        double s = 0.0;
        const long first = lag < 0 ? -lag : 0;
        const long end = lag > 0 ? static_cast<long>(n) - lag : static_cast<long>(n);
        for (long i = first; i < end; ++i) {
            s += mod[i] * out[i + lag];
        }
        best = std::fmax(best, std::fabs(s) / std::sqrt(mm * oo));
    }
    return best;
}

// The mean periodicity of the loud frames.
double pitch_clarity(const std::vector<double> &x, std::uint32_t rate) {
    const std::size_t frame = static_cast<std::size_t>(std::lround(0.040 * rate));
    const std::size_t hop = static_cast<std::size_t>(std::lround(0.010 * rate));
    const std::size_t shortest = static_cast<std::size_t>(std::lround(0.0025 * rate));
    const std::size_t longest = static_cast<std::size_t>(std::lround(0.020 * rate));
    std::vector<double> energy;
    for (std::size_t start = 0; start + frame + longest <= x.size(); start += hop) {
        double e = 0.0;
        for (std::size_t i = 0; i < frame; ++i) {
            e += x[start + i] * x[start + i];
        }
        energy.push_back(e);
    }
    double loudest = 0.0;
    for (double e : energy) {
        loudest = std::fmax(loudest, e);
    }
    double sum = 0.0;
    std::size_t counted = 0;
    for (std::size_t f = 0; f < energy.size(); ++f) {
        if (!(energy[f] > loudest * 1e-3)) {
            continue;
        }
        const std::size_t start = f * hop;
        double best = 0.0;
        for (std::size_t lag = shortest; lag <= longest; ++lag) {
            double xy = 0.0;
            double yy = 0.0;
            for (std::size_t i = 0; i < frame; ++i) {
                xy += x[start + i] * x[start + i + lag];
                yy += x[start + i + lag] * x[start + i + lag];
            }
            if (yy > 0.0) {
                best = std::fmax(best, xy / std::sqrt(energy[f] * yy));
            }
        }
        sum += best;
        ++counted;
    }
    return counted > 0 ? sum / static_cast<double>(counted) : 0.0;
}

[[noreturn]] void report(const char *message) {
    fail(message);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: sv_envelope_measure MODULATOR OUTPUT\n");
        return 2;
    }
    error_hook = report;
    std::uint32_t mod_rate = 0;
    std::uint32_t out_rate = 0;
    const std::vector<double> mod = read_samples(argv[1], mod_rate);
    const std::vector<double> out = read_samples(argv[2], out_rate);
    if (mod_rate != out_rate) {
        fail("the two files differ in sample rate\n");
    }
    std::printf("%.3f %.3f %.3f %.3f\n", envelope_correlation(mod, out, mod_rate, false),
                envelope_correlation(mod, out, mod_rate, true),
                sample_correlation(mod, out, mod_rate), pitch_clarity(out, mod_rate));
    return 0;
}
