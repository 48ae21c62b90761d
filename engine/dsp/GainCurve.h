// Static gain curve of the compressor: gain in dB from the level above the threshold.
#pragma once

namespace kx
{
// over: level above the threshold (dB); kneeDb: knee width W (0 = hard knee);
// slope: 1/ratio - 1 (0 to -0.875). Inside the knee (2|over| <= W) the gain is the
// quadratic slope * (over + W/2)^2 / (2W), which meets 0 at -W/2 and the straight line
// slope * over at +W/2. The result is never above 0 dB.
inline float staticGainDb(float over, float kneeDb, float slope) noexcept
{
    if (kneeDb > 0.0f && 2.0f * (over < 0.0f ? -over : over) <= kneeDb)
    {
        const float t = over + kneeDb * 0.5f;
        return slope * (t * t) / (2.0f * kneeDb);
    }
    if (over <= 0.0f)
        return 0.0f;
    return slope * over;
}

// Four levels at once (a GCC vector): lane by lane exactly the steps of staticGainDb.
using GainCurveLanes = float __attribute__((vector_size(16)));

inline GainCurveLanes staticGainDb(GainCurveLanes over, float kneeDb, float slope) noexcept
{
    const GainCurveLanes line = over <= 0.0f ? GainCurveLanes{} : slope * over;
    if (!(kneeDb > 0.0f))
        return line;
    const GainCurveLanes t = over + kneeDb * 0.5f;
    const GainCurveLanes knee = slope * (t * t) / (2.0f * kneeDb);
    return 2.0f * (over < 0.0f ? -over : over) <= kneeDb ? knee : line;
}
} // namespace kx
