// The carrier at the modulator's rate: libsoxr, very high quality, streamed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include <soxr.h>

#include "convert.h"
#include "error.h"

namespace {

constexpr std::size_t BLOCK = 4096;

struct Resampler {
    WavePtr input;
    double input_rate = 0;
    double rate = 0;
    std::int16_t low = -32768;
    std::int16_t high = 32767;
    soxr_t soxr = nullptr;
    std::vector<std::int16_t> in_block;
    std::vector<float> out_block;
    // A report from reading the input, carried past libsoxr's C frames and rethrown after.
    std::exception_ptr failure;
    // Samples of a pass: known at once for an input of known length, at the input's end for one
    // whose length is an estimate.
    std::uint64_t length = 0;
    bool length_known = false;
    std::uint64_t supplied = 0; // input samples read in this pass
    std::uint64_t produced = 0; // samples given in this pass

    ~Resampler() {
        if (soxr != nullptr) {
            soxr_delete(soxr);
        }
    }
};

// The samples of a pass over input_length input samples: at least one, so that a carrier that
// had some does not become empty.
std::uint64_t pass_length(const Resampler &r, std::uint64_t input_length) {
    const double length =
        std::max(1.0, std::round(static_cast<double>(input_length) * r.rate / r.input_rate));
    if (length > INT32_MAX) {
        error_report("convert_resample: more than 2147483647 samples");
    }
    return static_cast<std::uint64_t>(length);
}

std::size_t supply(void *state, soxr_in_t *data, std::size_t requested) {
    auto &r = *static_cast<Resampler *>(state);
    if (requested > r.in_block.size()) {
        requested = r.in_block.size();
    }
    try {
        std::uint32_t got =
            wave_read(r.input.get(), r.in_block.data(), static_cast<std::uint32_t>(requested));
        r.supplied += got;
        if (got < requested && !r.length_known) {
            // libsoxr gives no output from beyond the input's end before it has seen that end,
            // so the pass's length is known before it could be passed.
            r.length = pass_length(r, r.supplied);
            r.length_known = true;
        }
        *data = r.in_block.data();
        return got;
    } catch (...) {
        r.failure = std::current_exception();
        *data = nullptr;
        return 0;
    }
}

// A fresh resampler from the input's first sample on.
void start(Resampler &r) {
    if (r.soxr != nullptr) {
        soxr_delete(r.soxr);
        r.soxr = nullptr;
    }
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    r.soxr = soxr_create(r.input_rate, r.rate, 1, &error, &io, &quality, nullptr);
    if (r.soxr == nullptr || error != nullptr) {
        error_report("convert_resample: %s", soxr_strerror(error));
    }
    error = soxr_set_input_fn(r.soxr, supply, &r, r.in_block.size());
    if (error != nullptr) {
        error_report("convert_resample: %s", soxr_strerror(error));
    }
}

// Up to count samples of the pass; once libsoxr has given all it has, zeros up to the pass's
// length; 0 at its end.
std::uint32_t resampler_read(void *state, std::int16_t *samples, std::uint32_t count) {
    auto &r = *static_cast<Resampler *>(state);
    std::size_t n = count < r.out_block.size() ? count : r.out_block.size();
    if (r.length_known && r.length - r.produced < n) {
        n = static_cast<std::size_t>(r.length - r.produced);
    }
    if (n == 0) {
        return 0;
    }
    std::size_t got = soxr_output(r.soxr, r.out_block.data(), n);
    if (r.failure) {
        std::exception_ptr failure = r.failure;
        r.failure = nullptr;
        std::rethrow_exception(failure);
    }
    if (soxr_error(r.soxr) != nullptr) {
        error_report("convert_resample: %s", soxr_strerror(soxr_error(r.soxr)));
    }
    if (r.length_known) {
        const std::uint64_t left = r.length - r.produced;
        got = got < left ? got : static_cast<std::size_t>(left);
        if (got == 0) {
            n = n < left ? n : static_cast<std::size_t>(left);
            std::fill(samples, samples + n, std::int16_t{0});
            r.produced += n;
            return static_cast<std::uint32_t>(n);
        }
    } else if (r.produced + got > INT32_MAX) {
        error_report("convert_resample: more than 2147483647 samples");
    }
    r.produced += got;
    for (std::size_t i = 0; i < got; ++i) {
        // libsoxr reads 16-bit values as fractions of full scale.
        float value = std::nearbyint(r.out_block[i] * 32768.0F);
        samples[i] = value > r.high  ? r.high
                     : value < r.low ? r.low
                                     : static_cast<std::int16_t>(value);
    }
    return static_cast<std::uint32_t>(got);
}

int resampler_rewind(void *state) {
    auto &r = *static_cast<Resampler *>(state);
    int status = wave_seek(r.input.get(), 0);
    start(r);
    r.supplied = 0;
    r.produced = 0;
    return status;
}

void resampler_close(void *state) {
    delete static_cast<Resampler *>(state);
}

constexpr WaveStreamOps resampler_ops{resampler_read, resampler_rewind, nullptr, nullptr,
                                      resampler_close};

} // namespace

WaveFile *convert_resample(WaveFile *input, const WaveInfo &input_info, std::int32_t rate,
                           WaveInfo &info) {
    auto r = std::make_unique<Resampler>();
    r->input.reset(input);
    r->input_rate = input_info.rate;
    r->rate = rate;
    // Samples stay in the input's width: the engine scales them by it.
    const int bits = input_info.bits == 8 ? 8 : 16;
    r->low = static_cast<std::int16_t>(-(1 << (bits - 1)));
    r->high = static_cast<std::int16_t>((1 << (bits - 1)) - 1);
    r->in_block.resize(BLOCK);
    r->out_block.resize(BLOCK);
    start(*r);
    // An input known to be empty stays empty, for the engine to refuse as a carrier.
    const std::uint64_t length =
        input_info.length == 0 && input->open_ended == 0
            ? 0
            : pass_length(*r, static_cast<std::uint64_t>(input_info.length));
    // An input whose length is an estimate makes this one's an estimate too, until its end.
    const bool open_ended = input->open_ended != 0;
    r->length = length;
    r->length_known = !open_ended;
    const int mode =
        (input->repeats != 0 ? WAVE_STREAM_REPEATS : 0) | (open_ended ? WAVE_STREAM_OPEN_ENDED : 0);
    info = input_info;
    info.rate = rate;
    info.length = static_cast<std::int32_t>(length);
    return wave_attach_stream(&resampler_ops, r.release(), info, mode);
}

double convert_semitones(std::int32_t from, std::int32_t to) {
    return 12.0 * std::log2(static_cast<double>(to) / static_cast<double>(from));
}
