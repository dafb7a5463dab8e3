#include "fft.h"

#include <cmath>

#include "butterflies.h"
#include <cstddef>
#include <cstring>
#include <utility>

namespace {

bool tables_complete(const FftTables *tables) {
    return tables != nullptr && tables->cos_table && tables->sin_table && tables->bitrev_table;
}

// Derived by fft_derive_tables, so the vectorised butterflies can run on them.
bool tables_derived(const FftTables &tables) {
    return tables.twiddles && tables.swaps;
}

// The in-place transform on complete tables for n.
void transform(Complex *data, int n, const FftTables &tables) {
    const int m = fft_log2(n);
    const double *cos_table = tables.cos_table.get();
    const double *sin_table = tables.sin_table.get();
    const std::int32_t *bitrev_table = tables.bitrev_table.get();

    int half = n;
    int shift = m;
    for (int stage = 0; stage < m; ++stage) {
        half /= 2;
        shift -= 1;
        for (int j = 0; j < n; j += half) {
            // j >> shift is the same for every butterfly of a block.
            const int w = bitrev_table[j >> shift];
            const double c = cos_table[w];
            const double s = sin_table[w];
            for (int q = 0; q < half; ++q, ++j) {
                Complex &a = data[j];
                Complex &b = data[j + half];
                const double t_re = b.re * c + b.im * s;
                const double t_im = b.im * c - b.re * s;
                b.re = a.re - t_re;
                b.im = a.im - t_im;
                a.re = a.re + t_re;
                a.im = a.im + t_im;
            }
        }
    }

    for (int i = 0; i < n; ++i) {
        const int k = bitrev_table[i];
        if (k > i) {
            std::swap(data[i], data[k]);
        }
    }
}

void negate_sines(FftTables &tables, int n) {
    double *sin_table = tables.sin_table.get();
    for (int i = 0; i < n; ++i) {
        sin_table[i] = -sin_table[i];
    }
}

// Built for AVX2 beside the baseline; each value is scaled on its own, so both agree.
__attribute__((target_clones("avx2", "default"))) void scale_all(Complex *data, int n,
                                                                 double scale) {
    for (int i = 0; i < n; ++i) {
        data[i].re = data[i].re * scale;
        data[i].im = data[i].im * scale;
    }
}

} // namespace

FftTables fft_make_tables(int n) {
    const int m = fft_log2(n);
    const std::size_t count = static_cast<std::size_t>(n);
    FftTables tables;
    tables.cos_table.reset(checked_malloc_array<double>(count));
    tables.sin_table.reset(checked_malloc_array<double>(count));
    tables.bitrev_table.reset(checked_malloc_array<std::int32_t>(count));
    for (int i = 0; i < n; ++i) {
        const double theta = (static_cast<double>(i) * FFT_TWO_PI) / static_cast<double>(n);
        tables.cos_table.get()[i] = std::cos(theta);
        tables.sin_table.get()[i] = std::sin(theta);
        tables.bitrev_table.get()[i] = fft_bit_reverse(static_cast<std::uint32_t>(i), m);
    }
    return tables;
}

void fft_derive_tables(FftTables &tables, int n) {
    const int m = fft_log2(n);
    const std::size_t count = static_cast<std::size_t>(n);

    // Block b of every stage uses entry bitrev_table[2b] (j >> shift is 2b for each of its
    // butterflies), so one list in block order serves all stages.
    tables.twiddles.reset(checked_malloc_array<double>(count));
    for (int b = 0; b < n / 2; ++b) {
        const std::int32_t w = tables.bitrev_table.get()[2 * b];
        tables.twiddles.get()[2 * b] = tables.cos_table.get()[w];
        tables.twiddles.get()[2 * b + 1] = tables.sin_table.get()[w];
    }

    // Index (a, x, b) reversed is (b, x reversed over m - 2 bits, a); each pair of middle
    // patterns is listed once.
    const int middles = n / 4;
    tables.swaps.reset(checked_malloc_array<std::int32_t>(2 * static_cast<std::size_t>(middles)));
    int swap_count = 0;
    for (int x = 0; x < middles; ++x) {
        const int y = fft_bit_reverse(static_cast<std::uint32_t>(x), m - 2);
        if (y >= x) {
            tables.swaps.get()[2 * swap_count] = x;
            tables.swaps.get()[2 * swap_count + 1] = y;
            ++swap_count;
        }
    }
    tables.swap_count = swap_count;
}

namespace {

template <typename T> MallocPtr<T> copy_array(const MallocPtr<T> &from, std::size_t count) {
    MallocPtr<T> to;
    if (from) {
        to.reset(checked_malloc_array<T>(count));
        std::memcpy(to.get(), from.get(), count * sizeof(T));
    }
    return to;
}

} // namespace

FftTables fft_copy_tables(const FftTables &tables, int n) {
    const auto count = static_cast<std::size_t>(n);
    FftTables copy;
    copy.cos_table = copy_array(tables.cos_table, count);
    copy.sin_table = copy_array(tables.sin_table, count);
    copy.bitrev_table = copy_array(tables.bitrev_table, count);
    copy.twiddles = copy_array(tables.twiddles, count);
    copy.swaps = copy_array(tables.swaps, 2 * static_cast<std::size_t>(tables.swap_count));
    copy.swap_count = tables.swap_count;
    return copy;
}

void fft_forward(Complex *data, int n, FftTables *tables) {
    if (!tables_complete(tables)) {
        const FftTables own = fft_make_tables(n);
        transform(data, n, own);
    } else if (tables_derived(*tables)) {
        fft_transform_fast(data, n, *tables, false);
    } else {
        transform(data, n, *tables);
    }
}

void fft_inverse(Complex *data, int n, FftTables *tables) {
    if (!tables_complete(tables)) {
        FftTables own = fft_make_tables(n);
        negate_sines(own, n);
        transform(data, n, own);
    } else if (tables_derived(*tables)) {
        // Uses the sines negated without writing them: the table stays as it is.
        fft_transform_fast(data, n, *tables, true);
    } else {
        // Negation is exact, so negating twice gives the caller's table back bit for bit.
        negate_sines(*tables, n);
        transform(data, n, *tables);
        negate_sines(*tables, n);
    }
}

void fft_normalize(Complex *data, int n) {
    const double size = static_cast<double>(n);
    if ((n & (n - 1)) == 0) {
        // 1/n is exact for a power of two, and x * (1/n) is then x / n, bit for bit.
        scale_all(data, n, 1.0 / size);
        return;
    }
    for (int i = 0; i < n; ++i) {
        data[i].re = data[i].re / size;
        data[i].im = data[i].im / size;
    }
}

int fft_log2(int x) {
    // Shifting the unsigned pattern ends the loop for any x; a negative x gives 31.
    auto bits = static_cast<std::uint32_t>(x);
    int r = -1;
    while (bits != 0) {
        r += 1;
        bits >>= 1;
    }
    return r;
}

int fft_ipow(int base, int exp) {
    // Unsigned arithmetic wraps in 32 bits without overflowing a signed int.
    std::uint32_t r = 1;
    for (int i = 0; i < exp; ++i) {
        r *= static_cast<std::uint32_t>(base);
    }
    return static_cast<int>(r);
}

int fft_bit_reverse(std::uint32_t i, int bits) {
    std::uint32_t r = 0;
    for (int b = 0; b < bits; ++b) {
        r = (r << 1) | (i & 1u);
        i >>= 1;
    }
    return static_cast<int>(r);
}
