// Eight single-precision lanes as a GCC vector, and tiles of eight samples of up to eight channels moved
// between the channels' own arrays and lanes (lane c = channel c, one vector per sample). Lane-wise
// arithmetic on these vectors is IEEE single precision: each lane gets exactly the float result of the same
// steps on one channel. The helpers are always inlined: they take the instruction set of the function using
// them (a copy of its own, made for the baseline instruction set, would also pass the vectors another way).
#pragma once

#include <cstring>

namespace kx
{
using Lanes8 = float __attribute__((vector_size(32)));
using LaneMask8 = int __attribute__((vector_size(32)));

// Eight floats anywhere in a float array, read or written as one vector. A full tile moves as whole vectors:
// copied piecewise, its halves would be stored apart and read back whole, which waits on the stores. A
// typedef: Clang keeps a lowered alignment only there, not in an alias declaration (where it would read and
// write as if aligned to 32 bytes, and fault on other addresses).
typedef float UnalignedLanes8 __attribute__((vector_size(32), aligned(4), may_alias));

// rows[c] holds eight consecutive samples of channel c; afterwards rows[j] holds sample j of the eight
// channels.
inline __attribute__((always_inline)) void transpose8(Lanes8* rows) noexcept
{
    Lanes8 t[8], s[8];
    for (int p = 0; p < 4; ++p)
    {
        t[2 * p] = __builtin_shufflevector(rows[2 * p], rows[2 * p + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[2 * p + 1] = __builtin_shufflevector(rows[2 * p], rows[2 * p + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int h = 0; h < 2; ++h)
    {
        const Lanes8* u = t + 4 * h;
        Lanes8* v = s + 4 * h;
        v[0] = __builtin_shufflevector(u[0], u[2], 0, 1, 8, 9, 4, 5, 12, 13);
        v[1] = __builtin_shufflevector(u[0], u[2], 2, 3, 10, 11, 6, 7, 14, 15);
        v[2] = __builtin_shufflevector(u[1], u[3], 0, 1, 8, 9, 4, 5, 12, 13);
        v[3] = __builtin_shufflevector(u[1], u[3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int j = 0; j < 4; ++j)
    {
        rows[j] = __builtin_shufflevector(s[j], s[4 + j], 0, 1, 2, 3, 8, 9, 10, 11);
        rows[j + 4] = __builtin_shufflevector(s[j], s[4 + j], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// Samples start .. start + count - 1 (count at most 8) of `channels` channels (at most 8) into one vector per
// sample; lanes and samples beyond them hold 0.
inline __attribute__((always_inline)) void loadTile(const float* const* in, int channels, int start,
                                                    int count, Lanes8* samples) noexcept
{
    for (int c = 0; c < 8; ++c)
    {
        samples[c] = Lanes8{};
        if (c < channels && count == 8)
            samples[c] = *reinterpret_cast<const UnalignedLanes8*>(in[c] + start);
        else if (c < channels)
            std::memcpy(&samples[c], in[c] + start, sizeof(float) * static_cast<unsigned>(count));
    }
    transpose8(samples);
}

// The reverse of loadTile: the first `count` sample vectors back into the channels' arrays (samples are
// destroyed).
inline __attribute__((always_inline)) void storeTile(Lanes8* samples, float* const* out, int channels,
                                                     int start, int count) noexcept
{
    transpose8(samples);
    for (int c = 0; c < channels; ++c)
    {
        if (count == 8)
            *reinterpret_cast<UnalignedLanes8*>(out[c] + start) = samples[c];
        else
            std::memcpy(out[c] + start, &samples[c], sizeof(float) * static_cast<unsigned>(count));
    }
}
} // namespace kx
