// Sample-and-hold and envelope state of the LOFI module, per band and channel.
#pragma once

namespace kx
{
struct LofiState
{
    float holdPhase = 0.0f;      // phase accumulator of the sample-and-hold, in [0, 1)
    float heldSample = 0.0f;     // the quantised value the hold last took
    float envelope = 0.0f;       // amplitude envelope of the band input (linear)
    float envelopeOffset = 0.0f; // what the envelope holds beyond the float above
};
} // namespace kx
