// The params extension of the plug-in object: parameter info, values, texts and flush.
#include "Plugin.h"

namespace kx::clap
{

uint32_t Plugin::paramCount() const noexcept
{
    return params.size();
}

bool Plugin::paramInfo(uint32_t index, clap_param_info_t* info) const noexcept
{
    // operator[] does no bounds check, so an index at or past the table's size is refused here
    // before fillInfo reads it.
    if (info == nullptr || index >= params.size())
        return false;
    params.fillInfo(index, *info);
    return true;
}

bool Plugin::paramValue(clap_id id, double* value) const noexcept
{
    const auto index = params.indexOf(id);
    // indexOf gives -1 for an unknown id; it is checked before the cast to uint32_t, where -1
    // would turn into a huge index.
    if (value == nullptr || index < 0)
        return false;
    *value = params.plainValue(static_cast<uint32_t>(index));
    return true;
}

bool Plugin::paramValueToText(clap_id id, double value, char* display, uint32_t size) const
{
    const auto index = params.indexOf(id);
    // A value outside what isValidValue accepts gets no text, and a zero-size buffer has no room
    // even for the terminator.
    if (display == nullptr || size == 0 || index < 0 ||
        !params.isValidValue(static_cast<uint32_t>(index), value))
        return false;
    params.textFor(static_cast<uint32_t>(index), value).copyToUTF8(display, size);
    return true;
}

bool Plugin::paramTextToValue(clap_id id, const char* display, double* value) const
{
    const auto index = params.indexOf(id);
    if (display == nullptr || value == nullptr || index < 0)
        return false;
    // Parsed into a local so that *value is left untouched when valueForText fails.
    double plain = 0.0;
    if (!params.valueForText(static_cast<uint32_t>(index), juce::String::fromUTF8(display), plain))
        return false;
    *value = plain;
    return true;
}

void Plugin::paramFlush(const clap_input_events_t* in, const clap_output_events_t* out) noexcept
{
    // The processor is null when init failed, so nothing is applied or sent.
    if (processor == nullptr)
        return;
    if (in != nullptr && in->size != nullptr && in->get != nullptr)
    {
        const auto count = in->size(in);
        for (uint32_t i = 0; i < count; ++i)
            applyEvent(in->get(in, i));
    }
    // Changes queued from the editor go out even when the host passed no usable input list.
    sendHostEvents(out);
}

} // namespace kx::clap
