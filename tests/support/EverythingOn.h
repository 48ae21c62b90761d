// The "everything on" setting shared by tests and benchmarks: every module routed to every band, LOFI in
// the given flavour and amount, LOUD, analog phase 360°, a low cut, mask, automatic sub and upward.
#pragma once

#include "engine/KX1Processor.h"

namespace kx::testing
{
// Values in the parameters' own units (choices: item index).
inline void switchEverythingOn(KX1Processor& processor, float lofimode, float lofiamt, float upward = 100.0f)
{
    const auto set = [&processor](const char* id, float value)
    {
        auto* parameter = processor.apvts.getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    };
    processor.routeMask.store(kx::routeMaskBits);
    set(kx::ids::lofimode, lofimode);
    set(kx::ids::lofiamt, lofiamt);
    set(kx::ids::loud, 1.0f);
    set(kx::ids::aphase, 1.0f);
    set(kx::ids::ashift, 2.0f);
    set(kx::ids::lowcut, 3.0f);
    set(kx::ids::mask, 1.0f);
    set(kx::ids::autosub, 1.0f);
    set(kx::ids::upward, upward);
}
} // namespace kx::testing
