// Single-precision transforms of real windows: their tables, and the calls on the best path
// (butterfly_kernels.h does the work).
#include "fft.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "butterflies.h"

FftRealTables fft_make_real_tables(int n) {
    const int h = n / 2;
    const auto count = static_cast<std::size_t>(h);
    // The complex transform's tables in double precision, rounded once.
    FftTables complex = fft_make_tables(h);
    fft_derive_tables(complex, h);
    FftRealTables tables;
    tables.twiddles.reset(checked_malloc_array<float>(count));
    for (std::size_t i = 0; i < count; ++i) {
        tables.twiddles.get()[i] = static_cast<float>(complex.twiddles.get()[i]);
    }
    tables.swaps = std::move(complex.swaps);
    tables.swap_count = complex.swap_count;
    tables.split.reset(checked_malloc_array<float>(2 * count));
    for (int k = 0; k < h; ++k) {
        const double theta = (static_cast<double>(k) * FFT_TWO_PI) / static_cast<double>(n);
        tables.split.get()[2 * k] = static_cast<float>(std::cos(theta));
        tables.split.get()[2 * k + 1] = static_cast<float>(std::sin(theta));
    }
    return tables;
}

void fft_real_forward(const float *x, ComplexF *spectrum, int n, const FftRealTables &tables) {
    fft_real_forward_path(fft_best_path(), x, spectrum, n, tables);
}

void fft_real_inverse(ComplexF *spectrum, float *x, int n, const FftRealTables &tables) {
    fft_real_inverse_path(fft_best_path(), spectrum, x, n, tables);
}
