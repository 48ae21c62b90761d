// The array maths against double-precision references over the ranges the engine feeds them (levels'
// mean squares from silence to far above full scale, gains from -240 to +80 dB, saturation inputs), in
// units in the last place of the single-precision result. The scalar library functions they replace are
// measured alongside, so that the bound says how much rounding the vector forms add.
#include "engine/dsp/VectorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Distance between a float result and the exact value, in units of the float's last place at the exact value.
double ulpError(float got, double exact)
{
    const double ulp =
        std::abs(std::nextafter(static_cast<float>(exact), INFINITY) - static_cast<float>(exact));
    return std::abs(static_cast<double>(got) - exact) / ulp;
}

struct Case
{
    std::string name;
    float from, to;
    std::function<void(const float*, float*, int)> vector;
    std::function<float(float)> scalar;
    std::function<double(double)> exact;
    double vectorBound; // ulps
};

TEST(VectorMath, WithinAFewUnitsInTheLastPlaceOfTheExactResult)
{
    const Case cases[] = {
        {"log10 of levels' arguments", 1e-12f, 1e3f, kx::log10Array, [](float x) { return std::log10(x); },
         [](double x) { return std::log10(x); }, 3.0},
        {"exp10 of gains / 20", -12.0f, 4.0f, kx::exp10Array, [](float x) { return std::pow(10.0f, x); },
         [](double x) { return std::pow(10.0, x); }, 3.0},
        {"tanh", -12.0f, 12.0f, kx::tanhArray, [](float x) { return std::tanh(x); },
         [](double x) { return std::tanh(x); }, 3.0},
    };
    constexpr int count = 200003; // not a multiple of the vector width: the padded tail is checked too
    for (const auto& c : cases)
    {
        const bool logarithmic = c.from > 0.0f;
        std::vector<float> in(count), out(count);
        for (int i = 0; i < count; ++i)
        {
            const double t = static_cast<double>(i) / (count - 1);
            in[static_cast<size_t>(i)] = logarithmic ? static_cast<float>(c.from * std::pow(c.to / c.from, t))
                                                     : static_cast<float>(c.from + (c.to - c.from) * t);
        }
        c.vector(in.data(), out.data(), count);

        double vectorWorst = 0.0, scalarWorst = 0.0;
        for (int i = 0; i < count; ++i)
        {
            const float x = in[static_cast<size_t>(i)];
            const double exact = c.exact(x);
            if (exact == 0.0)
                continue;
            vectorWorst = std::max(vectorWorst, ulpError(out[static_cast<size_t>(i)], exact));
            scalarWorst = std::max(scalarWorst, ulpError(c.scalar(x), exact));
        }
        EXPECT_LE(vectorWorst, c.vectorBound) << c.name << " (scalar library: " << scalarWorst << " ulp)";
        std::printf("%s: vector %.2f ulp, scalar %.2f ulp\n", c.name.c_str(), vectorWorst, scalarWorst);
    }
}

TEST(VectorMath, InPlaceAndShortArrays)
{
    for (int n = 0; n <= 17; ++n)
    {
        std::vector<float> values(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            values[static_cast<size_t>(i)] = 0.5f + static_cast<float>(i);
        std::vector<float> expected = values;
        for (auto& v : expected)
            v = std::log10(v);
        kx::log10Array(values.data(), values.data(), n);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(values[static_cast<size_t>(i)], expected[static_cast<size_t>(i)], 1e-6f)
                << n << " values";
    }
}
} // namespace
