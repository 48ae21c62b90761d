// Build step for the LV2 bundle: JUCE 7.0.5's LV2 wrapper writes a choice parameter's range in the
// parameter's own units (0 to item count - 1) but its scale points at normalised values (0 to 1), so
// hosts would label and select the wrong items. This rewrites each enumeration's scale point values
// into the parameter's units, in place. Usage: kx1_lv2_scale_points path/to/dsp.ttl
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
double numberAfter(const std::string& block, const std::string& key, bool& found)
{
    const auto at = block.find(key);
    found = at != std::string::npos;
    return found ? std::strtod(block.c_str() + at + key.size(), nullptr) : 0.0;
}

std::string formatValue(double v)
{
    const double rounded = std::round(v);
    if (std::abs(v - rounded) < 1e-3) // the wrapper prints normalised values with six digits
        return std::to_string(static_cast<long long>(rounded));
    std::ostringstream out;
    out.precision(9);
    out << v;
    return out.str();
}

std::string fixBlock(std::string block)
{
    if (block.find("lv2:enumeration") == std::string::npos)
        return block;
    bool hasMin = false, hasMax = false;
    const double lo = numberAfter(block, "lv2:minimum ", hasMin);
    const double hi = numberAfter(block, "lv2:maximum ", hasMax);
    if (!hasMin || !hasMax)
        return block;

    const std::string key = "rdf:value ";
    for (auto at = block.find(key); at != std::string::npos; at = block.find(key, at))
    {
        at += key.size();
        const auto end = block.find(' ', at);
        const double normalised = std::strtod(block.substr(at, end - at).c_str(), nullptr);
        const auto value = formatValue(lo + normalised * (hi - lo));
        block.replace(at, end - at, value);
        at += value.size();
    }
    return block;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s dsp.ttl\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    in.close();

    // Parameter descriptions end with " .\n\n"; each is rewritten on its own.
    std::string result;
    std::size_t pos = 0;
    while (pos < text.size())
    {
        auto end = text.find(" .\n", pos);
        end = end == std::string::npos ? text.size() : end + 3;
        result += fixBlock(text.substr(pos, end - pos));
        pos = end;
    }

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << result;
    return out ? 0 : 1;
}
