// The transforms alone: fft_forward and fft_inverse on the tables of a run, and the magnitude
// spectrum of a real window. The _plain variants run the plain loops on tables without the
// derived layouts (and the spectrum that builds everything per call), for comparison. The
// _real variants are the single-precision transforms of n real values of the floating-point
// stream.
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "fft.h"

namespace {

// Each iteration copies a fixed input in first, so repeated unscaled transforms cannot grow
// into infinities; the copy is a small part of the cost.
template <bool inverse, bool derived> void transform(benchmark::State &state) {
    int n = static_cast<int>(state.range(0));
    std::vector<Complex> input = noise_complex(static_cast<std::size_t>(n));
    std::vector<Complex> data(input.size());
    FftTables tables = fft_make_tables(n);
    if (derived) {
        fft_derive_tables(tables, n);
    }
    for (auto _ : state) {
        std::memcpy(data.data(), input.data(), input.size() * sizeof(Complex));
        if (inverse) {
            fft_inverse(data.data(), n, &tables);
        } else {
            fft_forward(data.data(), n, &tables);
        }
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_fft_forward(benchmark::State &state) {
    transform<false, true>(state);
}
void BM_fft_inverse(benchmark::State &state) {
    transform<true, true>(state);
}
void BM_fft_forward_plain(benchmark::State &state) {
    transform<false, false>(state);
}
void BM_fft_inverse_plain(benchmark::State &state) {
    transform<true, false>(state);
}
BENCHMARK(BM_fft_forward)->RangeMultiplier(2)->Range(2, 1 << 16);
BENCHMARK(BM_fft_inverse)->RangeMultiplier(2)->Range(2, 1 << 16);
BENCHMARK(BM_fft_forward_plain)->RangeMultiplier(2)->Range(2, 1 << 16);
BENCHMARK(BM_fft_inverse_plain)->RangeMultiplier(2)->Range(2, 1 << 16);

template <bool inverse> void real_transform(benchmark::State &state) {
    int n = static_cast<int>(state.range(0));
    const std::vector<double> input = noise_real(static_cast<std::size_t>(n) + 2);
    std::vector<float> samples(input.begin(), input.end() - 2);
    std::vector<float> parts(input.begin(), input.end());
    std::vector<ComplexF> spectrum(static_cast<std::size_t>(n) / 2 + 1);
    const FftRealTables tables = fft_make_real_tables(n);
    for (auto _ : state) {
        if (inverse) {
            std::memcpy(spectrum.data(), parts.data(), parts.size() * sizeof(float));
            fft_real_inverse(spectrum.data(), samples.data(), n, tables);
            benchmark::DoNotOptimize(samples.data());
        } else {
            fft_real_forward(samples.data(), spectrum.data(), n, tables);
            benchmark::DoNotOptimize(spectrum.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_fft_forward_real(benchmark::State &state) {
    real_transform<false>(state);
}
void BM_fft_inverse_real(benchmark::State &state) {
    real_transform<true>(state);
}
BENCHMARK(BM_fft_forward_real)->RangeMultiplier(2)->Range(2, 1 << 16);
BENCHMARK(BM_fft_inverse_real)->RangeMultiplier(2)->Range(2, 1 << 16);

template <bool kept> void spectrum(benchmark::State &state) {
    int n = static_cast<int>(state.range(0));
    std::vector<double> input = noise_real(static_cast<std::size_t>(n));
    std::vector<double> data(input.size());
    FftSpectrumWorkspace workspace;
    if (kept) {
        workspace = fft_make_spectrum_workspace(n);
    }
    for (auto _ : state) {
        std::memcpy(data.data(), input.data(), input.size() * sizeof(double));
        if (kept) {
            fft_magnitude_spectrum(data.data(), n, workspace);
        } else {
            fft_magnitude_spectrum(data.data(), n);
        }
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// On the workspace the engine keeps for its run.
void BM_fft_magnitude_spectrum(benchmark::State &state) {
    spectrum<true>(state);
}
// Building scratch and tables on every call.
void BM_fft_magnitude_spectrum_plain(benchmark::State &state) {
    spectrum<false>(state);
}
BENCHMARK(BM_fft_magnitude_spectrum)->RangeMultiplier(2)->Range(2, 1 << 16);
BENCHMARK(BM_fft_magnitude_spectrum_plain)->RangeMultiplier(2)->Range(2, 1 << 16);

} // namespace
