// The butterflies and the spectrum separation as templates over the register width, for
// butterflies.cpp (baseline) and butterflies_avx2.cpp (built with -mavx2) only. Each file
// instantiates them for its own width; everything here has internal linkage, so the two builds
// never mix.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "fft.h"

// The plain loop runs stage by stage, block by block; every butterfly of a block uses that
// block's twiddle. Butterflies of one stage are independent, so here two stages are done in one
// pass over the data (radix 4 in memory, still radix 2 in arithmetic), and each register holds
// one (Baseline) or two (Avx2) elements that share a twiddle. A butterfly is
//
//   t = b * (c, c) + swap(b) * (s, -s)    = (b.re c + b.im s, b.im c + b.re (-s))
//   b = a - t,  a = a + t
//
// which is the plain loop's t.re = b.re c + b.im s and t.im = b.im c - b.re s exactly: x * (-s)
// is -(x * s) and y + -(z) is y - z, bit for bit. The inverse uses s' = -s, as the plain loop
// does after negating the sine table.

namespace {

using V2 = double __attribute__((vector_size(16)));
using V4 = double __attribute__((vector_size(32)));

#define SV_INLINE inline __attribute__((always_inline))

#if defined(__clang__)
SV_INLINE V2 swap_parts(V2 v) {
    return __builtin_shufflevector(v, v, 1, 0);
}
SV_INLINE V4 swap_parts(V4 v) {
    return __builtin_shufflevector(v, v, 1, 0, 3, 2);
}
SV_INLINE V4 low_halves(V4 a, V4 b) {
    return __builtin_shufflevector(a, b, 0, 1, 4, 5);
}
SV_INLINE V4 high_halves(V4 a, V4 b) {
    return __builtin_shufflevector(a, b, 2, 3, 6, 7);
}
SV_INLINE V4 even_parts(V4 v) {
    return __builtin_shufflevector(v, v, 0, 0, 2, 2);
}
SV_INLINE V4 odd_parts(V4 v) {
    return __builtin_shufflevector(v, v, 1, 1, 3, 3);
}
SV_INLINE V4 swap_halves(V4 v) {
    return __builtin_shufflevector(v, v, 2, 3, 0, 1);
}
SV_INLINE V4 middle_swapped(V4 v) {
    return __builtin_shufflevector(v, v, 0, 2, 1, 3);
}
SV_INLINE V4 even_lanes(V4 a, V4 b) {
    return __builtin_shufflevector(a, b, 0, 4, 2, 6);
}
SV_INLINE V4 odd_lanes(V4 a, V4 b) {
    return __builtin_shufflevector(a, b, 1, 5, 3, 7);
}
#else
using L2 = long long __attribute__((vector_size(16)));
using L4 = long long __attribute__((vector_size(32)));
SV_INLINE V2 swap_parts(V2 v) {
    return __builtin_shuffle(v, L2{1, 0});
}
SV_INLINE V4 swap_parts(V4 v) {
    return __builtin_shuffle(v, L4{1, 0, 3, 2});
}
SV_INLINE V4 low_halves(V4 a, V4 b) {
    return __builtin_shuffle(a, b, L4{0, 1, 4, 5});
}
SV_INLINE V4 high_halves(V4 a, V4 b) {
    return __builtin_shuffle(a, b, L4{2, 3, 6, 7});
}
SV_INLINE V4 even_parts(V4 v) {
    return __builtin_shuffle(v, L4{0, 0, 2, 2});
}
SV_INLINE V4 odd_parts(V4 v) {
    return __builtin_shuffle(v, L4{1, 1, 3, 3});
}
SV_INLINE V4 swap_halves(V4 v) {
    return __builtin_shuffle(v, L4{2, 3, 0, 1});
}
SV_INLINE V4 middle_swapped(V4 v) {
    return __builtin_shuffle(v, L4{0, 2, 1, 3});
}
SV_INLINE V4 even_lanes(V4 a, V4 b) {
    return __builtin_shuffle(a, b, L4{0, 4, 2, 6});
}
SV_INLINE V4 odd_lanes(V4 a, V4 b) {
    return __builtin_shuffle(a, b, L4{1, 5, 3, 7});
}
#endif

template <typename V> constexpr int LANES = static_cast<int>(sizeof(V) / sizeof(Complex));

template <typename V> SV_INLINE V load(const Complex *p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V> SV_INLINE void store(Complex *p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// (x, x, ...)
template <typename V> SV_INLINE V splat(double x) {
    V v;
    for (int i = 0; i < static_cast<int>(sizeof(V) / sizeof(double)); ++i) {
        v[i] = x;
    }
    return v;
}

// (s, -s, s, -s, ...)
template <typename V> SV_INLINE V alternate(double s) {
    V v;
    for (int i = 0; i < static_cast<int>(sizeof(V) / sizeof(double)); i += 2) {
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
    SV_INLINE Twiddle(const double *twiddles, int b, double sign)
        : cc(splat<V>(twiddles[2 * b])), ss(alternate<V>(sign * twiddles[2 * b + 1])) {}
};

// One stage with half >= LANES<V>.
template <typename V>
SV_INLINE void stage(Complex *data, int n, int half, const double *twiddles, double sign) {
    for (int j0 = 0, b = 0; j0 < n; j0 += 2 * half, ++b) {
        const Twiddle<V> w(twiddles, b, sign);
        Complex *p = data + j0;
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
SV_INLINE void stage_pair(Complex *data, int n, int half, const double *twiddles, double sign) {
    const int quarter = half / 2;
    for (int j0 = 0, b = 0; j0 < n; j0 += 2 * half, ++b) {
        const Twiddle<V> w1(twiddles, b, sign);
        const Twiddle<V> w2(twiddles, 2 * b, sign);
        const Twiddle<V> w3(twiddles, 2 * b + 1, sign);
        Complex *p = data + j0;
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

// The last two stages (half 2 and 1) on four adjacent elements, two per register: the second
// stage pairs neighbours, so the register halves are regrouped around it.
SV_INLINE void last_pair(Complex *data, int n, const double *twiddles, double sign) {
    const V4 signs = {sign, -sign, sign, -sign};
    for (int j0 = 0, b = 0; j0 < n; j0 += 4, ++b) {
        const Twiddle<V4> w1(twiddles, b, sign);
        V4 t;
        std::memcpy(&t, twiddles + 4 * b, sizeof t); // blocks 2b and 2b + 1 of the last stage
        const V4 cc = even_parts(t);
        const V4 ss = odd_parts(t) * signs;
        V4 x01 = load<V4>(data + j0);
        V4 x23 = load<V4>(data + j0 + 2);
        butterfly(x01, x23, w1.cc, w1.ss);
        V4 y0 = low_halves(x01, x23);
        V4 y1 = high_halves(x01, x23);
        butterfly(y0, y1, cc, ss);
        store(data + j0, low_halves(y0, y1));
        store(data + j0 + 2, high_halves(y0, y1));
    }
}

// The unscrambling pass, two adjacent elements at a time: elements (a, x, 0) and (a, x, 1) go to
// (0, y, a) and (1, y, a), a 2 x 2 transpose of element pairs.
SV_INLINE void unscramble(Complex *data, int n, const std::int32_t *swaps, int swap_count, V2) {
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

SV_INLINE void unscramble(Complex *data, int n, const std::int32_t *swaps, int swap_count, V4) {
    Complex *top = data + n / 2;
    for (int i = 0; i < swap_count; ++i) {
        const int x = 2 * swaps[2 * i];
        const int y = 2 * swaps[2 * i + 1];
        const V4 p = load<V4>(data + x);
        const V4 q = load<V4>(top + x);
        const V4 p2 = load<V4>(data + y);
        const V4 q2 = load<V4>(top + y);
        store(data + y, low_halves(p, q));
        store(top + y, high_halves(p, q));
        store(data + x, low_halves(p2, q2));
        store(top + x, high_halves(p2, q2));
    }
}

template <typename V>
SV_INLINE void transform(Complex *data, int n, const double *twiddles, const std::int32_t *swaps,
                         int swap_count, bool inverse) {
    const double sign = inverse ? -1.0 : 1.0;
    const int m = fft_log2(n);
    int half = n / 2;
    // An odd number of stages: the first alone (one block, the twiddle of block 0).
    if (m % 2 == 1) {
        if (half >= LANES<V>) {
            stage<V>(data, n, half, twiddles, sign);
        } else {
            stage<V2>(data, n, half, twiddles, sign);
        }
        half /= 2;
    }
    for (; half >= 2; half /= 4) {
        if (half / 2 >= LANES<V>) {
            stage_pair<V>(data, n, half, twiddles, sign);
        } else if constexpr (LANES<V> == 2) {
            last_pair(data, n, twiddles, sign);
        } else {
            stage_pair<V2>(data, n, half, twiddles, sign);
        }
    }
    if (n >= 4) {
        unscramble(data, n, swaps, swap_count, V{});
    }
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
