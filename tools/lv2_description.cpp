// Build step for the LV2 bundle: puts right what JUCE 7.0.5's LV2 wrapper writes into the bundle's
// description (dsp.ttl, manifest.ttl and ui.ttl), in place.
// - A choice parameter's scale points are written at normalised values (0 to 1) while its range is in
//   the parameter's own units (0 to item count - 1); they are rewritten into the parameter's units.
// - Every number of an atom:Float parameter (default, minimum, maximum, scale points) is written as a
//   float literal: hosts and validators read "100" as an integer.
// - The plug-in gets a class more specific than lv2:Plugin.
// - The empty author mail address (foaf:mbox <>, which hosts resolve to a file path) is dropped.
// - A preset whose label is empty is given one.
// - The editor's extension data lists only extension data: not ui:noUserResize (a feature) and not the
//   deprecated ui:resize, which the module's editor does not answer.
// Usage: kx1_lv2_description path/to/bundle.lv2 plugin-class preset-label
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
bool readFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

bool writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Applies `edit` to every statement of a Turtle text (statements end with " .\n").
template <typename Edit> std::string forEachStatement(const std::string& text, Edit edit)
{
    std::string result;
    std::size_t pos = 0;
    while (pos < text.size())
    {
        auto end = text.find(" .\n", pos);
        end = end == std::string::npos ? text.size() : end + 3;
        result += edit(text.substr(pos, end - pos));
        pos = end;
    }
    return result;
}

std::size_t tokenEnd(const std::string& text, std::size_t at)
{
    const auto end = text.find_first_of(" \t\n;,]", at);
    return end == std::string::npos ? text.size() : end;
}

// A number in Turtle's decimal form: "3" -> "3.0"; numbers with a point or an exponent stay.
std::string floatLiteral(double v)
{
    std::ostringstream out;
    out.precision(9);
    out << v;
    auto text = out.str();
    if (text.find_first_of(".eEn") == std::string::npos) // "n": nan, inf
        text += ".0";
    return text;
}

// Rewrites the number that follows every occurrence of `key` in `block` as `convert` says.
template <typename Convert> void rewriteNumbers(std::string& block, const std::string& key, Convert convert)
{
    for (auto at = block.find(key); at != std::string::npos; at = block.find(key, at))
    {
        at += key.size();
        const auto end = tokenEnd(block, at);
        const auto value = convert(std::strtod(block.substr(at, end - at).c_str(), nullptr));
        block.replace(at, end - at, value);
        at += value.size();
    }
}

double numberAfter(const std::string& block, const std::string& key, bool& found)
{
    const auto at = block.find(key);
    found = at != std::string::npos;
    return found ? std::strtod(block.c_str() + at + key.size(), nullptr) : 0.0;
}

// The editor's lv2:extensionData list without the items that are not extension data it answers.
std::string fixUiExtensionData(const std::string& ui)
{
    const std::string predicate = "\tlv2:extensionData\n";
    const auto at = ui.find(predicate);
    const auto end = at == std::string::npos ? std::string::npos : ui.find(';', at);
    if (end == std::string::npos)
        return ui;
    const auto first = at + predicate.size();
    std::string kept;
    std::size_t pos = first;
    while (pos < end)
    {
        auto comma = ui.find(',', pos);
        comma = comma == std::string::npos || comma > end ? end : comma;
        const auto from = ui.find_first_not_of(" \t\n", pos);
        const auto to = ui.find_last_not_of(" \t\n", comma - 1);
        if (from < comma && to != std::string::npos && to >= from)
        {
            const std::string item = ui.substr(from, to + 1 - from);
            if (item != "ui:resize" && item != "ui:noUserResize")
                kept += (kept.empty() ? "\t\t" : " ,\n\t\t") + item;
        }
        pos = comma + 1;
    }
    // Without items the predicate goes, with the blank line that follows it.
    if (kept.empty())
        return ui.substr(0, at) + ui.substr(ui.find_first_not_of('\n', end + 1));
    return ui.substr(0, first) + kept + " " + ui.substr(end);
}

std::string fixParameter(std::string block)
{
    if (block.find("a lv2:Parameter") == std::string::npos ||
        block.find("rdfs:range atom:Float") == std::string::npos)
        return block;

    bool hasMin = false, hasMax = false;
    const double lo = numberAfter(block, "lv2:minimum ", hasMin);
    const double hi = numberAfter(block, "lv2:maximum ", hasMax);
    if (block.find("lv2:enumeration") != std::string::npos && hasMin && hasMax)
    {
        // The wrapper prints normalised values with six digits: snap to the items' whole values.
        rewriteNumbers(block, "rdf:value ",
                       [lo, hi](double normalised)
                       {
                           const double v = lo + normalised * (hi - lo);
                           const double rounded = std::round(v);
                           return floatLiteral(std::abs(v - rounded) < 1e-3 ? rounded : v);
                       });
    }
    for (const char* key : {"lv2:default ", "lv2:minimum ", "lv2:maximum "})
        rewriteNumbers(block, key, [](double v) { return floatLiteral(v); });
    return block;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: %s bundle.lv2 plugin-class preset-label\n", argv[0]);
        return 2;
    }
    const std::string bundle = argv[1];
    const std::string pluginClass = argv[2];
    const std::string presetLabel = argv[3];
    const std::string dspPath = bundle + "/dsp.ttl";
    const std::string manifestPath = bundle + "/manifest.ttl";

    std::string dsp, manifest;
    if (!readFile(dspPath, dsp) || !readFile(manifestPath, manifest))
    {
        std::fprintf(stderr, "cannot read the description in %s\n", bundle.c_str());
        return 1;
    }

    dsp = forEachStatement(dsp, fixParameter);
    replaceAll(dsp, "\t\tfoaf:mbox <> ;\n", "");
    const std::string plainClass = "\ta lv2:Plugin ;";
    const std::string specificClass = "\ta lv2:Plugin , " + pluginClass + " ;";
    replaceAll(dsp, plainClass, specificClass);
    replaceAll(manifest, plainClass, specificClass);
    replaceAll(manifest, "\trdfs:label \"\" ;", "\trdfs:label \"" + presetLabel + "\" ;");

    // A bundle of a plug-in without an editor has no ui.ttl.
    const std::string uiPath = bundle + "/ui.ttl";
    std::string ui;
    const bool hasUi = readFile(uiPath, ui);

    return writeFile(dspPath, dsp) && writeFile(manifestPath, manifest) &&
                   (!hasUi || writeFile(uiPath, fixUiExtensionData(ui)))
               ? 0
               : 1;
}
