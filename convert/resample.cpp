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

    ~Resampler() {
        if (soxr != nullptr) {
            soxr_delete(soxr);
        }
    }
};

std::size_t supply(void *state, soxr_in_t *data, std::size_t requested) {
    auto &r = *static_cast<Resampler *>(state);
    if (requested > r.in_block.size()) {
        requested = r.in_block.size();
    }
    try {
        std::uint32_t got =
            wave_read(r.input.get(), r.in_block.data(), static_cast<std::uint32_t>(requested));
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

std::uint32_t resampler_read(void *state, std::int16_t *samples, std::uint32_t count) {
    auto &r = *static_cast<Resampler *>(state);
    std::size_t n = count < r.out_block.size() ? count : r.out_block.size();
    std::size_t got = soxr_output(r.soxr, r.out_block.data(), n);
    if (r.failure) {
        std::exception_ptr failure = r.failure;
        r.failure = nullptr;
        std::rethrow_exception(failure);
    }
    if (soxr_error(r.soxr) != nullptr) {
        error_report("convert_resample: %s", soxr_strerror(soxr_error(r.soxr)));
    }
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
    // At least one sample: a carrier that had some must not become empty.
    const double length =
        std::max(1.0, std::round(static_cast<double>(input_info.length) * rate / input_info.rate));
    if (length > INT32_MAX) {
        error_report("convert_resample: more than 2147483647 samples");
    }
    info = input_info;
    info.rate = rate;
    info.length = static_cast<std::int32_t>(length);
    return wave_attach_stream(&resampler_ops, r.release(), info, 0);
}

double convert_semitones(std::int32_t from, std::int32_t to) {
    return 12.0 * std::log2(static_cast<double>(to) / static_cast<double>(from));
}
