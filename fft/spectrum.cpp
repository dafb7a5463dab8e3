/*
 * Replaces the n real samples of a window, in the caller's buffer, by the n/2 + 1 values of its
 * scaled spectrum. One overload allocates scratch memory and computes its twiddles on each call;
 * the other runs the best path with tables made beforehand. A workspace serves one n.
 */
#include "fft.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "butterflies.h"

namespace {

void separation_twiddles(int n, double *cos_table, double *sin_table) {
    const double size = static_cast<double>(n);
    for (int k = 0; k < n / 2; ++k) {
        const double theta = (static_cast<double>(k) * FFT_TWO_PI) / size;
        cos_table[k] = std::cos(theta);
        sin_table[k] = std::sin(theta);
    }
}

} // namespace

// The N real samples are transformed as N/2 complex values z[m] = x[2m] + i x[2m+1]; the two
// interleaved half-length spectra are then separated into the spectrum of the real window.
void fft_magnitude_spectrum(double *x, int n) {
    const int h = n / 2;
    const double size = static_cast<double>(n);
    const double half_size = static_cast<double>(h);

    // n must be even: the n doubles copied below then fill exactly n/2 complex values.
    const MallocPtr<Complex> scratch(checked_malloc_array<Complex>(static_cast<std::size_t>(h)));
    Complex *z = scratch.get();
    std::memcpy(z, x, static_cast<std::size_t>(n) * sizeof(double));
    fft_forward(z, h, nullptr);

    // Bins 0 and n/2 have the twiddles 1 and -1, so they are the sum and difference of the even
    // and odd totals. Without a square root they keep their sign.
    x[0] = (z[0].re + z[0].im) / size;
    for (int k = 1; k < h; ++k) {
        const double theta = (static_cast<double>(k) * FFT_TWO_PI) / size;
        const double c = std::cos(theta);
        const double s = std::sin(theta);
        const Complex a = z[k];
        // For n = 8 this pairs z[1] with z[3] and z[2] with itself; k = 0 would reach z[4], past
        // the end.
        const Complex b = z[h - k];
        // Even samples' spectrum (ur, ui) and odd samples' spectrum (vr, -vi) at k.
        const double ur = (a.re + b.re) * 0.5;
        const double ui = (a.im - b.im) * 0.5;
        const double vr = (a.im + b.im) * 0.5;
        const double vi = (a.re - b.re) * 0.5;
        // Adds the odd part turned by -theta: (c - i s)(vr - i vi).
        double re = ur + c * vr - s * vi;
        double im = ui - s * vr - c * vi;
        // An inner bin shares its amplitude with its mirror at n - k, hence n/2 here and n for the
        // two end bins.
        re = re / half_size;
        im = im / half_size;
        x[k] = std::sqrt(re * re + im * im);
    }
    x[h] = (z[0].re - z[0].im) / size;
}

FftSpectrumWorkspace fft_make_spectrum_workspace(int n) {
    const int h = n / 2;
    const std::size_t count = static_cast<std::size_t>(h);
    FftSpectrumWorkspace workspace;
    workspace.scratch.reset(checked_malloc_array<Complex>(count));
    workspace.tables = fft_make_tables(h);
    fft_derive_tables(workspace.tables, h);
    workspace.cos_table.reset(checked_malloc_array<double>(count));
    workspace.sin_table.reset(checked_malloc_array<double>(count));
    separation_twiddles(n, workspace.cos_table.get(), workspace.sin_table.get());
    return workspace;
}

void fft_magnitude_spectrum(double *x, int n, const FftSpectrumWorkspace &workspace) {
    fft_spectrum_path(fft_best_path(), x, n, workspace);
}

// n must be the one the workspace was made with, since the copied sizes come from it alone. The
// new scratch is left unfilled.
FftSpectrumWorkspace fft_copy_spectrum_workspace(const FftSpectrumWorkspace &workspace, int n) {
    const int h = n / 2;
    const std::size_t count = static_cast<std::size_t>(h);
    FftSpectrumWorkspace copy;
    copy.scratch.reset(checked_malloc_array<Complex>(count));
    copy.tables = fft_copy_tables(workspace.tables, h);
    copy.cos_table.reset(checked_malloc_array<double>(count));
    copy.sin_table.reset(checked_malloc_array<double>(count));
    std::memcpy(copy.cos_table.get(), workspace.cos_table.get(), count * sizeof(double));
    std::memcpy(copy.sin_table.get(), workspace.sin_table.get(), count * sizeof(double));
    return copy;
}
