// Builds the CLAP view of the processor's parameters and converts values and texts.
#include "ParamTable.h"
#include "ParamId.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kx::clap
{

namespace
{

// The parameter's value in its own units, read without a round trip through the normalised range
// where JUCE keeps the plain value.
double currentPlainValue(const juce::AudioProcessorParameter& parameter)
{
    if (auto* f = dynamic_cast<const juce::AudioParameterFloat*>(&parameter))
        return f->get();
    if (auto* c = dynamic_cast<const juce::AudioParameterChoice*>(&parameter))
        return c->getIndex();
    if (auto* b = dynamic_cast<const juce::AudioParameterBool*>(&parameter))
        return b->get() ? 1.0 : 0.0;
    if (auto* i = dynamic_cast<const juce::AudioParameterInt*>(&parameter))
        return i->get();
    return std::nan("");
}

// A number at the start of the text, read in the C locale whatever the host's locale is.
bool leadingNumber(const juce::String& text, double& number)
{
    const auto utf8 = text.toStdString();
    const char* first = utf8.data();
    const char* last = first + utf8.size();
    if (first != last && *first == '+')
        ++first;
    const auto result = std::from_chars(first, last, number);
    return result.ec == std::errc{} && std::isfinite(number);
}

// The parameter's value in plain units as the roundest number (fewest significant digits, in single
// precision) that stands for the same parameter state: one the range normalises to `normalised`,
// or one the parameter would hold as `held` once set. JUCE keeps a value only in normalised form,
// and the float round trip through a skewed range turns 270 into 269.99997: a host must see the
// 270 it or the definition gave.
double roundestPlain(const juce::NormalisableRange<float>& range, float normalised, float held)
{
    if (held == 0.0f || !std::isfinite(held))
        return static_cast<double>(held);
    const auto magnitude = static_cast<int>(std::floor(std::log10(std::abs(static_cast<double>(held)))));
    for (int digits = 1; digits <= 9; ++digits)
    {
        const auto scale = std::pow(10.0, digits - 1 - magnitude);
        const auto candidate = static_cast<float>(std::round(static_cast<double>(held) * scale) / scale);
        if (candidate < range.start || candidate > range.end)
            continue;
        const auto candidateNormalised = range.convertTo0to1(candidate);
        if (candidateNormalised == normalised || range.convertFrom0to1(candidateNormalised) == held)
            return static_cast<double>(candidate);
    }
    return static_cast<double>(held);
}

} // namespace

bool ParamTable::build(juce::AudioProcessor& processor)
{
    entries.clear();
    byId.clear();

    const auto& parameters = processor.getParameters();
    entries.reserve(static_cast<size_t>(parameters.size()));

    for (auto* parameter : parameters)
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter);
        if (hosted == nullptr || hosted->getParameterID().isEmpty())
        {
            entries.clear();
            return false;
        }

        Entry entry;
        entry.id = paramIdFromString(hosted->getParameterID().toStdString());
        entry.parameter = parameter;
        entry.ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        entry.stepped = parameter->isDiscrete() || parameter->isBoolean();
        if (entry.ranged != nullptr)
        {
            const auto& range = entry.ranged->getNormalisableRange();
            entry.minValue = range.start;
            entry.maxValue = range.end;
        }
        entries.push_back(entry);
        entries.back().defaultValue = toPlain(size() - 1, parameter->getDefaultValue());
    }

    for (size_t i = 0; i < entries.size(); ++i)
        byId.emplace_back(entries[i].id, static_cast<int>(i));
    std::sort(byId.begin(), byId.end());

    const auto collides = std::adjacent_find(byId.begin(), byId.end(),
                                             [](const auto& a, const auto& b) { return a.first == b.first; });
    const auto invalid = !byId.empty() && byId.back().first == CLAP_INVALID_ID;
    if (collides != byId.end() || invalid)
    {
        entries.clear();
        byId.clear();
        return false;
    }
    return true;
}

int ParamTable::indexOf(clap_id id) const noexcept
{
    const auto found = std::lower_bound(byId.begin(), byId.end(), std::make_pair(id, 0),
                                        [](const auto& a, const auto& b) { return a.first < b.first; });
    return found != byId.end() && found->first == id ? found->second : -1;
}

bool ParamTable::isValidValue(uint32_t index, double plain) const noexcept
{
    // Compared in single precision, the parameters' own: a host's 0.1 is the range's 0.1f.
    const auto& entry = entries[index];
    const auto value = static_cast<float>(plain);
    return std::isfinite(plain) && value >= static_cast<float>(entry.minValue) &&
           value <= static_cast<float>(entry.maxValue);
}

double ParamTable::plainValue(uint32_t index) const noexcept
{
    const auto& entry = entries[index];
    const auto normalised = entry.parameter->getValue();
    if (entry.ranged == nullptr)
        return static_cast<double>(normalised);
    const auto direct = currentPlainValue(*entry.parameter);
    return roundestPlain(entry.ranged->getNormalisableRange(), normalised,
                         std::isnan(direct) ? entry.ranged->convertFrom0to1(normalised)
                                            : static_cast<float>(direct));
}

double ParamTable::toPlain(uint32_t index, float normalised) const noexcept
{
    const auto& entry = entries[index];
    return entry.ranged != nullptr ? roundestPlain(entry.ranged->getNormalisableRange(), normalised,
                                                   entry.ranged->convertFrom0to1(normalised))
                                   : static_cast<double>(normalised);
}

float ParamTable::toNormalised(uint32_t index, double plain) const noexcept
{
    const auto& entry = entries[index];
    if (entry.stepped)
        plain = std::round(plain);
    plain = std::clamp(plain, entry.minValue, entry.maxValue);
    return entry.ranged != nullptr ? entry.ranged->convertTo0to1(static_cast<float>(plain))
                                   : static_cast<float>(plain);
}

void ParamTable::fillInfo(uint32_t index, clap_param_info_t& info) const noexcept
{
    const auto& entry = entries[index];
    std::memset(&info, 0, sizeof(info));
    info.id = entry.id;
    info.flags = 0;
    if (entry.parameter->isAutomatable())
        info.flags |= CLAP_PARAM_IS_AUTOMATABLE;
    if (entry.stepped)
        info.flags |= CLAP_PARAM_IS_STEPPED;
    info.cookie = nullptr;
    entry.parameter->getName(CLAP_NAME_SIZE - 1).copyToUTF8(info.name, sizeof(info.name));
    info.min_value = entry.minValue;
    info.max_value = entry.maxValue;
    info.default_value = entry.defaultValue;
}

juce::String ParamTable::textFor(uint32_t index, double plain) const
{
    return entries[index].parameter->getText(toNormalised(index, plain), 0);
}

bool ParamTable::valueForText(uint32_t index, const juce::String& text, double& plain) const
{
    const auto& entry = entries[index];
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return false;

    if (entry.stepped)
    {
        // Only the parameter's own item texts name a step.
        const auto steps = entry.parameter->getNumSteps();
        for (int step = 0; step < steps && steps > 1; ++step)
        {
            const auto normalised = static_cast<float>(step) / static_cast<float>(steps - 1);
            if (entry.parameter->getText(normalised, 0).trim().equalsIgnoreCase(trimmed))
            {
                plain = toPlain(index, normalised);
                return true;
            }
        }
        return false;
    }

    double number = 0.0;
    if (!leadingNumber(trimmed, number) || !isValidValue(index, number))
        return false;
    // A continuous parameter's text is its number: read back as that number (in its roundest form),
    // not as the value a float round trip through the normalised range makes of it.
    const auto normalised = entry.parameter->getValueForText(trimmed);
    const auto continuous = entry.ranged != nullptr && entry.ranged->getNormalisableRange().interval == 0.0f;
    plain = continuous && entry.ranged->convertTo0to1(static_cast<float>(number)) == normalised
                ? roundestPlain(entry.ranged->getNormalisableRange(), normalised, static_cast<float>(number))
                : toPlain(index, normalised);
    return true;
}

} // namespace kx::clap
