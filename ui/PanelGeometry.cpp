// The main page's fader table.
#include "ui/PanelGeometry.h"

namespace kx::ui
{
namespace
{
// Each row is in design units, and makeDesignPath maps it through designTransform. The two point
// lists are closed outlines, the outer frame and the inner well. For COMP the third and fourth
// points run from y 904 to y 70, which matches the value growing upwards.
FaderGeometryTable buildFaderGeometry()
{
    using P = juce::Point<float>;
    using L = juce::Line<float>;
    // Value grows upwards on COMP, RELEASE and ATTACK, up and to the right on SIDECHAIN, down and
    // to the right on LOFI.
    return {{
        {{P(0, 0), P(171, 0), P(171, 974), P(0, 974)},
         {P(12, 12), P(159, 12), P(159, 962), P(12, 962)},
         P(85.5f, 904),
         P(85.5f, 70),
         0.0f,
         L(-40, 40, -40, 934),
         L(211, 40, 211, 934),
         P(85.5f, 1053.6f),
         "COMP",
         0.0f},
        {{P(401, 0), P(572, 0), P(572, 487), P(401, 487)},
         {P(413, 12), P(560, 12), P(560, 475), P(413, 475)},
         P(486.5f, 417),
         P(486.5f, 70),
         0.0f,
         L(361, 40, 361, 447),
         L(612, 40, 612, 447),
         P(486.5f, 566.4f),
         "RELEASE",
         0.0f},
        {{P(785, 0), P(956, 0), P(956, 487), P(785, 487)},
         {P(797, 12), P(944, 12), P(944, 475), P(797, 475)},
         P(870.5f, 417),
         P(870.5f, 70),
         0.0f,
         L(745, 40, 745, 447),
         L(996, 40, 996, 447),
         P(870.5f, 566.4f),
         "ATTACK",
         0.0f},
        {{P(1457, 0), P(1600.41f, 93.13f), P(1028.37f, 974), P(884.96f, 880.87f)},
         {P(1460.5f, 16.6f), P(1583.8f, 96.7f), P(1024.8f, 957.4f), P(901.6f, 877.3f)},
         P(994.8f, 868.7f),
         P(1490.6f, 105.3f),
         33.0f,
         L(1083.7f, 962.2f, 1612.2f, 148.5f),
         L(873.2f, 825.5f, 1401.7f, 11.8f),
         P(956.8f, 1052.4f),
         "SIDECHAIN",
         0.0f},
        {{P(1591.98f, 369.08f), P(2536, 829.51f), P(2442.17f, 974), P(1498.15f, 513.57f)},
         {P(1596.3f, 384.5f), P(2518.5f, 834.3f), P(2437.9f, 958.6f), P(1515.6f, 508.7f)},
         P(1608, 472),
         P(2426.2f, 871.1f),
         -64.0f,
         L(1526, 571.7f, 2398.1f, 997),
         L(1636, 346.1f, 2508.1f, 771.4f),
         P(1558, 741.9f),
         "LOFI",
         7.0f},
    }};
}

// Owns the shared table for the life of the module.
struct SharedFaderGeometry
{
    // Built once and only read afterwards.
    FaderGeometryTable faders = buildFaderGeometry();
    // Empties the table's storage when the module's statics are destroyed.
    ~SharedFaderGeometry() { destroyFaderGeometry(faders); }
};
} // namespace

const FaderGeometryTable& getFaderGeometry()
{
    // A function-local static is built on the first call, with initialisation that C++ makes
    // thread-safe, and it is destroyed at exit.
    static SharedFaderGeometry shared;
    return shared.faders;
}

void destroyFaderGeometry(FaderGeometryTable& faders) noexcept
{
    for (auto& fader : faders)
    {
        // Swapping with an empty temporary frees the vector's storage, which clear() would keep.
        std::vector<juce::Point<float>>().swap(fader.outline);
        std::vector<juce::Point<float>>().swap(fader.inner);
    }
}

juce::Path makeDesignPath(const std::vector<juce::Point<float>>& points)
{
    juce::Path path;
    // Returns before front(), which is undefined on an empty vector, so no points give an empty
    // path.
    if (points.empty())
        return path;
    path.startNewSubPath(points.front());
    for (size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    // Closing the path joins the last point back to the first, so the point lists never repeat
    // their start.
    path.closeSubPath();
    // The transform is applied once to the finished path, so the table itself stays in design
    // units.
    path.applyTransform(designTransform);
    return path;
}
} // namespace kx::ui
