// The array functions on glibc's vector maths library (libmvec), chosen once at load time by the CPU's
// features; the AVX2 variants run only where the CPU has AVX2 and FMA.
#include "engine/dsp/VectorMath.h"

#include <atomic>
#include <cmath>
#include <immintrin.h>

extern "C"
{
    __m128 _ZGVbN4v_log10f(__m128);
    __m128 _ZGVbN4v_exp10f(__m128);
    __m128 _ZGVbN4v_tanhf(__m128);
    __m256 _ZGVdN8v_log10f(__m256);
    __m256 _ZGVdN8v_exp10f(__m256);
    __m256 _ZGVdN8v_tanhf(__m256);
}

namespace kx
{
namespace
{
const bool useAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");

std::atomic<bool> scalarMaths{false};

template <typename Function> bool ranScalar(const float* in, float* out, int n, Function f) noexcept
{
    if (!scalarMaths.load(std::memory_order_relaxed))
        return false;
    for (int i = 0; i < n; ++i)
        out[i] = f(in[i]);
    return true;
}

// Runs f over n values, four at a time; the last partial group is padded with a value f accepts.
template <__m128 (*f)(__m128)> void runSse(const float* in, float* out, int n, float pad) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(out + i, f(_mm_loadu_ps(in + i)));
    if (i < n)
    {
        alignas(16) float t[4] = {pad, pad, pad, pad};
        for (int k = 0; i + k < n; ++k)
            t[k] = in[i + k];
        _mm_store_ps(t, f(_mm_load_ps(t)));
        for (int k = 0; i + k < n; ++k)
            out[i + k] = t[k];
    }
}

template <__m256 (*f)(__m256)>
__attribute__((target("avx2,fma"))) void runAvx2(const float* in, float* out, int n, float pad) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, f(_mm256_loadu_ps(in + i)));
    if (i < n)
    {
        alignas(32) float t[8] = {pad, pad, pad, pad, pad, pad, pad, pad};
        for (int k = 0; i + k < n; ++k)
            t[k] = in[i + k];
        _mm256_store_ps(t, f(_mm256_load_ps(t)));
        for (int k = 0; i + k < n; ++k)
            out[i + k] = t[k];
    }
}
} // namespace

void useScalarMaths(bool scalar) noexcept
{
    scalarMaths.store(scalar, std::memory_order_relaxed);
}

void log10Array(const float* in, float* out, int n) noexcept
{
    if (ranScalar(in, out, n, [](float x) { return std::log10(x); }))
        return;
    if (useAvx2)
        runAvx2<_ZGVdN8v_log10f>(in, out, n, 1.0f);
    else
        runSse<_ZGVbN4v_log10f>(in, out, n, 1.0f);
}

void exp10Array(const float* in, float* out, int n) noexcept
{
    if (ranScalar(in, out, n, [](float x) { return std::pow(10.0f, x); }))
        return;
    if (useAvx2)
        runAvx2<_ZGVdN8v_exp10f>(in, out, n, 0.0f);
    else
        runSse<_ZGVbN4v_exp10f>(in, out, n, 0.0f);
}

void tanhArray(const float* in, float* out, int n) noexcept
{
    if (ranScalar(in, out, n, [](float x) { return std::tanh(x); }))
        return;
    if (useAvx2)
        runAvx2<_ZGVdN8v_tanhf>(in, out, n, 0.0f);
    else
        runSse<_ZGVbN4v_tanhf>(in, out, n, 0.0f);
}
} // namespace kx
