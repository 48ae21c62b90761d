// Logarithm, power of ten and hyperbolic tangent over arrays, several values per instruction (the C
// library's vector variants: 8 lanes on CPUs with AVX2 and FMA, else 4). They may differ from the scalar
// std::log10, std::pow(10, x) and std::tanh by a few units in the last place; tests/unit/test_vector_math.cpp
// states and checks the bounds. Audio thread safe: no allocation, no lock. in and out may be the same array.
#pragma once

namespace kx
{
// out[i] = log10(in[i]), in[i] > 0.
void log10Array(const float* in, float* out, int n) noexcept;

// out[i] = 10^in[i].
void exp10Array(const float* in, float* out, int n) noexcept;

// out[i] = tanh(in[i]).
void tanhArray(const float* in, float* out, int n) noexcept;

// For tests that measure how far the engine's output moves with the vector routines' rounding: while set,
// the three functions above compute every value with the scalar std::log10, std::pow(10, x) and std::tanh
// instead. Off by default; set it only while no audio runs.
void useScalarMaths(bool scalar) noexcept;
} // namespace kx
