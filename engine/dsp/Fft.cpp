// Split-array FFT in radix-4 stages: decimation in frequency forward, decimation in time inverse. The
// first forward stage reads only the block's first half (the second is zero), and the last inverse stage
// writes the overlap-add output. Every stage works on eight butterflies at once in eight-lane vectors (two
// halves where the CPU lacks AVX2): the stages of span 64 and more on consecutive butterflies, the last two
// (spans 16 and 4) on eight groups of 16 points, one group per lane after an 8 x 8 transpose; the spectrum
// stays in that transposed order. No multiply and add are contracted, so every CPU rounds the same way.
#include "engine/dsp/Fft.h"

#include "engine/dsp/CpuDispatch.h"

#include <algorithm>
#include <cmath>

namespace kx
{
namespace
{
constexpr int lanes = 8; // single-precision lanes of a vector; groups of tailSpan points transformed together
constexpr int tailSpan = 16; // points of the last two stages
constexpr int tailBlock = tailSpan * lanes;
constexpr double pi = 3.14159265358979323846;

// The first stage's span is N; the radix-4 stages after it have spans N / 2 or N / 4, then a quarter of the
// one before, down to 64; the last two stages have spans 16 and 4.
int firstMiddleSpan(int order)
{
    return 1 << (order % 2 == 1 ? order - 1 : order - 2);
}

typedef float Vec __attribute__((vector_size(32)));
typedef int Lanes __attribute__((vector_size(32)));

#if defined(__clang__)
#define KX_SHUFFLE(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define KX_SHUFFLE(a, b, ...) __builtin_shuffle(a, b, Lanes{__VA_ARGS__})
#endif

// The helpers take and give vectors by reference: they are inlined into functions compiled for one
// instruction set, and no vector crosses a call.
typedef float UnalignedVec __attribute__((vector_size(32), aligned(4), may_alias));

__attribute__((always_inline)) inline void load(Vec& v, const float* p) noexcept
{
    v = *reinterpret_cast<const UnalignedVec*>(p);
}

__attribute__((always_inline)) inline void store(float* p, const Vec& v) noexcept
{
    *reinterpret_cast<UnalignedVec*>(p) = v;
}

// x w, and x times the conjugate of w, in place.
__attribute__((always_inline)) inline void multiply(Vec& xr, Vec& xi, const Vec& wr, const Vec& wi) noexcept
{
    const Vec r = xr * wr - xi * wi;
    xi = xr * wi + xi * wr;
    xr = r;
}

__attribute__((always_inline)) inline void multiplyConjugate(Vec& xr, Vec& xi, const Vec& wr,
                                                             const Vec& wi) noexcept
{
    const Vec r = xr * wr + xi * wi;
    xi = xi * wr - xr * wi;
    xr = r;
}

// The twiddles of eight radix-4 butterflies (j to j + 7 of a span L): e^(-2 pi i j / L) to the powers 1, 2,
// 3. In the tables each entry is six runs of eight floats in this order.
struct Twiddles
{
    Vec w1r, w1i, w2r, w2i, w3r, w3i;
};
constexpr int twiddleEntry = 6 * lanes;

__attribute__((always_inline)) inline void load(Twiddles& w, const float* p) noexcept
{
    load(w.w1r, p);
    load(w.w1i, p + lanes);
    load(w.w2r, p + 2 * lanes);
    load(w.w2i, p + 3 * lanes);
    load(w.w3r, p + 4 * lanes);
    load(w.w3i, p + 5 * lanes);
}

// The four quarters a, b, c, d of a radix-4 butterfly, eight butterflies side by side.
struct Quarters
{
    Vec r[4], i[4];
};

// Quarters spaced q floats apart.
__attribute__((always_inline)) inline void load(Quarters& x, const float* re, const float* im, int q) noexcept
{
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
    {
        load(x.r[k], re + k * q);
        load(x.i[k], im + k * q);
    }
}

__attribute__((always_inline)) inline void store(float* re, float* im, int q, const Quarters& x) noexcept
{
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
    {
        store(re + k * q, x.r[k]);
        store(im + k * q, x.i[k]);
    }
}

__attribute__((always_inline)) inline void sumAndDifference(const Vec& a, const Vec& b, Vec& sum,
                                                            Vec& difference) noexcept
{
    sum = a + b;
    difference = a - b;
}

// Decimation in frequency: a + b + c + d; (a - b + c - d) w^2; (a - ib - c + id) w; (a + ib - c - id) w^3,
// written at a, b, c, d (the bit-reversed order of two radix-2 stages). No twiddles multiply where w is
// null (j = 0).
__attribute__((always_inline)) inline void forwardButterfly(Quarters& x, const Twiddles* w) noexcept
{
    const Vec t0r = x.r[0] + x.r[2], t0i = x.i[0] + x.i[2];
    const Vec t1r = x.r[0] - x.r[2], t1i = x.i[0] - x.i[2];
    const Vec t2r = x.r[1] + x.r[3], t2i = x.i[1] + x.i[3];
    const Vec t3r = x.i[1] - x.i[3], t3i = x.r[3] - x.r[1]; // (b - d)(-i)
    sumAndDifference(t0r, t2r, x.r[0], x.r[1]);
    sumAndDifference(t0i, t2i, x.i[0], x.i[1]);
    sumAndDifference(t1r, t3r, x.r[2], x.r[3]);
    sumAndDifference(t1i, t3i, x.i[2], x.i[3]);
    if (w != nullptr)
    {
        multiply(x.r[1], x.i[1], w->w2r, w->w2i);
        multiply(x.r[2], x.i[2], w->w1r, w->w1i);
        multiply(x.r[3], x.i[3], w->w3r, w->w3i);
    }
}

// The decimation-in-time inverse with conjugate twiddles, unscaled (4 times the quarters).
__attribute__((always_inline)) inline void inverseButterfly(Quarters& x, const Twiddles* w) noexcept
{
    if (w != nullptr)
    {
        multiplyConjugate(x.r[1], x.i[1], w->w2r, w->w2i);
        multiplyConjugate(x.r[2], x.i[2], w->w1r, w->w1i);
        multiplyConjugate(x.r[3], x.i[3], w->w3r, w->w3i);
    }
    const Vec t0r = x.r[0] + x.r[1], t0i = x.i[0] + x.i[1];
    const Vec t2r = x.r[0] - x.r[1], t2i = x.i[0] - x.i[1];
    const Vec t1r = x.r[2] + x.r[3], t1i = x.i[2] + x.i[3];
    const Vec sr = x.i[3] - x.i[2], si = x.r[2] - x.r[3]; // i (c' - d')
    sumAndDifference(t0r, t1r, x.r[0], x.r[2]);
    sumAndDifference(t0i, t1i, x.i[0], x.i[2]);
    sumAndDifference(t2r, sr, x.r[1], x.r[3]);
    sumAndDifference(t2i, si, x.i[1], x.i[3]);
}

// Transposes the 8 x 8 matrix whose rows are r[0], r[stride], ..., r[7 stride], in place.
__attribute__((always_inline)) inline void transpose(Vec* r, int stride) noexcept
{
    Vec t[8], s[8];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
    {
        const Vec a = r[2 * k * stride], b = r[(2 * k + 1) * stride];
        t[2 * k] = KX_SHUFFLE(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
        t[2 * k + 1] = KX_SHUFFLE(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int k = 0; k < 2; ++k)
        for (int h = 0; h < 2; ++h)
        {
            const Vec a = t[4 * k + h], b = t[4 * k + h + 2];
            s[4 * k + 2 * h] = KX_SHUFFLE(a, b, 0, 1, 8, 9, 4, 5, 12, 13);
            s[4 * k + 2 * h + 1] = KX_SHUFFLE(a, b, 2, 3, 10, 11, 6, 7, 14, 15);
        }
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
    {
        r[k * stride] = KX_SHUFFLE(s[k], s[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[(k + 4) * stride] = KX_SHUFFLE(s[k], s[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

template <bool forward>
__attribute__((always_inline)) inline void butterfly(Quarters& x, const Twiddles* w) noexcept
{
    if constexpr (forward)
        forwardButterfly(x, w);
    else
        inverseButterfly(x, w);
}

// Butterfly j of a stage of span 4q on the points held in the vectors r, i.
template <bool forward>
__attribute__((always_inline)) inline void butterflyInRegisters(Vec* r, Vec* i, int j, int q,
                                                                const Twiddles* w) noexcept
{
    Quarters x;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
    {
        x.r[k] = r[j + k * q];
        x.i[k] = i[j + k * q];
    }
    butterfly<forward>(x, w);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
    {
        r[j + k * q] = x.r[k];
        i[j + k * q] = x.i[k];
    }
}

// A radix-4 stage of the given span over all n points; tw: its twiddles, an entry per eight butterflies.
template <bool forward>
__attribute__((always_inline)) inline void runStage(float* re, float* im, int n, int span,
                                                    const float* tw) noexcept
{
    const int q = span / 4;
    for (int base = 0; base < n; base += span)
        for (int j = 0; j < q; j += lanes)
        {
            Quarters x;
            load(x, re + base + j, im + base + j, q);
            Twiddles w;
            load(w, tw + j / lanes * twiddleEntry);
            butterfly<forward>(x, &w);
            store(re + base + j, im + base + j, q, x);
        }
}

// A block of eight groups of 16 points (group g's points 0-7 in vector 2g, 8-15 in 2g + 1) to or from
// sixteen vectors in which vector e holds point e of every group.
__attribute__((always_inline)) inline void groupsToLanes(const float* p, Vec* v) noexcept
{
    Vec rows[tailSpan];
    for (int k = 0; k < tailSpan; ++k)
        load(rows[k], p + lanes * k);
    transpose(rows, 2);
    transpose(rows + 1, 2);
    for (int e = 0; e < lanes; ++e)
    {
        v[e] = rows[2 * e];
        v[e + lanes] = rows[2 * e + 1];
    }
}

__attribute__((always_inline)) inline void lanesToGroups(const Vec* v, float* p) noexcept
{
    Vec rows[tailSpan];
    for (int e = 0; e < lanes; ++e)
    {
        rows[2 * e] = v[e];
        rows[2 * e + 1] = v[e + lanes];
    }
    transpose(rows, 2);
    transpose(rows + 1, 2);
    for (int k = 0; k < tailSpan; ++k)
        store(p + lanes * k, rows[k]);
}

// The stages of span 16 and 4 on each block of eight groups, one group per lane; the spectrum stays so
// (forward: the groups go into lanes, then the span-16 stage, then the span-4 one; inverse: the reverse).
// tw: the span-16 stage's twiddles, an entry per j (the same in every lane).
template <bool forward>
__attribute__((always_inline)) inline void runTail(float* re, float* im, int n, const float* tw) noexcept
{
    Twiddles w[4];
    for (int j = 1; j < 4; ++j)
        load(w[j], tw + twiddleEntry * j);
    const auto spanFour = [](Vec* r, Vec* i)
    {
        for (int g = 0; g < tailSpan; g += 4)
            butterflyInRegisters<forward>(r + g, i + g, 0, 1, nullptr);
    };
    for (int base = 0; base < n; base += tailBlock)
    {
        Vec r[tailSpan], i[tailSpan];
        if constexpr (forward)
        {
            groupsToLanes(re + base, r);
            groupsToLanes(im + base, i);
        }
        else
        {
            for (int e = 0; e < tailSpan; ++e)
            {
                load(r[e], re + base + lanes * e);
                load(i[e], im + base + lanes * e);
            }
            spanFour(r, i);
        }
        for (int j = 0; j < 4; ++j)
            butterflyInRegisters<forward>(r, i, j, 4, j == 0 ? nullptr : &w[j]);
        if constexpr (forward)
        {
            spanFour(r, i);
            for (int e = 0; e < tailSpan; ++e)
            {
                store(re + base + lanes * e, r[e]);
                store(im + base + lanes * e, i[e]);
            }
        }
        else
        {
            lanesToGroups(r, re + base);
            lanesToGroups(i, im + base);
        }
    }
}

KX_DISPATCHED_EXACT void forwardTransform(const float* __restrict inRe, const float* __restrict inIm,
                                          float* __restrict re, float* __restrict im, const float* tw,
                                          int order) noexcept
{
    const int n = 1 << order;
    if (order % 2 == 1)
    {
        // Radix 2 with a zero second half: (a, 0) -> (a, a w). Entries of eight w (real, then imaginary).
        const int h = n / 2;
        for (int j = 0; j < h; j += lanes, tw += 2 * lanes)
        {
            Vec ar, ai, wr, wi;
            load(ar, inRe + j);
            load(ai, inIm + j);
            load(wr, tw);
            load(wi, tw + lanes);
            store(re + j, ar);
            store(im + j, ai);
            multiply(ar, ai, wr, wi);
            store(re + j + h, ar);
            store(im + j + h, ai);
        }
    }
    else
    {
        // Radix 4 with zero quarters c and d.
        const int q = n / 4;
        for (int j = 0; j < q; j += lanes, tw += twiddleEntry)
        {
            Quarters x;
            load(x.r[0], inRe + j);
            load(x.i[0], inIm + j);
            load(x.r[1], inRe + j + q);
            load(x.i[1], inIm + j + q);
            x.r[2] = x.i[2] = x.r[3] = x.i[3] = Vec{};
            Twiddles w;
            load(w, tw);
            forwardButterfly(x, &w);
            store(re + j, im + j, q, x);
        }
    }

    for (int span = firstMiddleSpan(order); span > tailSpan; span /= 4)
    {
        runStage<true>(re, im, n, span, tw);
        tw += span / 4 / lanes * twiddleEntry;
    }
    runTail<true>(re, im, n, tw);
}

KX_DISPATCHED_EXACT void inverseTransform(float* __restrict re, float* __restrict im, float* __restrict outRe,
                                          float* __restrict outIm, float* __restrict overlapRe,
                                          float* __restrict overlapIm, const float* twiddles,
                                          int twiddleCount, int order) noexcept
{
    const int n = 1 << order;
    // The stages run in reverse order: the twiddles from the end.
    const float* tw = twiddles + twiddleCount - 4 * twiddleEntry;
    runTail<false>(re, im, n, tw);
    for (int span = 4 * tailSpan; span <= firstMiddleSpan(order); span *= 4)
    {
        tw -= span / 4 / lanes * twiddleEntry;
        runStage<false>(re, im, n, span, tw);
    }

    // The first stage's inverse: the first half of the result plus the overlap goes out, the second half
    // is the next overlap.
    tw = twiddles;
    if (order % 2 == 1)
    {
        const int h = n / 2;
        for (int j = 0; j < h; j += lanes, tw += 2 * lanes)
        {
            Vec ar, ai, ur, ui, wr, wi, vr, vi;
            load(ar, re + j);
            load(ai, im + j);
            load(ur, re + j + h);
            load(ui, im + j + h);
            load(wr, tw);
            load(wi, tw + lanes);
            load(vr, overlapRe + j);
            load(vi, overlapIm + j);
            multiplyConjugate(ur, ui, wr, wi);
            store(outRe + j, (ar + ur) + vr);
            store(outIm + j, (ai + ui) + vi);
            store(overlapRe + j, ar - ur);
            store(overlapIm + j, ai - ui);
        }
    }
    else
    {
        const int q = n / 4;
        for (int j = 0; j < q; j += lanes, tw += twiddleEntry)
        {
            Quarters x;
            load(x, re + j, im + j, q);
            Twiddles w;
            load(w, tw);
            inverseButterfly(x, &w);
            for (int k = 0; k < 2; ++k)
            {
                Vec vr, vi;
                load(vr, overlapRe + j + k * q);
                load(vi, overlapIm + j + k * q);
                store(outRe + j + k * q, x.r[k] + vr);
                store(outIm + j + k * q, x.i[k] + vi);
                store(overlapRe + j + k * q, x.r[k + 2]);
                store(overlapIm + j + k * q, x.i[k + 2]);
            }
        }
    }
}

// Appends the radix-4 twiddle entries of a stage of the given span (j < span / 4), eight j per entry, or
// one j per entry repeated in every lane where `broadcast`.
void appendTwiddles(std::vector<float>& out, int span, bool broadcast)
{
    const int q = span / 4;
    const int step = broadcast ? 1 : lanes;
    for (int first = 0; first < q; first += step)
        for (int power = 1; power <= 3; ++power)
            for (int part = 0; part < 2; ++part)
                for (int k = 0; k < lanes; ++k)
                {
                    const int j = broadcast ? first : first + k;
                    const double angle = -2.0 * pi * static_cast<double>(power * j) / span;
                    out.push_back(static_cast<float>(part == 0 ? std::cos(angle) : std::sin(angle)));
                }
}
} // namespace

void SplitComplexFft::prepare(int newOrder)
{
    order = newOrder;
    points = 1 << order;
    twiddles.clear();
    if (order % 2 == 1)
    {
        // Radix 2: entries of eight e^(-2 pi i j / N), real parts then imaginary.
        for (int first = 0; first < points / 2; first += lanes)
            for (int part = 0; part < 2; ++part)
                for (int j = first; j < first + lanes; ++j)
                {
                    const double angle = -2.0 * pi * static_cast<double>(j) / points;
                    twiddles.push_back(static_cast<float>(part == 0 ? std::cos(angle) : std::sin(angle)));
                }
    }
    else
        appendTwiddles(twiddles, points, false);
    for (int span = firstMiddleSpan(order); span > tailSpan; span /= 4)
        appendTwiddles(twiddles, span, false);
    appendTwiddles(twiddles, tailSpan, true);
}

void SplitComplexFft::forward(const float* inRe, const float* inIm, float* outRe, float* outIm) const noexcept
{
    forwardTransform(inRe, inIm, outRe, outIm, twiddles.data(), order);
}

void SplitComplexFft::inverseOverlapAdd(float* re, float* im, float* outRe, float* outIm, float* overlapRe,
                                        float* overlapIm) const noexcept
{
    inverseTransform(re, im, outRe, outIm, overlapRe, overlapIm, twiddles.data(),
                     static_cast<int>(twiddles.size()), order);
}

int SplitComplexFft::binAt(int position) const noexcept
{
    // The stages leave bin k at the bit-reversed position of k, then each block of eight groups of 16
    // points is stored transposed: point e of group g at 8 e + g.
    const int block = position / tailBlock * tailBlock;
    const int within = position % tailBlock;
    const int natural = block + (within % lanes) * tailSpan + within / lanes;
    int k = 0;
    for (int b = 0; b < order; ++b)
        k |= ((natural >> b) & 1) << (order - 1 - b);
    return k;
}

namespace
{
// The first positions of forward's order, which a real block's kept spectrum holds whole.
constexpr int keptWhole = tailBlock;

// Beyond them, the first half of the run of positions from `run` to 2 run - 1 is kept, position k at
// k + keptOffset(run).
constexpr int keptOffset(int run)
{
    return keptWhole / 2 - run / 2;
}

// sum = a where `fresh` (the first term), else sum + a.
__attribute__((always_inline)) inline void accumulate(Vec& sumRe, Vec& sumIm, const Vec& ar, const Vec& ai,
                                                      bool fresh) noexcept
{
    sumRe = fresh ? ar : sumRe + ar;
    sumIm = fresh ? ai : sumIm + ai;
}

// y (or nothing, where `start`) plus the products of `count` terms from `first` on, added in turn, eight bins
// at a time. Beyond the first keptWhole bins, one vector of kept bins serves a vector of the first half of
// its run and, reversed and conjugated, the mirror vector at the end of the run.
template <int count, bool start>
__attribute__((always_inline)) inline void addProducts(float* yRe, float* yIm, const SpectrumProducts& terms,
                                                       int first, int n) noexcept
{
    const float *xr[count], *xi[count], *hr[count], *hi[count];
    for (int j = 0; j < count; ++j)
    {
        xr[j] = terms.xRe[first + j];
        xi[j] = terms.xIm[first + j];
        hr[j] = terms.hRe[first + j];
        hi[j] = terms.hIm[first + j];
    }
    for (int k = 0; k < keptWhole; k += lanes)
    {
        Vec sumRe, sumIm;
        if constexpr (!start)
        {
            load(sumRe, yRe + k);
            load(sumIm, yIm + k);
        }
#pragma GCC unroll 4
        for (int j = 0; j < count; ++j)
        {
            Vec ar, ai, br, bi;
            load(ar, xr[j] + k);
            load(ai, xi[j] + k);
            load(br, hr[j] + k);
            load(bi, hi[j] + k);
            multiply(ar, ai, br, bi);
            accumulate(sumRe, sumIm, ar, ai, start && j == 0);
        }
        store(yRe + k, sumRe);
        store(yIm + k, sumIm);
    }

    for (int run = keptWhole; run < n; run *= 2)
    {
        const int half = run / 2;
        const int kept = keptOffset(run);
        for (int k = run; k < run + half; k += lanes)
        {
            const int mirror = 3 * run - lanes - k;
            Vec sumRe, sumIm, mirrorRe, mirrorIm;
            if constexpr (!start)
            {
                load(sumRe, yRe + k);
                load(sumIm, yIm + k);
                load(mirrorRe, yRe + mirror);
                load(mirrorIm, yIm + mirror);
            }
#pragma GCC unroll 4
            for (int j = 0; j < count; ++j)
            {
                Vec ar, ai, cr, ci, br, bi;
                load(ar, xr[j] + k);
                load(ai, xi[j] + k);
                load(cr, xr[j] + mirror);
                load(ci, xi[j] + mirror);
                load(br, hr[j] + k + kept);
                load(bi, hi[j] + k + kept);
                const Vec dr = KX_SHUFFLE(br, br, 7, 6, 5, 4, 3, 2, 1, 0);
                const Vec di = KX_SHUFFLE(bi, bi, 7, 6, 5, 4, 3, 2, 1, 0);
                multiply(ar, ai, br, bi);
                multiplyConjugate(cr, ci, dr, di); // rounded as c (dr - i di) would be
                accumulate(sumRe, sumIm, ar, ai, start && j == 0);
                accumulate(mirrorRe, mirrorIm, cr, ci, start && j == 0);
            }
            store(yRe + k, sumRe);
            store(yIm + k, sumIm);
            store(yRe + mirror, mirrorRe);
            store(yIm + mirror, mirrorIm);
        }
    }
}
} // namespace

int realSpectrumLength(int points) noexcept
{
    return points <= keptWhole ? points : points / 2 + keptWhole / 2;
}

void keepRealSpectrum(const float* spectrumRe, const float* spectrumIm, float* keptRe, float* keptIm,
                      int points) noexcept
{
    const int whole = std::min(points, keptWhole);
    std::copy(spectrumRe, spectrumRe + whole, keptRe);
    std::copy(spectrumIm, spectrumIm + whole, keptIm);
    for (int run = keptWhole; run < points; run *= 2)
    {
        const int half = run / 2;
        std::copy(spectrumRe + run, spectrumRe + run + half, keptRe + run + keptOffset(run));
        std::copy(spectrumIm + run, spectrumIm + run + half, keptIm + run + keptOffset(run));
    }
}

KX_DISPATCHED_EXACT void sumProducts(float* yRe, float* yIm, const SpectrumProducts& terms, bool start,
                                     int n) noexcept
{
    // Up to two terms per pass over the sums: each term reads its spectrum at two places in a run, and more
    // would run out of address registers.
    for (int first = 0; first < terms.count;)
    {
        const int count = std::min(2, terms.count - first);
        const bool fresh = start && first == 0;
        if (count == 2)
            fresh ? addProducts<2, true>(yRe, yIm, terms, first, n)
                  : addProducts<2, false>(yRe, yIm, terms, first, n);
        else
            fresh ? addProducts<1, true>(yRe, yIm, terms, first, n)
                  : addProducts<1, false>(yRe, yIm, terms, first, n);
        first += count;
    }
}
} // namespace kx
