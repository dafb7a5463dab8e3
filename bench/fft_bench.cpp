// The transforms alone: fft_forward and fft_inverse on the tables of a run, and the magnitude
// spectrum of a real window.
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "fft.h"

namespace {

// Each iteration copies a fixed input in first, so repeated unscaled transforms cannot grow
// into infinities; the copy is a small part of the cost.
void BM_fft_forward(benchmark::State &state) {
    int n = static_cast<int>(state.range(0));
    std::vector<Complex> input = noise_complex(static_cast<std::size_t>(n));
    std::vector<Complex> data(input.size());
    FftTables tables = fft_make_tables(n);
    for (auto _ : state) {
        std::memcpy(data.data(), input.data(), input.size() * sizeof(Complex));
        fft_forward(data.data(), n, &tables);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_fft_forward)->RangeMultiplier(2)->Range(2, 1 << 16);

void BM_fft_inverse(benchmark::State &state) {
    int n = static_cast<int>(state.range(0));
    std::vector<Complex> input = noise_complex(static_cast<std::size_t>(n));
    std::vector<Complex> data(input.size());
    FftTables tables = fft_make_tables(n);
    for (auto _ : state) {
        std::memcpy(data.data(), input.data(), input.size() * sizeof(Complex));
        fft_inverse(data.data(), n, &tables);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_fft_inverse)->RangeMultiplier(2)->Range(2, 1 << 16);

void BM_fft_magnitude_spectrum(benchmark::State &state) {
    int n = static_cast<int>(state.range(0));
    std::vector<double> input = noise_real(static_cast<std::size_t>(n));
    std::vector<double> data(input.size());
    for (auto _ : state) {
        std::memcpy(data.data(), input.data(), input.size() * sizeof(double));
        fft_magnitude_spectrum(data.data(), n);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_fft_magnitude_spectrum)->RangeMultiplier(2)->Range(2, 1 << 16);

} // namespace
