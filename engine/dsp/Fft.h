// Complex power-of-two FFT on split real and imaginary arrays, made for overlap-add convolution: the forward
// transform takes a block padded with zeros to twice its length and leaves the spectrum in an order of its
// own (products of two spectra need no particular order); the inverse takes that order back and adds the
// first half of the block to the tail left by the previous one. Every CPU computes the same bits.
#pragma once

#include <vector>

namespace kx
{
class SplitComplexFft
{
  public:
    // Sets the size to 2^order points (order 7 or more) and builds the twiddle factors. Allocates.
    void prepare(int order);

    int size() const noexcept { return points; }

    // out = the spectrum of the size() points whose first half is in and whose second half is zero:
    // X[k] = sum x[n] e^(-2 pi i n k / N), bin k at the position binAt gives for it. in holds size() / 2
    // values and does not overlap out. No allocation.
    void forward(const float* inRe, const float* inIm, float* outRe, float* outIm) const noexcept;

    // The unscaled inverse (N x) of the spectrum in re, im (overwritten): its first half plus overlap goes
    // to out, its second half replaces overlap (size() / 2 values each, none overlapping). No allocation.
    void inverseOverlapAdd(float* re, float* im, float* outRe, float* outIm, float* overlapRe,
                           float* overlapIm) const noexcept;

    // The frequency index whose bin forward writes at `position`.
    int binAt(int position) const noexcept;

  private:
    int points = 0;
    int order = 0;
    // The twiddles, stage after stage: the first stage's (span N: radix 2 for odd orders, radix 4 for even
    // ones), the radix-4 stages' down to span 64, then the span-16 stage's; in the entries Fft.cpp reads.
    std::vector<float> twiddles;
};

// The spectrum of a real block is its own conjugate mirrored, H[N - k] = conj(H[k]), so a little over half
// of its bins give all of them. In forward's order the first 128 positions are kept whole; beyond them,
// each run of positions [2^m, 2^(m + 1)) holds the mirror of its first half, reversed, in its second half,
// and only the first half is kept. realSpectrumLength(N) values for N points (N up to 128: all of them).
int realSpectrumLength(int points) noexcept;

// kept = the bins of spectrum (N = points values per part, in forward's order) that realSpectrumLength
// keeps, in that order. spectrum must be that of a real block.
void keepRealSpectrum(const float* spectrumRe, const float* spectrumIm, float* keptRe, float* keptIm,
                      int points) noexcept;

// The sum of the products of several spectra x_j and h_j (x_j split arrays of n complex values in
// forward's order, n a power of two from 128; h_j spectra of real blocks as keepRealSpectrum keeps them),
// term after term: y[k] = x_0[k] h_0[k] + x_1[k] h_1[k] + ... where `start`, else y[k] + x_0[k] h_0[k] +
// .... The terms are added in the same order however they are cut into calls.
struct SpectrumProducts
{
    const float* const* xRe;
    const float* const* xIm;
    const float* const* hRe;
    const float* const* hIm;
    int count; // terms
};

// Dispatched per CPU without contraction (CpuDispatch.h); hidden, as the compiler would otherwise export
// the version resolver's symbol from the module.
__attribute__((visibility("hidden"))) void sumProducts(float* yRe, float* yIm, const SpectrumProducts& terms,
                                                       bool start, int n) noexcept;
} // namespace kx
