// Split-array radix-2 FFT: decimation in frequency forward, decimation in time inverse; the stages with
// half-spans of 4 and more run as plain loops the compiler vectorises, the last two as one radix-4 step.
#include "engine/dsp/Fft.h"

#include "engine/dsp/CpuDispatch.h"

#include <cmath>

namespace kx
{
void SplitComplexFft::prepare(int order)
{
    points = 1 << order;
    twiddleRe.assign(static_cast<size_t>(points), 0.0f);
    twiddleIm.assign(static_cast<size_t>(points), 0.0f);
    for (int h = 4; h < points; h *= 2)
        for (int j = 0; j < h; ++j)
        {
            const double angle = -3.14159265358979323846 * static_cast<double>(j) / static_cast<double>(h);
            twiddleRe[static_cast<size_t>(h + j)] = static_cast<float>(std::cos(angle));
            twiddleIm[static_cast<size_t>(h + j)] = static_cast<float>(std::sin(angle));
        }
}

namespace
{
// One decimation-in-frequency butterfly run: (a, b) -> (a + b, (a - b) w).
inline void forwardRun(float* __restrict ar, float* __restrict ai, float* __restrict br, float* __restrict bi,
                       const float* __restrict wr, const float* __restrict wi, int h) noexcept
{
    for (int j = 0; j < h; ++j)
    {
        const float dr = ar[j] - br[j];
        const float di = ai[j] - bi[j];
        ar[j] = ar[j] + br[j];
        ai[j] = ai[j] + bi[j];
        br[j] = dr * wr[j] - di * wi[j];
        bi[j] = dr * wi[j] + di * wr[j];
    }
}

// One decimation-in-time butterfly run with conjugate twiddles: (a, b) -> (a + b w*, a - b w*).
inline void inverseRun(float* __restrict ar, float* __restrict ai, float* __restrict br, float* __restrict bi,
                       const float* __restrict wr, const float* __restrict wi, int h) noexcept
{
    for (int j = 0; j < h; ++j)
    {
        const float tr = br[j] * wr[j] + bi[j] * wi[j];
        const float ti = bi[j] * wr[j] - br[j] * wi[j];
        br[j] = ar[j] - tr;
        bi[j] = ai[j] - ti;
        ar[j] = ar[j] + tr;
        ai[j] = ai[j] + ti;
    }
}

KX_DISPATCHED void forwardStages(float* re, float* im, const float* twRe, const float* twIm, int n) noexcept
{
    for (int h = n / 2; h >= 4; h /= 2)
        for (int base = 0; base < n; base += 2 * h)
            forwardRun(re + base, im + base, re + base + h, im + base + h, twRe + h, twIm + h, h);

    // Half-spans 2 (twiddles 1 and -i) and 1, on each group of four.
    for (int g = 0; g < n; g += 4)
    {
        float* r = re + g;
        float* i = im + g;
        const float y0r = r[0] + r[2], y0i = i[0] + i[2];
        const float y1r = r[1] + r[3], y1i = i[1] + i[3];
        const float y2r = r[0] - r[2], y2i = i[0] - i[2];
        const float y3r = i[1] - i[3], y3i = r[3] - r[1]; // (x1 - x3)(-i)
        r[0] = y0r + y1r;
        i[0] = y0i + y1i;
        r[1] = y0r - y1r;
        i[1] = y0i - y1i;
        r[2] = y2r + y3r;
        i[2] = y2i + y3i;
        r[3] = y2r - y3r;
        i[3] = y2i - y3i;
    }
}

KX_DISPATCHED void inverseStages(float* re, float* im, const float* twRe, const float* twIm, int n) noexcept
{
    for (int g = 0; g < n; g += 4)
    {
        float* r = re + g;
        float* i = im + g;
        const float y0r = r[0] + r[1], y0i = i[0] + i[1];
        const float y1r = r[0] - r[1], y1i = i[0] - i[1];
        const float y2r = r[2] + r[3], y2i = i[2] + i[3];
        const float y3r = r[2] - r[3], y3i = i[2] - i[3];
        // Half-span 2: twiddles 1 and +i (conjugate of -i).
        r[0] = y0r + y2r;
        i[0] = y0i + y2i;
        r[2] = y0r - y2r;
        i[2] = y0i - y2i;
        r[1] = y1r - y3i;
        i[1] = y1i + y3r;
        r[3] = y1r + y3i;
        i[3] = y1i - y3r;
    }

    for (int h = 4; h < n; h *= 2)
        for (int base = 0; base < n; base += 2 * h)
            inverseRun(re + base, im + base, re + base + h, im + base + h, twRe + h, twIm + h, h);
}
} // namespace

void SplitComplexFft::forward(float* re, float* im) const noexcept
{
    forwardStages(re, im, twiddleRe.data(), twiddleIm.data(), points);
}

void SplitComplexFft::inverse(float* re, float* im) const noexcept
{
    inverseStages(re, im, twiddleRe.data(), twiddleIm.data(), points);
}

KX_DISPATCHED void multiplyAccumulate(float* __restrict yRe, float* __restrict yIm,
                                      const float* __restrict xRe, const float* __restrict xIm,
                                      const float* __restrict hRe, const float* __restrict hIm,
                                      int n) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        yRe[k] += xRe[k] * hRe[k] - xIm[k] * hIm[k];
        yIm[k] += xRe[k] * hIm[k] + xIm[k] * hRe[k];
    }
}
} // namespace kx
