// The vectorised transforms behind fft_forward, fft_inverse, the kept magnitude spectrum and the
// single-precision real transforms, for fft/ and its tests only.
//
// Every path does, for every element, the butterflies of the plain loop with the same operands
// in the same order, so all give the same bits; they differ only in how many butterflies one
// instruction carries. No path uses fused multiply-add.
#pragma once

#include "fft.h"

enum class FftPath {
    Baseline, // SSE2, one complex value per register: every x86-64 processor
    Avx2,     // two complex values per register
};

// True when this processor can run path.
bool fft_path_supported(FftPath path);

// The widest path this processor runs, chosen once.
FftPath fft_best_path();

// The transform on tables made by fft_make_tables (twiddles and swaps present). inverse: the
// butterflies multiply by c + i s instead of c - i s, as fft_inverse's negated sines give;
// the tables are only read.
void fft_transform_path(FftPath path, Complex *data, int n, const FftTables &tables, bool inverse);

// fft_transform_path on the best path.
void fft_transform_fast(Complex *data, int n, const FftTables &tables, bool inverse);

// fft_real_forward and fft_real_inverse on the given path.
void fft_real_forward_path(FftPath path, const float *x, ComplexF *spectrum, int n,
                           const FftRealTables &tables);
void fft_real_inverse_path(FftPath path, ComplexF *spectrum, float *x, int n,
                           const FftRealTables &tables);

// fft_magnitude_spectrum on a workspace, on the given path.
void fft_spectrum_path(FftPath path, double *x, int n, const FftSpectrumWorkspace &workspace);
