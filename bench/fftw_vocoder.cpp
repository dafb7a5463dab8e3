// The vocoding run of sorvenda-cli with FFTW 3 doing the transforms: a yardstick for the engine's
// speed, built only for the benchmarks and never linked into the product.
//
// It reads and writes through the same sound file layer and runs the same window loop as the
// engine, step for step; only the three transforms of a window come from FFTW (plans made once:
// r2c for the magnitude spectrum, c2c forward and backward for the carrier and the output).
//
// Usage: sorvenda-fftw [--window-ms=MS] [--overlap=PERCENT] [--bands=N] [--volume=PERCENT]
//                      [--no-normalize] [-q] MODULATOR CARRIER OUTPUT
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fftw3.h>

#include "error.h"
#include "wave.h"

namespace {

// The command line's values, starting from the defaults. Volume is a factor, so 100 percent is
// 1.0. The file names point into argv and are not copied.
struct Settings {
    std::uint32_t window_ms = 67;
    std::uint32_t overlap_percent = 50;
    std::int32_t band_count = 16;
    double volume = 1.0;
    bool normalize = true;
    bool quiet = false;
    const char *modulator = nullptr;
    const char *carrier = nullptr;
    const char *output = nullptr;
};

// Exits with status 2 and does not return, so callers need no fallback after it.
[[noreturn]] void usage(const char *why) {
    std::fprintf(stderr,
                 "sorvenda-fftw: %s\nusage: sorvenda-fftw [--window-ms=MS] [--overlap=PERCENT] "
                 "[--bands=N] [--volume=PERCENT] [--no-normalize] [-q] MODULATOR CARRIER "
                 "OUTPUT\n",
                 why);
    std::exit(2);
}

// Parses a whole decimal argument or ends in usage. Text left after the digits, as in 50x, is
// refused. The upper limit also catches a value like -5, which strtoul wraps to a huge number, and
// makes the narrowing cast lossless.
std::uint32_t number(const char *text, const char *option) {
    char *end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value > 100000) {
        usage(option);
    }
    return static_cast<std::uint32_t>(value);
}

Settings parse(int argc, char **argv) {
    Settings settings;
    std::vector<const char *> operands;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Returns the text after a matching prefix, or null. The pointer goes into argv rather
        // than arg, because arg is destroyed at the end of each pass.
        auto value = [&](const char *prefix) -> const char * {
            std::size_t length = std::strlen(prefix);
            return arg.compare(0, length, prefix) == 0 ? argv[i] + length : nullptr;
        };
        if (const char *v = value("--window-ms=")) {
            settings.window_ms = number(v, "--window-ms");
        } else if (const char *v = value("--overlap=")) {
            settings.overlap_percent = number(v, "--overlap");
        } else if (const char *v = value("--bands=")) {
            settings.band_count = static_cast<std::int32_t>(number(v, "--bands"));
        } else if (const char *v = value("--volume=")) {
            settings.volume = number(v, "--volume") / 100.0;
        } else if (arg == "--no-normalize") {
            settings.normalize = false;
        } else if (arg == "-q" || arg == "--quiet") {
            settings.quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            usage("unknown option");
        } else {
            // A lone "-" also ends up here, since options need at least two characters.
            operands.push_back(argv[i]);
        }
    }
    // At least one band keeps the band width's divisor above zero. An overlap of at most 99
    // percent keeps v below n, so the hop is at least one sample and the run moves forward.
    if (operands.size() != 3 || settings.band_count < 1 || settings.overlap_percent > 99) {
        usage("expected three files and valid settings");
    }
    settings.modulator = operands[0];
    settings.carrier = operands[1];
    settings.output = operands[2];
    return settings;
}

// Memory from fftw_malloc has to go back through fftw_free, not delete[], hence a deleter of its
// own.
struct FftwFree {
    void operator()(void *block) const noexcept { fftw_free(block); }
};
template <typename T> using FftwPtr = std::unique_ptr<T[], FftwFree>;

// The memory is aligned for FFTW's SIMD code and is not initialised; process fills the buffers
// before it reads them.
template <typename T> FftwPtr<T> fftw_array(std::size_t count) {
    void *block = fftw_malloc(count * sizeof(T));
    if (block == nullptr) {
        error_report("malloc: out of memory");
    }
    return FftwPtr<T>(static_cast<T *>(block));
}

// Pads a short read with silence so the last window is complete. The count returned is of real
// samples only, and zero is what ends the loop in run.
std::uint32_t read_modulator(WaveFile *handle, std::int16_t *samples, std::uint32_t count) {
    std::uint32_t n = wave_read(handle, samples, count);
    std::fill(samples + n, samples + count, std::int16_t{0});
    return n;
}

// Repeats the carrier for as long as the modulator lasts. If 1000 samples are wanted and 300
// remain, it takes the 300, seeks to the start and reads the other 700.
void read_carrier(WaveFile *handle, std::int16_t *samples, std::uint32_t count) {
    while (count != 0) {
        std::uint32_t n = wave_read(handle, samples, count);
        if (n < count) {
            wave_seek(handle, 0);
        }
        samples += n;
        count -= n;
    }
}

// Vocodes one window at a time and keeps no signal between calls; the overlap is handled in run.
// It owns the work buffers and the three FFTW plans bound to their addresses, which is why it
// cannot be copied. The settings are held by reference and must outlive it.
class Vocoder {
public:
    Vocoder(const Settings &settings, std::uint32_t n)
        : settings_(settings), n_(n), window_(fftw_array<double>(n)),
          half_spectrum_(fftw_array<fftw_complex>(n / 2 + 1)),
          carrier_(fftw_array<fftw_complex>(n)), output_(fftw_array<fftw_complex>(n)) {
        int size = static_cast<int>(n);
        // Plans are tied to these arrays, so the buffers are allocated first, in the initialiser
        // list. The real transform yields n / 2 + 1 bins in a separate array, while the two
        // complex ones work in place.
        real_plan_ = fftw_plan_dft_r2c_1d(size, window_.get(), half_spectrum_.get(), FLAGS);
        forward_plan_ = fftw_plan_dft_1d(size, carrier_.get(), carrier_.get(), FFTW_FORWARD, FLAGS);
        backward_plan_ = fftw_plan_dft_1d(size, output_.get(), output_.get(), FFTW_BACKWARD, FLAGS);
    }
    ~Vocoder() {
        // The plans go first; the buffers they refer to are freed afterwards, when the members are
        // destroyed.
        fftw_destroy_plan(backward_plan_);
        fftw_destroy_plan(forward_plan_);
        fftw_destroy_plan(real_plan_);
    }
    Vocoder(const Vocoder &) = delete;
    Vocoder &operator=(const Vocoder &) = delete;

    // One window: the modulator and carrier samples in, the output samples out.
    void process(const std::int16_t *modulator, std::int16_t modulator_max,
                 const std::int16_t *carrier, std::int16_t carrier_max, std::int16_t *out,
                 std::int16_t output_max) {
        std::uint32_t n = n_;
        double *window = window_.get();
        fftw_complex *c = carrier_.get();
        fftw_complex *o = output_.get();
        for (std::uint32_t i = 0; i < n; ++i) {
            window[i] = static_cast<double>(modulator[i]) / static_cast<double>(modulator_max);
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            c[i][0] = static_cast<double>(carrier[i]) / static_cast<double>(carrier_max);
            c[i][1] = 0.0;
        }

        // Magnitude spectrum: x[0] the signed mean, x[k] = |X[k]| / h below h.
        fftw_execute(real_plan_);
        const fftw_complex *x = half_spectrum_.get();
        std::uint32_t h = n / 2;
        double dn = static_cast<double>(n);
        double dh = static_cast<double>(h);
        // The sample buffer is reused for the magnitudes. Only its first h entries are written,
        // and the band sums below read no others.
        window[0] = x[0][0] / dn;
        for (std::uint32_t k = 1; k < h; ++k) {
            // Dividing by h gives a sine its own amplitude: at amplitude A that falls on a bin,
            // |X[k]| is A * n / 2.
            double re = x[k][0] / dh;
            double im = x[k][1] / dh;
            window[k] = std::sqrt(re * re + im * im);
        }

        fftw_execute(forward_plan_);
        // FFTW does not scale its transforms. Dividing by n here lets the backward transform
        // return at the original level without another division.
        for (std::uint32_t i = 0; i < n; ++i) {
            c[i][0] /= dn;
            c[i][1] /= dn;
        }

        std::uint32_t bands = static_cast<std::uint32_t>(settings_.band_count);
        // With more bands than bins, w would come out as zero.
        if (bands > h) {
            bands = h;
        }
        std::uint32_t w = n / (2 * bands);
        // The last band takes the bins left by the integer division. For n = 2048 and 10 bands, w
        // is 102 and the last band is 1024 - 918 = 106 wide.
        std::uint32_t w_last = h - w * (bands - 1);
        for (std::uint32_t b = 0; b < bands; ++b) {
            std::uint32_t width = b == bands - 1 ? w_last : w;
            std::uint32_t k0 = b * w;
            double m = 0.0;
            double e = 0.0;
            for (std::uint32_t k = k0; k < k0 + width; ++k) {
                // Pairs each lower bin with one in the upper half, so together the bands fill all
                // n output bins exactly once: for n = 2048, k = 0 goes with 2047 and k = 1023 with
                // 1024.
                std::uint32_t p = n - 1 - k;
                if (settings_.normalize) {
                    e = e + (std::sqrt(c[k][0] * c[k][0] + c[k][1] * c[k][1]) +
                             std::sqrt(c[p][0] * c[p][0] + c[p][1] * c[p][1]));
                }
                m = m + window[k];
            }
            if (!settings_.normalize) {
                // Without normalising, the band is scaled by the modulator's sum m alone, not by m
                // relative to the carrier's own level e.
                e = 1.0;
            }
            if (e == 0.0) {
                // A band where the carrier is silent would give 0 / 0. With a nonzero divisor it
                // stays at zero.
                e = 0.0001;
            }
            for (std::uint32_t k = k0; k < k0 + width; ++k) {
                std::uint32_t p = n - 1 - k;
                // The factor m / e is real and shared by the whole band, so the carrier's fine
                // structure is kept and only the band's level follows the modulator.
                o[k][0] = (m * c[k][0]) / e;
                o[k][1] = (m * c[k][1]) / e;
                o[p][0] = (m * c[p][0]) / e;
                o[p][1] = (m * c[p][1]) / e;
            }
        }
        fftw_execute(backward_plan_);

        double volume = settings_.volume;
        for (std::uint32_t i = 0; i < n; ++i) {
            // Only the real part becomes sound. It is clamped before scaling so the product fits
            // the output width; the cast then truncates towards zero, so 0.5 * 32767 gives 16383.
            double v = volume * o[i][0];
            if (v < -1.0) {
                v = -1.0;
            } else if (v > 1.0) {
                v = 1.0;
            }
            out[i] = static_cast<std::int16_t>(static_cast<int>(v * output_max));
        }
    }

private:
    // FFTW_MEASURE plans a little faster transforms but takes longer to plan (about 0.4 s at
    // N = 2048 and 2 s at 16384 here) than it saves on a 10-minute input.
    static constexpr unsigned FLAGS = FFTW_ESTIMATE;

    const Settings &settings_;
    std::uint32_t n_;
    FftwPtr<double> window_;
    FftwPtr<fftw_complex> half_spectrum_;
    FftwPtr<fftw_complex> carrier_;
    FftwPtr<fftw_complex> output_;
    fftw_plan real_plan_;
    fftw_plan forward_plan_;
    fftw_plan backward_plan_;
};

// The positive full scale of a sample width: 32767 for 16 bits, 127 for 8.
std::int16_t largest_sample(std::int8_t bits) {
    return static_cast<std::int16_t>((1 << (bits - 1)) - 1);
}

void run(const Settings &settings) {
    WaveInfo info{};
    WavePtr carrier(wave_open(settings.carrier, info));
    if (info.channels != 1) {
        error_report("carrier must be mono (1 channel)");
    }
    // Taken before the next wave_open, which fills the same info again with the modulator's
    // values.
    std::int16_t carrier_max = largest_sample(info.bits);
    WavePtr modulator(wave_open(settings.modulator, info));
    if (info.channels != 1) {
        error_report("modulator must be mono (1 channel)");
    }
    std::int16_t modulator_max = largest_sample(info.bits);
    std::uint32_t rate = static_cast<std::uint32_t>(info.rate);
    // At this point info describes the modulator, so the output is created with the modulator's
    // rate and width.
    WavePtr output(wave_create(settings.output, info));
    std::int16_t output_max = largest_sample(info.bits);

    // Window length and overlap as the engine derives them.
    std::uint32_t q = (rate * settings.window_ms) / 1000u;
    std::uint32_t n = 1;
    // Rounds q down to a power of two by doubling n once for every bit below the top one. 44100 Hz
    // and 67 ms give q = 2954 and n = 2048.
    for (std::uint32_t rest = q >> 1; rest != 0; rest >>= 1) {
        n <<= 1;
    }
    // A q of 0 or 1 leaves n at 1, which would have no lower half of bins for the bands.
    if (n <= 1) {
        n = 2;
    }
    // The overlap v rounds down and the hop s takes the rest: 2048 at 50 percent gives 1024 and
    // 1024.
    std::uint32_t v = (n * settings.overlap_percent) / 100u;
    std::uint32_t s = n - v;

    Vocoder vocoder(settings, n);
    std::vector<std::int16_t> modulator_samples(n);
    std::vector<std::int16_t> carrier_samples(n);
    std::vector<std::int16_t> output_a(n);
    std::vector<std::int16_t> output_b(n);
    // Moves the last v inputs to the front for the next window. Copying upwards is right even
    // where the ranges overlap, since the source lies ahead of the destination.
    auto slide = [&] {
        for (std::uint32_t j = 0; j < v; ++j) {
            modulator_samples[j] = modulator_samples[s + j];
            carrier_samples[j] = carrier_samples[s + j];
        }
    };
    auto process = [&](std::int16_t *out) {
        vocoder.process(modulator_samples.data(), modulator_max, carrier_samples.data(),
                        carrier_max, out, output_max);
    };

    // The first window is handled outside the loop because it has nothing to fade with. Its first
    // s samples are final; the other v stay in output_a for the next crossfade.
    read_modulator(modulator.get(), modulator_samples.data(), n);
    read_carrier(carrier.get(), carrier_samples.data(), n);
    process(output_a.data());
    wave_write(output.get(), output_a.data(), s);
    slide();

    std::int16_t *current = output_b.data();
    std::int16_t *previous = output_a.data();
    double dv = static_cast<double>(v);
    // Only s new samples are read, behind the v kept ones. A partial read is padded and still
    // processed; the loop ends when no real sample is left.
    while (read_modulator(modulator.get(), modulator_samples.data() + v, s) != 0) {
        read_carrier(carrier.get(), carrier_samples.data() + v, s);
        process(current);
        for (std::uint32_t j = 0; j < v; ++j) {
            // A linear crossfade whose weights add up to 1: with v = 1024, j = 256 takes a quarter
            // of the new window and three quarters of the old. With v = 0 the loop body does not
            // run, so dv is not divided by.
            double mixed = current[j] * (static_cast<double>(j) / dv) +
                           previous[s + j] * (static_cast<double>(v - j) / dv);
            current[j] = static_cast<std::int16_t>(static_cast<int>(mixed));
        }
        wave_write(output.get(), current, s);
        slide();
        // After the swap, previous is the window just written, whose tail the next pass needs, and
        // current is the buffer free to overwrite.
        std::swap(current, previous);
    }
    // The last window's tail has no successor to blend with, so it is written as it is. If the
    // modulator fitted into one window, this is the tail of the first.
    wave_write(output.get(), previous + s, v);
    // Gives up the output file before the summary line is printed.
    output.reset();
    if (!settings.quiet) {
        std::fprintf(stderr, "%s: N = %u, V = %u\n", settings.output, n, v);
    }
}

} // namespace

int main(int argc, char **argv) {
    Settings settings = parse(argc, argv);
    run(settings);
    // FFTW's cleanup invalidates existing plans, so it has to wait until run has returned and its
    // Vocoder has destroyed them.
    fftw_cleanup();
    return 0;
}
