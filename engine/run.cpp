#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "output_file.h"
#include "vocoder.h"

namespace {

// (1 << (bits - 1)) - 1: 127 for 8 bits, 32767 for 16. Other widths are refused when a file is
// opened, so their value never scales a sample; the mask only keeps the shift defined for them.
std::int16_t largest_magnitude(std::int8_t bits) {
    const std::uint32_t shift = static_cast<std::uint32_t>(bits - 1) & 31u;
    return static_cast<std::int16_t>((1u << shift) - 1u);
}

// True when output names an existing file that is also one of the inputs, through any path or
// link. An output that does not exist yet is no input.
bool output_is_an_input(const VocoderJob &job, const std::string &output) {
    std::error_code ignored;
    return std::filesystem::equivalent(output, job.carrier_name, ignored) ||
           std::filesystem::equivalent(output, job.modulator_name, ignored);
}

// The output is written under a temporary name unless the path leads to something other than a
// plain file: a device is written directly, and wave_create refuses the rest.
bool written_directly(const std::string &final_path) {
    std::error_code ignored;
    const std::filesystem::file_type type = std::filesystem::status(final_path, ignored).type();
    return type != std::filesystem::file_type::regular &&
           type != std::filesystem::file_type::not_found;
}

// One window: both inputs scaled to [-1, 1], vocoded, scaled back into buffer.
void process_window(VocoderJob &job, std::int16_t *buffer) {
    const std::uint32_t n = job.window_length;
    vocode_to_real(job.modulator_samples.get(), job.modulator_window.get(), n, job.modulator_max);
    vocode_to_complex(job.carrier_samples.get(), job.carrier_spectrum.get(), n, job.carrier_max);
    vocode_window(job, job.modulator_window.get(), job.carrier_spectrum.get(),
                  job.output_spectrum.get(), &job.fft_tables);
    vocode_to_samples(job.output_spectrum.get(), buffer, n, job.output_max, job.volume);
}

// Moves the last V samples of both input windows to their front. The ranges overlap when
// V > S; memmove gives what copying them in increasing order gives.
void slide(VocoderJob &job) {
    const std::uint32_t v = job.window_overlap;
    const std::uint32_t s = job.window_length - v;
    std::int16_t *modulator = job.modulator_samples.get();
    std::int16_t *carrier = job.carrier_samples.get();
    std::memmove(modulator, modulator + s, v * sizeof(std::int16_t));
    std::memmove(carrier, carrier + s, v * sizeof(std::int16_t));
}

// Fades from the held end of the previous window into the start of the current one: the first
// sample is previous alone, the last (1/V) previous plus ((V-1)/V) current. Each weight is one
// division and the sum is truncated toward zero. V < N <= 2^31, so j and V - j fit a signed
// index, which converts to the same doubles and lets the loop be vectorised.
__attribute__((target_clones("avx2", "default"))) void
crossfade(std::int16_t *current, const std::int16_t *previous, std::uint32_t s, std::uint32_t v) {
    const std::int16_t *held = previous + s;
    const auto count = static_cast<std::int32_t>(v);
    const double overlap = static_cast<double>(v);
    for (std::int32_t j = 0; j < count; ++j) {
        const double rising = static_cast<double>(j) / overlap;
        const double falling = static_cast<double>(count - j) / overlap;
        const double sum =
            static_cast<double>(current[j]) * rising + static_cast<double>(held[j]) * falling;
        current[j] = static_cast<std::int16_t>(static_cast<std::int32_t>(sum));
    }
}

// The conversions, built for AVX2 beside the baseline (each value is converted on its own, so
// both give the same results). Internal, so that every compiler dispatches them.
__attribute__((target_clones("avx2", "default"))) void
to_real(const std::int16_t *samples, double *out, std::uint32_t count, std::int16_t max) {
    for (std::uint32_t i = 0; i < count; ++i) {
        out[i] = static_cast<double>(samples[i]) / static_cast<double>(max);
    }
}

__attribute__((target_clones("avx2", "default"))) void
to_complex(const std::int16_t *samples, Complex *out, std::uint32_t count, std::int16_t max) {
    for (std::uint32_t i = 0; i < count; ++i) {
        out[i].re = static_cast<double>(samples[i]) / static_cast<double>(max);
        out[i].im = 0.0;
    }
}

__attribute__((target_clones("avx2", "default"))) void to_samples(const Complex *in,
                                                                  std::int16_t *out,
                                                                  std::uint32_t count,
                                                                  std::int16_t max, double volume) {
    for (std::uint32_t i = 0; i < count; ++i) {
        double v = volume * in[i].re;
        if (v < -1.0) {
            v = -1.0;
        } else if (v > 1.0) {
            v = 1.0;
        }
        // Truncated, not rounded: the result lies in -max .. max.
        out[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(v * static_cast<double>(max)));
    }
}

WaveFile *open_input(const VocoderJob &job, const char *path, int role, WaveInfo &info) {
    if (job.io.open_input != nullptr) {
        return job.io.open_input(job.io.context, path, role, info);
    }
    return wave_open(path, info);
}

WaveFile *create_output(const VocoderJob &job, const char *path, const WaveInfo &info) {
    if (job.io.create_output != nullptr) {
        return job.io.create_output(job.io.context, path, info);
    }
    return wave_create(path, info);
}

} // namespace

void vocode_open_files(VocoderJob &job) {
    WaveInfo info{};
    job.output_created = false;
    job.output_final.clear();
    job.output_temporary.clear();

    job.opening_role = VOCODE_ROLE_CARRIER;
    job.carrier.reset(open_input(job, job.carrier_name, VOCODE_ROLE_CARRIER, info));
    if (info.channels != 1) {
        error_report("carrier must be mono (1 channel)");
    }
    // A carrier without samples would be started over forever.
    if (info.length == 0) {
        error_report("carrier must not be empty (0 samples)");
    }
    job.carrier_max = largest_magnitude(info.bits);

    job.opening_role = VOCODE_ROLE_MODULATOR;
    job.modulator.reset(open_input(job, job.modulator_name, VOCODE_ROLE_MODULATOR, info));
    if (info.channels != 1) {
        error_report("modulator must be mono (1 channel)");
    }
    job.modulator_max = largest_magnitude(info.bits);
    job.modulator_length = static_cast<std::uint32_t>(info.length);
    job.modulator_rate = static_cast<std::uint32_t>(info.rate);
    job.opening_role = -1;

    // Replacing the output must not replace an input that is still to be read.
    const std::string final_path = output_final_path(job.output_name, job.output_name);
    if (output_is_an_input(job, final_path)) {
        error_report("vocode_open_files %s: output file is one of the input files",
                     job.output_name);
    }

    // info is still the modulator's: the output takes its format, rate, width and channels.
    if (written_directly(final_path)) {
        job.output.reset(create_output(job, job.output_name, info));
    } else {
        job.output_final = final_path;
        job.output_temporary = output_create_temporary(final_path, job.output_name);
        job.output_created = true;
        job.output.reset(create_output(job, job.output_temporary.c_str(), info));
    }
    job.output_max = largest_magnitude(info.bits);
}

void vocode_run(VocoderJob &job) {
    vocode_alloc_buffers(job);
    const int n = static_cast<int>(job.window_length);
    job.fft_tables = fft_make_tables(n);
    // Made once for the run, so that no window allocates or evaluates a sine or cosine.
    fft_derive_tables(job.fft_tables, n);
    job.spectrum_workspace = fft_make_spectrum_workspace(n);
    vocode_stream(job);
    // Written out and checked before anything else is released: a full disk may show only in
    // the last bytes, and the file stays this job's incomplete output until they are down.
    wave_finish(job.output.release());
    if (job.output_created) {
        output_replace(job.output_temporary, job.output_final, job.output_name);
        job.output_created = false;
    }
    vocode_release(job);
}

void vocode_alloc_buffers(VocoderJob &job) {
    const std::uint32_t n = job.window_length;
    job.modulator_samples.reset(checked_malloc_array<std::int16_t>(n));
    job.carrier_samples.reset(checked_malloc_array<std::int16_t>(n));
    job.output_a.reset(checked_malloc_array<std::int16_t>(n));
    job.output_b.reset(checked_malloc_array<std::int16_t>(n));
    job.modulator_window.reset(checked_malloc_array<double>(n));
    job.carrier_spectrum.reset(checked_malloc_array<Complex>(n));
    job.output_spectrum.reset(checked_malloc_array<Complex>(n));
}

void vocode_stream(VocoderJob &job) {
    const std::uint32_t n = job.window_length;
    const std::uint32_t v = job.window_overlap;
    const std::uint32_t s = n - v;
    const std::uint32_t l = job.modulator_length;

    // Windows that lie wholly within the modulator; none when it is shorter than the overlap.
    const std::uint32_t count = (l >= v) ? (l - v) / s : 0u;

    // The first window takes N samples of each input; its first S samples are written as they
    // are, the last V are held for the crossfade.
    vocode_read_modulator(job.modulator.get(), job.modulator_samples.get(), n);
    vocode_read_carrier(job.carrier.get(), job.carrier_samples.get(), n);
    process_window(job, job.output_a.get());
    wave_write(job.output.get(), job.output_a.get(), s);
    slide(job);

    job.hooks.begin(count);

    // The two output buffers take turns, so the held samples are never copied.
    std::int16_t *current = job.output_b.get();
    std::int16_t *previous = job.output_a.get();
    std::int32_t i = 0;
    for (;;) {
        const std::uint32_t got =
            vocode_read_modulator(job.modulator.get(), job.modulator_samples.get() + v, s);
        if (got == 0) {
            break;
        }
        if (job.hooks.step(i) != 0) {
            break;
        }
        vocode_read_carrier(job.carrier.get(), job.carrier_samples.get() + v, s);
        process_window(job, current);
        crossfade(current, previous, s, v);
        wave_write(job.output.get(), current, s);
        slide(job);

        std::int16_t *held = current;
        current = previous;
        previous = held;
        i = i + 1;
    }

    // The held end of the last window processed.
    wave_write(job.output.get(), previous + s, v);

    job.hooks.step(i - 1);
    job.hooks.end();
}

std::uint32_t vocode_read_modulator(WaveFile *handle, std::int16_t *samples, std::uint32_t count) {
    const std::uint32_t n = wave_read(handle, samples, count);
    // Zeros complete the last window and keep every window after the end silent.
    for (std::uint32_t i = n; i < count; ++i) {
        samples[i] = 0;
    }
    return n;
}

void vocode_read_carrier(WaveFile *handle, std::int16_t *samples, std::uint32_t count) {
    // The carrier continues from its first sample the moment it ends, also within one window.
    while (count != 0) {
        const std::uint32_t n = wave_read(handle, samples, count);
        if (n < count) {
            wave_seek(handle, 0);
        }
        samples += n;
        count -= n;
    }
}

void vocode_to_real(const std::int16_t *samples, double *out, std::uint32_t count,
                    std::int16_t max) {
    to_real(samples, out, count, max);
}

void vocode_to_complex(const std::int16_t *samples, Complex *out, std::uint32_t count,
                       std::int16_t max) {
    to_complex(samples, out, count, max);
}

void vocode_to_samples(const Complex *in, std::int16_t *out, std::uint32_t count, std::int16_t max,
                       double volume) {
    to_samples(in, out, count, max, volume);
}

void vocode_free_buffers(VocoderJob &job) {
    job.output_spectrum.reset();
    job.carrier_spectrum.reset();
    job.modulator_window.reset();
    job.output_a.reset();
    job.output_b.reset();
    job.carrier_samples.reset();
    job.modulator_samples.reset();
    job.fft_tables.cos_table.reset();
    job.fft_tables.sin_table.reset();
    job.fft_tables.bitrev_table.reset();
    job.fft_tables.twiddles.reset();
    job.fft_tables.swaps.reset();
    job.spectrum_workspace = FftSpectrumWorkspace{};
}

void vocode_close_files(VocoderJob &job) {
    job.output.reset();
    // A temporary file that vocode_run did not put in place is an incomplete output.
    if (job.output_created) {
        output_remove_temporary(job.output_temporary);
        job.output_created = false;
    }
    job.modulator.reset();
    job.carrier.reset();
}

void vocode_release(VocoderJob &job) {
    vocode_free_buffers(job);
    vocode_close_files(job);
}

void vocode_discard(VocoderJob &job) {
    vocode_release(job);
}
