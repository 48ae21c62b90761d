// Complex power-of-two FFT on split real and imaginary arrays, for fast convolution: the forward transform
// leaves the spectrum in bit-reversed order and the inverse takes it in that order, so neither reorders.
#pragma once

#include <vector>

namespace kx
{
class SplitComplexFft
{
  public:
    // Sets the size to 2^order points (order 2 or more) and builds the twiddle factors. Allocates.
    void prepare(int order);

    int size() const noexcept { return points; }

    // In place, single precision, no allocation. forward: X[k] = sum x[n] e^(-2 pi i n k / N), written at
    // the bit-reversed position of k. inverse: the reverse path with conjugate twiddles, from bit-reversed
    // order back to natural order, unscaled (inverse(forward(x)) = N x).
    void forward(float* re, float* im) const noexcept;
    void inverse(float* re, float* im) const noexcept;

  private:
    int points = 0;
    // Twiddles of the stage with half-span h (butterflies between j and j + h, h >= 4) at [h, 2h):
    // e^(-2 pi i j / (2h)) for j = 0 .. h - 1.
    std::vector<float> twiddleRe, twiddleIm;
};

// y[k] += x[k] h[k] over n complex values (split arrays). Dispatched per CPU (CpuDispatch.h); hidden, as
// the compiler would otherwise export the version resolver's symbol from the module.
__attribute__((visibility("hidden"))) void multiplyAccumulate(float* yRe, float* yIm, const float* xRe,
                                                              const float* xIm, const float* hRe,
                                                              const float* hIm, int n) noexcept;
} // namespace kx
