/*
 * Chooses between the SSE2 and AVX2 form of each transform at run time: the baseline forms are
 * kernel templates instantiated here with V2 and F4, the AVX2 ones functions called by name. The
 * path functions run the path they are given without asking fft_path_supported, so a caller naming
 * Avx2 must know the processor has it; fft_transform_fast passes fft_best_path instead.
 */
#include "butterflies.h"

#include <cstring>

#include "butterfly_kernels.h"

namespace {

void separate_baseline(double *x, int n, const Complex *z, const double *cos_table,
                       const double *sin_table) {
    const int h = n / 2;
    const double scale = 1.0 / static_cast<double>(h);
    // Bin 0 is left out because its partner z[h] lies past the h transformed values. For n = 8, h
    // is 4 and k = 1, 2, 3 pair with 3, 2, 1.
    for (int k = 1; k < h; ++k) {
        x[k] = separate_bin(z[k], z[h - k], cos_table[k], sin_table[k], scale);
    }
    separate_ends(x, n, z);
}

} // namespace

bool fft_path_supported(FftPath path) {
    switch (path) {
    case FftPath::Baseline:
        return true;
    case FftPath::Avx2:
        return __builtin_cpu_supports("avx2");
    }
    return false;
}

FftPath fft_best_path() {
    static const FftPath best =
        fft_path_supported(FftPath::Avx2) ? FftPath::Avx2 : FftPath::Baseline;
    return best;
}

void fft_transform_path(FftPath path, Complex *data, int n, const FftTables &tables, bool inverse) {
    if (path == FftPath::Avx2) {
        fft_transform_avx2(data, n, tables.twiddles.get(), tables.swaps.get(), tables.swap_count,
                           inverse);
    } else {
        transform<V2>(data, n, tables.twiddles.get(), tables.swaps.get(), tables.swap_count,
                      inverse);
    }
}

void fft_transform_fast(Complex *data, int n, const FftTables &tables, bool inverse) {
    fft_transform_path(fft_best_path(), data, n, tables, inverse);
}

void fft_real_forward_path(FftPath path, const float *x, ComplexF *spectrum, int n,
                           const FftRealTables &tables) {
    if (path == FftPath::Avx2) {
        fft_real_forward_avx2(x, spectrum, n, tables);
    } else {
        real_forward<F4>(x, spectrum, n, tables);
    }
}

void fft_real_inverse_path(FftPath path, ComplexF *spectrum, float *x, int n,
                           const FftRealTables &tables) {
    if (path == FftPath::Avx2) {
        fft_real_inverse_avx2(spectrum, x, n, tables);
    } else {
        real_inverse<F4>(spectrum, x, n, tables);
    }
}

void fft_spectrum_path(FftPath path, double *x, int n, const FftSpectrumWorkspace &workspace) {
    Complex *z = workspace.scratch.get();
    // Neighbouring reals become one complex value: for n = 8, z[0] is (x[0], x[1]) and the
    // transform has length 4, so workspace.tables must be made for n / 2. The copy leaves x free
    // to take the result.
    std::memcpy(z, x, static_cast<std::size_t>(n) * sizeof(double));
    fft_transform_path(path, z, n / 2, workspace.tables, false);
    if (path == FftPath::Avx2) {
        fft_separate_avx2(x, n, z, workspace.cos_table.get(), workspace.sin_table.get());
    } else {
        separate_baseline(x, n, z, workspace.cos_table.get(), workspace.sin_table.get());
    }
}
