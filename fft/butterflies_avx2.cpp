// The AVX2 path: this file alone is built with -mavx2 (and without FMA).
#include "butterfly_kernels.h"

// Instantiates the shared kernel templates for 32-byte registers, which hold two double or four
// single precision complex values, behind plain functions. The three transforms only forward to
// those templates. The separation is written out here and turns n / 2 complex values into n / 2 +
// 1 real ones.
void fft_transform_avx2(Complex *data, int n, const double *twiddles, const std::int32_t *swaps,
                        int swap_count, bool inverse) {
    transform<V4>(data, n, twiddles, swaps, swap_count, inverse);
}

void fft_real_forward_avx2(const float *x, ComplexF *spectrum, int n, const FftRealTables &tables) {
    real_forward<F8>(x, spectrum, n, tables);
}

void fft_real_inverse_avx2(ComplexF *spectrum, float *x, int n, const FftRealTables &tables) {
    real_inverse<F8>(spectrum, x, n, tables);
}

// Four bins per step, k .. k + 3, in the lane order k, k + 2, k + 1, k + 3 that splitting two
// registers of two complex values gives; each lane does separate_bin's operations.
void fft_separate_avx2(double *x, int n, const Complex *z, const double *cos_table,
                       const double *sin_table) {
    const int h = n / 2;
    const double scale = 1.0 / static_cast<double>(h);
    const V4 halves = splat<V4>(0.5);
    const V4 scales = splat<V4>(scale);
    int k = 1;
    // The bound keeps the lowest partner, z[h - k - 3], at index 1 or above. With h = 8, one step
    // does bins 1 to 4 and the single loop 5 to 7.
    for (; k + 3 < h; k += 4) {
        const V4 a0 = load<V4>(z + k);
        const V4 a1 = load<V4>(z + k + 2);
        // Partners descend as k ascends: the load gives z[h - k - 1], z[h - k], and the swap puts
        // z[h - k] opposite z[k].
        const V4 b0 = swap_halves(load<V4>(z + h - k - 1));
        const V4 b1 = swap_halves(load<V4>(z + h - k - 3));
        const V4 a_re = even_lanes(a0, a1), a_im = odd_lanes(a0, a1);
        const V4 b_re = even_lanes(b0, b1), b_im = odd_lanes(b0, b1);
        V4 c, s;
        std::memcpy(&c, cos_table + k, sizeof c);
        std::memcpy(&s, sin_table + k, sizeof s);
        // The tables load in order k .. k + 3 and must match the lane order of a_re and b_re.
        c = middle_swapped(c);
        s = middle_swapped(s);
        const V4 ur = (a_re + b_re) * halves;
        const V4 ui = (a_im - b_im) * halves;
        const V4 vr = (a_im + b_im) * halves;
        const V4 vi = (a_re - b_re) * halves;
        V4 re = ur + c * vr - s * vi;
        V4 im = ui - s * vr - c * vi;
        re = re * scales;
        im = im * scales;
        const V4 squares = re * re + im * im;
        V4 amplitude;
        for (int i = 0; i < 4; ++i) {
            amplitude[i] = __builtin_sqrt(squares[i]);
        }
        // The same swap undoes itself, restoring bin order for the store.
        amplitude = middle_swapped(amplitude);
        std::memcpy(x + k, &amplitude, sizeof amplitude);
    }
    for (; k < h; ++k) {
        x[k] = separate_bin(z[k], z[h - k], cos_table[k], sin_table[k], scale);
    }
    // Bins 0 and h both come from z[0], which neither loop reads.
    separate_ends(x, n, z);
}
