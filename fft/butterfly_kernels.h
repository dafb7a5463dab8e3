// The butterflies and the spectrum separation as templates over the register width, for
// butterflies.cpp (baseline) and butterflies_avx2.cpp (built with -mavx2) only. Each file
// instantiates them for its own width; everything here has internal linkage, so the two builds
// never mix.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "fft.h"

// The plain loop runs stage by stage, block by block; every butterfly of a block uses that
// block's twiddle. Butterflies of one stage are independent, so here two stages are done in one
// pass over the data (radix 4 in memory, still radix 2 in arithmetic), and each register holds
// elements that share a twiddle: in double precision one (Baseline) or two (Avx2), in single
// precision two or four. A butterfly is
//
//   t = b * (c, c) + swap(b) * (s, -s)    = (b.re c + b.im s, b.im c + b.re (-s))
//   b = a - t,  a = a + t
//
// which is the plain loop's t.re = b.re c + b.im s and t.im = b.im c - b.re s exactly: x * (-s)
// is -(x * s) and y + -(z) is y - z, bit for bit. The inverse uses s' = -s, as the plain loop
// does after negating the sine table.

namespace {

// Double precision, one (V2) or two (V4) complex values per register; single precision, one
// (F2), two (F4) or four (F8).
using V2 = double __attribute__((vector_size(16)));
using V4 = double __attribute__((vector_size(32)));
using F2 = float __attribute__((vector_size(8)));
using F4 = float __attribute__((vector_size(16)));
using F8 = float __attribute__((vector_size(32)));

#define SV_INLINE inline __attribute__((always_inline))

// Each shuffle picks whole parts, so it changes no value.
template <typename V> SV_INLINE V swap_parts(V v) {
    if constexpr (sizeof(V) / sizeof(v[0]) == 2) {
        return __builtin_shufflevector(v, v, 1, 0);
    } else if constexpr (sizeof(V) / sizeof(v[0]) == 4) {
        return __builtin_shufflevector(v, v, 1, 0, 3, 2);
    } else {
        return __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
    }
}
// Each complex value's real part twice, its imaginary part twice; the values in reverse order;
// the real parts of a beside the imaginary parts of b.
template <typename V> SV_INLINE V even_parts(V v) {
    if constexpr (sizeof(V) / sizeof(v[0]) == 4) {
        return __builtin_shufflevector(v, v, 0, 0, 2, 2);
    } else {
        return __builtin_shufflevector(v, v, 0, 0, 2, 2, 4, 4, 6, 6);
    }
}
template <typename V> SV_INLINE V odd_parts(V v) {
    if constexpr (sizeof(V) / sizeof(v[0]) == 4) {
        return __builtin_shufflevector(v, v, 1, 1, 3, 3);
    } else {
        return __builtin_shufflevector(v, v, 1, 1, 3, 3, 5, 5, 7, 7);
    }
}
template <typename V> SV_INLINE V reversed(V v) {
    if constexpr (sizeof(V) / sizeof(v[0]) == 4) {
        return __builtin_shufflevector(v, v, 2, 3, 0, 1);
    } else {
        return __builtin_shufflevector(v, v, 6, 7, 4, 5, 2, 3, 0, 1);
    }
}
template <typename V> SV_INLINE V blend_parts(V a, V b) {
    if constexpr (sizeof(V) / sizeof(a[0]) == 4) {
        return __builtin_shufflevector(a, b, 0, 5, 2, 7);
    } else {
        return __builtin_shufflevector(a, b, 0, 9, 2, 11, 4, 13, 6, 15);
    }
}
// On four parts: two complex values of double or single precision.
template <typename V> SV_INLINE V low_halves(V a, V b) {
    return __builtin_shufflevector(a, b, 0, 1, 4, 5);
}
template <typename V> SV_INLINE V high_halves(V a, V b) {
    return __builtin_shufflevector(a, b, 2, 3, 6, 7);
}
template <typename V> SV_INLINE V swap_halves(V v) {
    return __builtin_shufflevector(v, v, 2, 3, 0, 1);
}
template <typename V> SV_INLINE V middle_swapped(V v) {
    return __builtin_shufflevector(v, v, 0, 2, 1, 3);
}
template <typename V> SV_INLINE V even_lanes(V a, V b) {
    return __builtin_shufflevector(a, b, 0, 4, 2, 6);
}
template <typename V> SV_INLINE V odd_lanes(V a, V b) {
    return __builtin_shufflevector(a, b, 1, 5, 3, 7);
}

// A register's part type, the complex type its values are, and the registers of one and two
// values of that precision.
template <typename V> using Part = std::remove_cvref_t<decltype(V{}[0])>;
template <typename V>
using ComplexOf = std::conditional_t<std::is_same_v<Part<V>, float>, ComplexF, Complex>;
template <typename V> using Single = std::conditional_t<std::is_same_v<Part<V>, float>, F2, V2>;
template <typename V> using Pair = std::conditional_t<std::is_same_v<Part<V>, float>, F4, V4>;

template <typename V> constexpr int LANES = static_cast<int>(sizeof(V) / sizeof(ComplexOf<V>));

template <typename V> SV_INLINE V load(const ComplexOf<V> *p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V> SV_INLINE void store(ComplexOf<V> *p, V v) {
    std::memcpy(p, &v, sizeof v);
}

template <typename V> SV_INLINE V load_parts(const Part<V> *p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// (x, x, ...)
template <typename V> SV_INLINE V splat(Part<V> x) {
    V v;
    for (int i = 0; i < static_cast<int>(sizeof(V) / sizeof(x)); ++i) {
        v[i] = x;
    }
    return v;
}

// (s, -s, s, -s, ...)
template <typename V> SV_INLINE V alternate(Part<V> s) {
    V v;
    for (int i = 0; i < static_cast<int>(sizeof(V) / sizeof(s)); i += 2) {
        v[i] = s;
        v[i + 1] = -s;
    }
    return v;
}

template <typename V> SV_INLINE void butterfly(V &a, V &b, V cc, V ss) {
    const V t = b * cc + swap_parts(b) * ss;
    b = a - t;
    a = a + t;
}

// The twiddle of block b as the two factors of butterfly(); sign is -1 for the inverse.
template <typename V> struct Twiddle {
    V cc;
    V ss;
    SV_INLINE Twiddle(const Part<V> *twiddles, int b, Part<V> sign)
        : cc(splat<V>(twiddles[2 * b])), ss(alternate<V>(sign * twiddles[2 * b + 1])) {}
};

// One stage with half >= LANES<V>.
template <typename V>
SV_INLINE void stage(ComplexOf<V> *data, int n, int half, const Part<V> *twiddles, Part<V> sign) {
    for (int j0 = 0, b = 0; j0 < n; j0 += 2 * half, ++b) {
        const Twiddle<V> w(twiddles, b, sign);
        ComplexOf<V> *p = data + j0;
        for (int q = 0; q < half; q += LANES<V>) {
            V x0 = load<V>(p + q);
            V x1 = load<V>(p + q + half);
            butterfly(x0, x1, w.cc, w.ss);
            store(p + q, x0);
            store(p + q + half, x1);
        }
    }
}

// Two stages, half and half / 2 >= LANES<V>. Block b of the first stage holds blocks 2b and 2b + 1
// of the second.
template <typename V>
SV_INLINE void stage_pair(ComplexOf<V> *data, int n, int half, const Part<V> *twiddles,
                          Part<V> sign) {
    const int quarter = half / 2;
    for (int j0 = 0, b = 0; j0 < n; j0 += 2 * half, ++b) {
        const Twiddle<V> w1(twiddles, b, sign);
        const Twiddle<V> w2(twiddles, 2 * b, sign);
        const Twiddle<V> w3(twiddles, 2 * b + 1, sign);
        ComplexOf<V> *p = data + j0;
        for (int q = 0; q < quarter; q += LANES<V>) {
            V x0 = load<V>(p + q);
            V x1 = load<V>(p + q + quarter);
            V x2 = load<V>(p + q + half);
            V x3 = load<V>(p + q + half + quarter);
            butterfly(x0, x2, w1.cc, w1.ss);
            butterfly(x1, x3, w1.cc, w1.ss);
            butterfly(x0, x1, w2.cc, w2.ss);
            butterfly(x2, x3, w3.cc, w3.ss);
            store(p + q, x0);
            store(p + q + quarter, x1);
            store(p + q + half, x2);
            store(p + q + half + quarter, x3);
        }
    }
}

// The last two stages (half 2 and 1) on four adjacent elements, two per register (V is V4 or
// F4): the second stage pairs neighbours, so the register halves are regrouped around it.
template <typename V>
SV_INLINE void last_pair(ComplexOf<V> *data, int n, const Part<V> *twiddles, Part<V> sign) {
    const V signs = {sign, -sign, sign, -sign};
    for (int j0 = 0, b = 0; j0 < n; j0 += 4, ++b) {
        const Twiddle<V> w1(twiddles, b, sign);
        V t;
        std::memcpy(&t, twiddles + 4 * b, sizeof t); // blocks 2b and 2b + 1 of the last stage
        const V cc = even_parts(t);
        const V ss = odd_parts(t) * signs;
        V x01 = load<V>(data + j0);
        V x23 = load<V>(data + j0 + 2);
        butterfly(x01, x23, w1.cc, w1.ss);
        V y0 = low_halves(x01, x23);
        V y1 = high_halves(x01, x23);
        butterfly(y0, y1, cc, ss);
        store(data + j0, low_halves(y0, y1));
        store(data + j0 + 2, high_halves(y0, y1));
    }
}

// The unscrambling pass, two adjacent elements at a time: elements (a, x, 0) and (a, x, 1) go to
// (0, y, a) and (1, y, a), a 2 x 2 transpose of element pairs. With one element per register:
SV_INLINE void unscramble_single(Complex *data, int n, const std::int32_t *swaps, int swap_count) {
    Complex *top = data + n / 2;
    for (int i = 0; i < swap_count; ++i) {
        const int x = 2 * swaps[2 * i];
        const int y = 2 * swaps[2 * i + 1];
        const V2 p0 = load<V2>(data + x), p1 = load<V2>(data + x + 1);
        const V2 q0 = load<V2>(top + x), q1 = load<V2>(top + x + 1);
        const V2 r0 = load<V2>(data + y), r1 = load<V2>(data + y + 1);
        const V2 u0 = load<V2>(top + y), u1 = load<V2>(top + y + 1);
        store(data + y, p0);
        store(data + y + 1, q0);
        store(top + y, p1);
        store(top + y + 1, q1);
        store(data + x, r0);
        store(data + x + 1, u0);
        store(top + x, r1);
        store(top + x + 1, u1);
    }
}

// With two (V is V4 or F4):
template <typename V>
SV_INLINE void unscramble_pair(ComplexOf<V> *data, int n, const std::int32_t *swaps,
                               int swap_count) {
    ComplexOf<V> *top = data + n / 2;
    for (int i = 0; i < swap_count; ++i) {
        const int x = 2 * swaps[2 * i];
        const int y = 2 * swaps[2 * i + 1];
        const V p = load<V>(data + x);
        const V q = load<V>(top + x);
        const V p2 = load<V>(data + y);
        const V q2 = load<V>(top + y);
        store(data + y, low_halves(p, q));
        store(top + y, high_halves(p, q));
        store(data + x, low_halves(p2, q2));
        store(top + x, high_halves(p2, q2));
    }
}

// The whole transform. Registers wider than the blocks of the last stages hand those to
// narrower ones of the same precision.
template <typename V>
SV_INLINE void transform(ComplexOf<V> *data, int n, const Part<V> *twiddles,
                         const std::int32_t *swaps, int swap_count, bool inverse) {
    const Part<V> sign = inverse ? -1 : 1;
    const int m = fft_log2(n);
    int half = n / 2;
    // An odd number of stages: the first alone (one block, the twiddle of block 0). half is then
    // an even power of two: 1, or at least four.
    if (m % 2 == 1) {
        if (half >= LANES<V>) {
            stage<V>(data, n, half, twiddles, sign);
        } else if (half >= LANES<Pair<V>>) {
            stage<Pair<V>>(data, n, half, twiddles, sign);
        } else {
            stage<Single<V>>(data, n, half, twiddles, sign);
        }
        half /= 2;
    }
    // half is an odd power of two from here on: ..., 32, 8, 2.
    for (; half >= 2; half /= 4) {
        if (half / 2 >= LANES<V>) {
            stage_pair<V>(data, n, half, twiddles, sign);
        } else if constexpr (LANES<V> > 1) {
            last_pair<Pair<V>>(data, n, twiddles, sign);
        }
    }
    if (n >= 4) {
        if constexpr (LANES<V> == 1) {
            unscramble_single(data, n, swaps, swap_count);
        } else {
            unscramble_pair<Pair<V>>(data, n, swaps, swap_count);
        }
    }
}

// The real transforms: n real samples x are transformed as h = n/2 complex values
// z[m] = x[2m] + i x[2m+1], and the two interleaved half-length spectra are split apart
// (forward) or joined (inverse) with the twiddles e^(-+2 pi i k/n). Bins k and h - k need z[k]
// and z[h - k] alone, so each pair is done in place; the vectorised pairs do each lane's
// operations of the single pair, so every path gives the same bits.

// With the even samples' spectrum E = (ur, ui) and the odd ones' O = (vr, -vi) at k,
// X[k] = E + e^(-2 pi i k/n) O, and at j = h - k the same with the twiddle's cosine negated.
SV_INLINE void split_pair(ComplexF *z, int k, int j, const float *split) {
    const ComplexF a = z[k];
    const ComplexF b = z[j];
    const float c = split[2 * k];
    const float s = split[2 * k + 1];
    const float ur = (a.re + b.re) * 0.5f;
    const float vr = (a.im + b.im) * 0.5f;
    const float vi = (a.re - b.re) * 0.5f;
    const float ui = (a.im - b.im) * 0.5f;
    const float p = c * vr - s * vi;
    const float q = s * vr + c * vi;
    z[k] = ComplexF{ur + p, ui - q};
    z[j] = ComplexF{ur - p, -ui - q};
}

// Pairs k .. k + L - 1 with j .. j - L + 1, L = LANES<V>, then the rest one at a time; the
// middle bin is its own partner (X = conj z) and the ends come from z[0].
template <typename V> SV_INLINE void split_spectrum(ComplexF *z, int h, const float *split) {
    constexpr int L = LANES<V>;
    const V halves = splat<V>(0.5f);
    const V plus_minus = alternate<V>(1.0f);
    const V minus_plus = alternate<V>(-1.0f);
    int k = 1;
    int j = h - 1;
    for (; k + 2 * L - 2 < j; k += L, j -= L) {
        const V a = load<V>(z + k);
        const V b = reversed(load<V>(z + j - L + 1));
        const V cs = load_parts<V>(split + 2 * k);
        const V sum = (a + b) * halves;  // (ur, vr)
        const V diff = (a - b) * halves; // (vi, ui)
        const V t = odd_parts(sum) * cs + even_parts(diff) * swap_parts(cs) * minus_plus; // (p, q)
        const V u = blend_parts(sum, diff); // (ur, ui)
        store(z + k, u + t * plus_minus);
        store(z + j - L + 1, reversed(u * plus_minus - t));
    }
    for (; k < j; ++k, --j) {
        split_pair(z, k, j, split);
    }
    if (h >= 2) {
        z[h / 2].im = -z[h / 2].im;
    }
    const ComplexF first = z[0];
    z[0] = ComplexF{first.re + first.im, 0.0f};
    z[h] = ComplexF{first.re - first.im, 0.0f};
}

// z[k] = (X[k] + X[k + h]) + i e^(2 pi i k/n) (X[k] - X[k + h]), with X[k + h] = conj X[j].
SV_INLINE void join_pair(ComplexF *z, int k, int j, const float *split) {
    const ComplexF a = z[k];
    const ComplexF b = z[j];
    const float c = split[2 * k];
    const float s = split[2 * k + 1];
    const float sum_re = a.re + b.re;
    const float di = a.im + b.im;
    const float dr = a.re - b.re;
    const float sum_im = a.im - b.im;
    const float p = dr * s + di * c;
    const float q = dr * c - di * s;
    z[k] = ComplexF{sum_re - p, sum_im + q};
    z[j] = ComplexF{sum_re + p, q - sum_im};
}

// As split_spectrum; the imaginary parts of X[0] and X[h] are not read, and the middle bin
// gives 2 conj X.
template <typename V> SV_INLINE void join_spectrum(ComplexF *z, int h, const float *split) {
    constexpr int L = LANES<V>;
    const V plus_minus = alternate<V>(1.0f);
    const V minus_plus = alternate<V>(-1.0f);
    int k = 1;
    int j = h - 1;
    for (; k + 2 * L - 2 < j; k += L, j -= L) {
        const V a = load<V>(z + k);
        const V b = reversed(load<V>(z + j - L + 1));
        const V cs = load_parts<V>(split + 2 * k);
        const V sum = a + b;  // (sum_re, di)
        const V diff = a - b; // (dr, sum_im)
        const V t = even_parts(diff) * swap_parts(cs) + odd_parts(sum) * cs * plus_minus; // (p, q)
        const V w = blend_parts(sum, diff); // (sum_re, sum_im)
        store(z + k, w + t * minus_plus);
        store(z + j - L + 1, reversed(w * plus_minus + t));
    }
    for (; k < j; ++k, --j) {
        join_pair(z, k, j, split);
    }
    if (h >= 2) {
        z[h / 2] = ComplexF{2.0f * z[h / 2].re, -2.0f * z[h / 2].im};
    }
    const float low = z[0].re;
    const float high = z[h].re;
    z[0] = ComplexF{low + high, low - high};
}

template <typename V>
SV_INLINE void real_forward(const float *x, ComplexF *spectrum, int n,
                            const FftRealTables &tables) {
    std::memcpy(spectrum, x, static_cast<std::size_t>(n) * sizeof(float));
    transform<V>(spectrum, n / 2, tables.twiddles.get(), tables.swaps.get(), tables.swap_count,
                 false);
    split_spectrum<V>(spectrum, n / 2, tables.split.get());
}

template <typename V>
SV_INLINE void real_inverse(ComplexF *spectrum, float *x, int n, const FftRealTables &tables) {
    join_spectrum<V>(spectrum, n / 2, tables.split.get());
    transform<V>(spectrum, n / 2, tables.twiddles.get(), tables.swaps.get(), tables.swap_count,
                 true);
    std::memcpy(x, spectrum, static_cast<std::size_t>(n) * sizeof(float));
}

// The separation of the magnitude spectrum for bin k, from A = z[k] and B = z[h - k].
SV_INLINE double separate_bin(Complex a, Complex b, double c, double s, double scale) {
    // Even samples' spectrum (ur, ui) and odd samples' spectrum (vr, -vi) at k.
    const double ur = (a.re + b.re) * 0.5;
    const double ui = (a.im - b.im) * 0.5;
    const double vr = (a.im + b.im) * 0.5;
    const double vi = (a.re - b.re) * 0.5;
    double re = ur + c * vr - s * vi;
    double im = ui - s * vr - c * vi;
    // h is a power of two, so multiplying by 1/h is dividing by h, bit for bit.
    re = re * scale;
    im = im * scale;
    return std::sqrt(re * re + im * im);
}

SV_INLINE void separate_ends(double *x, int n, const Complex *z) {
    const double size = static_cast<double>(n);
    x[0] = (z[0].re + z[0].im) / size;
    x[n / 2] = (z[0].re - z[0].im) / size;
}

} // namespace

// In butterflies_avx2.cpp: call only where fft_path_supported(FftPath::Avx2).
void fft_transform_avx2(Complex *data, int n, const double *twiddles, const std::int32_t *swaps,
                        int swap_count, bool inverse);
void fft_separate_avx2(double *x, int n, const Complex *z, const double *cos_table,
                       const double *sin_table);
void fft_real_forward_avx2(const float *x, ComplexF *spectrum, int n, const FftRealTables &tables);
void fft_real_inverse_avx2(ComplexF *spectrum, float *x, int n, const FftRealTables &tables);
