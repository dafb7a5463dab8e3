/*
 * Channel vocoder worked straight from its formulas in double precision: the modulator's level in
 * a band of frequencies scales the carrier's bins in that band. The whole-file entry point cuts
 * both sounds into overlapping windows of n samples, passes them through the band stage and
 * cross-fades the results into the output file. The other entry point runs the band stage on one
 * window held by the caller. Both need n to be a power of two, with the trigonometric and
 * bit-reversal tables built for that same n.
 */
#include "reference_vocoder.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "error.h"
#include "fft.h"
#include "wave.h"

namespace {

struct Tables {
    std::vector<double> cos_table;
    std::vector<double> sin_table;
    std::vector<std::int32_t> bitrev_table;
};

// Gives the position of the highest set bit: 1024 gives 10, 1023 gives 9, and 0 gives -1.
int log2_floor(int x) {
    auto bits = static_cast<std::uint32_t>(x);
    int r = -1;
    while (bits != 0) {
        r += 1;
        bits >>= 1;
    }
    return r;
}

// Moves the lowest bits of i out one at a time and into r from the right, so their order turns
// round: i = 3 over 4 bits goes from 0011 to 1100, which is 12.
int bit_reverse(std::uint32_t i, int bits) {
    std::uint32_t r = 0;
    for (int b = 0; b < bits; ++b) {
        r = (r << 1) | (i & 1u);
        i >>= 1;
    }
    return static_cast<int>(r);
}

Tables make_tables(int n) {
    const int m = log2_floor(n);
    Tables tables;
    tables.cos_table.resize(static_cast<std::size_t>(n));
    tables.sin_table.resize(static_cast<std::size_t>(n));
    tables.bitrev_table.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double theta = (static_cast<double>(i) * FFT_TWO_PI) / static_cast<double>(n);
        tables.cos_table[i] = std::cos(theta);
        tables.sin_table[i] = std::sin(theta);
        tables.bitrev_table[i] = bit_reverse(static_cast<std::uint32_t>(i), m);
    }
    return tables;
}

// In-place transform with e^(-i theta), unscaled. Input is in natural order and the butterflies
// take their twiddles in bit-reversed order, which leaves the result bit-reversed until the last
// loop sorts it.
void forward(Complex *data, int n, const Tables &tables) {
    const int m = log2_floor(n);
    int half = n;
    int shift = m;
    for (int stage = 0; stage < m; ++stage) {
        half /= 2;
        shift -= 1;
        for (int j = 0; j < n; j += half) {
            // j >> shift is the block's number counted in halves. With n = 8 and half = 2, the
            // block at j = 4 gives 2, whose reversal over 3 bits is 2: a quarter turn.
            const int w = tables.bitrev_table[j >> shift];
            const double c = tables.cos_table[w];
            const double s = tables.sin_table[w];
            // Advances j as well, so the outer step of half then jumps over the b half to the next
            // block.
            for (int q = 0; q < half; ++q, ++j) {
                Complex &a = data[j];
                Complex &b = data[j + half];
                const double t_re = b.re * c + b.im * s;
                const double t_im = b.im * c - b.re * s;
                b.re = a.re - t_re;
                b.im = a.im - t_im;
                a.re = a.re + t_re;
                a.im = a.im + t_im;
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        const int k = tables.bitrev_table[i];
        // Swaps a pair from its lower index; without this test the second visit would undo the
        // first.
        if (k > i) {
            std::swap(data[i], data[k]);
        }
    }
}

// Flipping the sines turns the forward transform into the inverse. They are flipped back
// afterwards because the same tables serve the next window. No division by n happens here;
// normalize has already done it on the forward side.
void inverse(Complex *data, int n, Tables &tables) {
    for (double &s : tables.sin_table) {
        s = -s;
    }
    forward(data, n, tables);
    for (double &s : tables.sin_table) {
        s = -s;
    }
}

void normalize(Complex *data, int n) {
    const double size = static_cast<double>(n);
    for (int i = 0; i < n; ++i) {
        data[i].re = data[i].re / size;
        data[i].im = data[i].im / size;
    }
}

// Replaces the n real samples in x with levels in x[0] to x[n / 2], through a transform of half
// the size: even samples become real parts and odd ones imaginary parts. Entries above n / 2 keep
// their old samples.
void magnitude_spectrum(double *x, int n) {
    const int h = n / 2;
    const double size = static_cast<double>(n);
    const double half_size = static_cast<double>(h);
    std::vector<Complex> z(static_cast<std::size_t>(h));
    // Relies on Complex being two doubles, re first.
    std::memcpy(z.data(), x, static_cast<std::size_t>(n) * sizeof(double));
    forward(z.data(), h, make_tables(h));

    x[0] = (z[0].re + z[0].im) / size;
    for (int k = 1; k < h; ++k) {
        const double theta = (static_cast<double>(k) * FFT_TWO_PI) / size;
        const double c = std::cos(theta);
        const double s = std::sin(theta);
        const Complex a = z[k];
        const Complex b = z[h - k];
        // u is the spectrum of the even samples, and v that of the odd ones with its imaginary
        // part negated; turning v by theta and adding it to u gives bin k of the full transform.
        const double ur = (a.re + b.re) * 0.5;
        const double ui = (a.im - b.im) * 0.5;
        const double vr = (a.im + b.im) * 0.5;
        const double vi = (a.re - b.re) * 0.5;
        double re = ur + c * vr - s * vi;
        double im = ui - s * vr - c * vi;
        // Dividing by n / 2 rather than n counts the matching negative frequency too, so a sine of
        // amplitude 1 centred on a bin reads 1.
        re = re / half_size;
        im = im / half_size;
        x[k] = std::sqrt(re * re + im * im);
    }
    x[h] = (z[0].re - z[0].im) / size;
}

double magnitude(const Complex &z) {
    return std::sqrt(z.re * z.re + z.im * z.im);
}

// Expects time samples in mod and car and overwrites both: mod with levels, car with its scaled
// spectrum. out receives time samples. bands must be at least 1, as it is a divisor.
void vocode_window(std::uint32_t n, std::uint32_t bands, bool normalize_bands, double *mod,
                   Complex *car, Complex *out, Tables &tables) {
    const std::uint32_t w = n / (2u * bands);
    // The last band takes what the division leaves over: n = 16 with 3 bands gives widths 2, 2 and
    // 4.
    const std::uint32_t w_last = n / 2u - w * (bands - 1u);
    magnitude_spectrum(mod, static_cast<int>(n));
    forward(car, static_cast<int>(n), tables);
    normalize(car, static_cast<int>(n));
    for (std::uint32_t b = 0; b < bands; ++b) {
        const std::uint32_t width = (b == bands - 1u) ? w_last : w;
        const std::uint32_t k0 = b * w;
        double m = 0.0;
        double e = 0.0;
        for (std::uint32_t j = 0; j < width; ++j) {
            const std::uint32_t k = k0 + j;
            // k covers the lower half of the bins and p the upper half, so the bands together fill
            // all n entries of out and nothing remains from an earlier window.
            const std::uint32_t p = n - 1u - k;
            if (normalize_bands) {
                e = e + (magnitude(car[k]) + magnitude(car[p]));
            }
            m = m + mod[k];
        }
        if (!normalize_bands) {
            e = 1.0;
        }
        // A band where the carrier is silent would otherwise divide zero by zero; this way it
        // stays zero.
        if (e == 0.0) {
            e = 0.0001;
        }
        for (std::uint32_t j = 0; j < width; ++j) {
            const std::uint32_t k = k0 + j;
            const std::uint32_t p = n - 1u - k;
            out[k].re = (m * car[k].re) / e;
            out[k].im = (m * car[k].im) / e;
            out[p].re = (m * car[p].re) / e;
            out[p].im = (m * car[p].im) / e;
        }
    }
    inverse(out, static_cast<int>(n), tables);
}

// Full scale for signed samples of this width: 16 bits give 32767.
std::int16_t largest_magnitude(std::int8_t bits) {
    const std::uint32_t shift = static_cast<std::uint32_t>(bits - 1) & 31u;
    return static_cast<std::int16_t>((1u << shift) - 1u);
}

// Fills the missing tail with silence but returns the count really read, so that 0 tells the
// caller the modulator has ended.
std::uint32_t read_modulator(WaveFile *handle, std::int16_t *samples, std::uint32_t count) {
    const std::uint32_t n = wave_read(handle, samples, count);
    for (std::uint32_t i = n; i < count; ++i) {
        samples[i] = 0;
    }
    return n;
}

// Repeats the carrier from its start as often as needed to fill count. An empty carrier would keep
// this loop running forever, hence the length check in reference_vocode.
void read_carrier(WaveFile *handle, std::int16_t *samples, std::uint32_t count) {
    while (count != 0) {
        const std::uint32_t n = wave_read(handle, samples, count);
        if (n < count) {
            wave_seek(handle, 0);
        }
        samples += n;
        count -= n;
    }
}

} // namespace

// The carrier goes in as time samples and the output comes back as time samples, despite the
// parameter names. The band count is not capped here as it is in reference_vocode.
void reference_vocode_window(std::uint32_t n, std::int32_t band_count, bool normalize,
                             double *modulator_window, Complex *carrier_spectrum,
                             Complex *output_spectrum) {
    Tables tables = make_tables(static_cast<int>(n));
    vocode_window(n, static_cast<std::uint32_t>(band_count), normalize, modulator_window,
                  carrier_spectrum, output_spectrum, tables);
}

void reference_vocode(const char *modulator_name, const char *carrier_name, const char *output_name,
                      const ReferenceSettings &settings) {
    WaveInfo info{};
    WavePtr carrier(wave_open(carrier_name, info));
    if (info.channels != 1) {
        error_report("carrier must be mono (1 channel)");
    }
    if (info.length == 0) {
        error_report("carrier must not be empty (0 samples)");
    }
    // Taken before the modulator is opened, because that call reuses info. The output is then
    // created from the modulator's format.
    const std::int16_t carrier_max = largest_magnitude(info.bits);
    WavePtr modulator(wave_open(modulator_name, info));
    if (info.channels != 1) {
        error_report("modulator must be mono (1 channel)");
    }
    const std::int16_t modulator_max = largest_magnitude(info.bits);
    const std::uint32_t rate = static_cast<std::uint32_t>(info.rate);
    WavePtr output(wave_create(output_name, info));
    const std::int16_t output_max = largest_magnitude(info.bits);

    // n becomes the largest power of two not above the requested length, and at least 2: 44100 Hz
    // and 30 ms give q = 1323 and n = 1024.
    const std::uint32_t q = (rate * settings.window_ms) / 1000u;
    std::uint32_t n = 1;
    for (std::uint32_t rest = q >> 1; rest != 0; rest >>= 1) {
        n <<= 1;
    }
    if (n <= 1) {
        n = 2;
    }
    // v samples are shared by neighbouring windows and s is the advance: n = 1024 at 50 percent
    // gives 512 and 512.
    const std::uint32_t v = (n * settings.overlap_percent) / 100u;
    const std::uint32_t s = n - v;
    std::uint32_t bands = static_cast<std::uint32_t>(settings.band_count);
    // Leaves at least one bin in the lower half for each band.
    if (bands > (n >> 1)) {
        bands = n >> 1;
    }

    Tables tables = make_tables(static_cast<int>(n));
    std::vector<std::int16_t> modulator_samples(n), carrier_samples(n), output_a(n), output_b(n);
    std::vector<double> window(n);
    std::vector<Complex> carrier_spectrum(n), output_spectrum(n);

    auto process = [&](std::int16_t *out) {
        for (std::uint32_t i = 0; i < n; ++i) {
            window[i] =
                static_cast<double>(modulator_samples[i]) / static_cast<double>(modulator_max);
        }
        // Rebuilt for each window, since vocode_window leaves a scaled spectrum in this buffer.
        for (std::uint32_t i = 0; i < n; ++i) {
            carrier_spectrum[i].re =
                static_cast<double>(carrier_samples[i]) / static_cast<double>(carrier_max);
            carrier_spectrum[i].im = 0.0;
        }
        vocode_window(n, bands, settings.normalize, window.data(), carrier_spectrum.data(),
                      output_spectrum.data(), tables);
        for (std::uint32_t i = 0; i < n; ++i) {
            double x = settings.volume * output_spectrum[i].re;
            // Clamped so that the scaled value fits the output's sample range instead of wrapping
            // in the cast.
            if (x < -1.0) {
                x = -1.0;
            } else if (x > 1.0) {
                x = 1.0;
            }
            out[i] = static_cast<std::int16_t>(
                static_cast<std::int32_t>(x * static_cast<double>(output_max)));
        }
    };
    // Keeps the last v input samples as the start of the next window; the reads then append s new
    // ones behind them.
    auto slide = [&] {
        for (std::uint32_t j = 0; j < v; ++j) {
            modulator_samples[j] = modulator_samples[s + j];
            carrier_samples[j] = carrier_samples[s + j];
        }
    };

    read_modulator(modulator.get(), modulator_samples.data(), n);
    read_carrier(carrier.get(), carrier_samples.data(), n);
    process(output_a.data());
    // The first window has no predecessor to blend with, so its first s samples go out as they
    // are, and its last v wait for the next window.
    wave_write(output.get(), output_a.data(), s);
    slide();

    std::int16_t *current = output_b.data();
    std::int16_t *previous = output_a.data();
    while (read_modulator(modulator.get(), modulator_samples.data() + v, s) != 0) {
        read_carrier(carrier.get(), carrier_samples.data() + v, s);
        process(current);
        // Cross-fades the previous window's tail into this one's head before writing: with v =
        // 512, j = 128 takes a quarter of the new and three quarters of the old. With v = 0 the
        // loop, and so the division, is skipped.
        for (std::uint32_t j = 0; j < v; ++j) {
            const double rising = static_cast<double>(j) / static_cast<double>(v);
            const double falling = static_cast<double>(v - j) / static_cast<double>(v);
            const double sum = static_cast<double>(current[j]) * rising +
                               static_cast<double>(previous[s + j]) * falling;
            current[j] = static_cast<std::int16_t>(static_cast<std::int32_t>(sum));
        }
        wave_write(output.get(), current, s);
        slide();
        std::swap(current, previous);
    }
    // The tail still waiting for a successor. With n = 1024 and v = 512, a modulator of 2000
    // samples makes three windows and 3 * 512 + 512 = 2048 output samples.
    wave_write(output.get(), previous + s, v);
}
