// In-place, double-precision radix-2 complex FFT and the magnitude spectrum of a real window;
// single-precision transforms of real windows.
//
// Sizes are powers of two of at least 1 and are not checked. Neither transform scales:
// fft_inverse after fft_forward gives n times the input; fft_normalize is the caller's 1/n step.
// Single-threaded: fft_inverse writes the caller's sin_table while it runs (and restores it bit
// for bit), so one FftTables must not serve two transforms at once.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

#include "error.h"

// One complex number. An array of k Complex and an array of 2k doubles are the same memory.
struct Complex {
    double re;
    double im;
};
static_assert(std::is_standard_layout_v<Complex> && std::is_trivial_v<Complex>);
static_assert(sizeof(Complex) == 2 * sizeof(double) && alignof(Complex) == alignof(double));

// The same in single precision.
struct ComplexF {
    float re;
    float im;
};
static_assert(std::is_standard_layout_v<ComplexF> && std::is_trivial_v<ComplexF>);
static_assert(sizeof(ComplexF) == 2 * sizeof(float) && alignof(ComplexF) == alignof(float));

// 2π as the transforms use it: 22 units in the last place below the double nearest to 2π, so
// the entries at quarter and half turns are tiny non-zero numbers. Do not "fix" it.
constexpr double FFT_TWO_PI = 6.283185307179567;
static_assert(std::bit_cast<std::uint64_t>(FFT_TWO_PI) == 0x401921FB54442D02u);

// The tables of one transform size n (not stored: every operation takes n beside the record).
// Entry i: cos and sin of (i * FFT_TWO_PI) / n, and fft_bit_reverse(i, fft_log2(n)). A record
// counts as absent when any of its three tables is missing.
//
// fft_derive_tables adds twiddles and swaps, the same entries laid out for the vectorised
// butterflies; a record without them is served by the plain loop, with the same results. Drop
// them (reset) before changing a table by hand.
struct FftTables {
    MallocPtr<double> cos_table;
    MallocPtr<double> sin_table;
    MallocPtr<std::int32_t> bitrev_table;
    // For block b < n/2: cos_table[w] and sin_table[w] at 2b and 2b + 1, w = bitrev_table[2b],
    // the twiddle that every butterfly of block b uses in every stage.
    MallocPtr<double> twiddles;
    // The unscrambling pass as swap_count pairs (x, y), x <= y, of middle bit patterns: the
    // element with index (a, x, b), a the top and b the lowest bit, belongs at (b, y, a).
    MallocPtr<std::int32_t> swaps;
    std::int32_t swap_count = 0;
};

// New tables for n; the three arrays come from checked_malloc.
FftTables fft_make_tables(int n);

// Adds twiddles and swaps to tables made for n, from their three arrays.
void fft_derive_tables(FftTables &tables, int n);

// A copy of complete tables for n, derived ones included, for a transform on another thread.
FftTables fft_copy_tables(const FftTables &tables, int n);

// X[k] = sum x[j] e^(-2 pi i jk/n), in natural order, in place. tables may be null or partly
// filled: the transform then builds its own for n and releases them before it returns.
void fft_forward(Complex *data, int n, FftTables *tables);

// y[j] = sum X[k] e^(+2 pi i jk/n), unscaled; tables as for fft_forward.
void fft_inverse(Complex *data, int n, FftTables *tables);

// Divides re and im of each of the n elements by n.
void fft_normalize(Complex *data, int n);

// floor(log2 x) for x >= 1, -1 for 0. A negative x is read as its unsigned 32-bit pattern
// (giving 31); callers pass none.
int fft_log2(int x);

// base multiplied into 1 exp times, wrapping in 32 bits; 1 when exp <= 0.
int fft_ipow(int base, int exp);

// The lowest bits bits of i in reverse order; 0 when bits <= 0.
int fft_bit_reverse(std::uint32_t i, int bits);

// Replaces the n real samples of x (n a power of two, at least 2) by their single-sided
// amplitude spectrum, h = n/2: x[0] the signed mean, x[1 .. h-1] amplitudes, x[h] the signed
// value at h; x[h+1 .. n-1] keep their input samples. Allocates its scratch and the tables of
// size h on every call.
void fft_magnitude_spectrum(double *x, int n);

// What fft_magnitude_spectrum of size n builds on every call, made once: the tables of size
// n/2, the separation twiddles cos and sin of (k * FFT_TWO_PI) / n for k < n/2, and the scratch
// of n/2 values.
struct FftSpectrumWorkspace {
    FftTables tables;
    MallocPtr<double> cos_table;
    MallocPtr<double> sin_table;
    MallocPtr<Complex> scratch;
};

FftSpectrumWorkspace fft_make_spectrum_workspace(int n);

// A workspace for n with the tables of one made for n and scratch of its own, for another thread.
FftSpectrumWorkspace fft_copy_spectrum_workspace(const FftSpectrumWorkspace &workspace, int n);

// fft_magnitude_spectrum on a workspace made for n: the same results, nothing allocated and no
// sine or cosine evaluated. The record itself is not changed; its scratch is overwritten.
void fft_magnitude_spectrum(double *x, int n, const FftSpectrumWorkspace &workspace);

// The tables of single-precision transforms of n real values (n a power of two, at least 2),
// which run as complex transforms of h = n/2: that transform's twiddles and swaps, laid out as
// FftTables' derived ones for h, and the split twiddles cos and sin of (k * FFT_TWO_PI) / n for
// k < h, in pairs.
struct FftRealTables {
    MallocPtr<float> twiddles; // h values
    MallocPtr<std::int32_t> swaps;
    std::int32_t swap_count = 0;
    MallocPtr<float> split; // 2h values
};

FftRealTables fft_make_real_tables(int n);

// X[k] = sum x[j] e^(-2 pi i jk/n) for k = 0 .. n/2 of n real samples, unscaled, into spectrum
// (n/2 + 1 values); x is only read. The rest of the spectrum is conj X[n - k].
void fft_real_forward(const float *x, ComplexF *spectrum, int n, const FftRealTables &tables);

// x[j] = sum X[k] e^(+2 pi i jk/n) over all n bins, unscaled, for the spectrum whose lower half
// is spectrum[0 .. n/2] and whose upper half is conj X[n - k]; the imaginary parts of X[0] and
// X[n/2] are taken as 0. The spectrum is overwritten.
void fft_real_inverse(ComplexF *spectrum, float *x, int n, const FftRealTables &tables);
