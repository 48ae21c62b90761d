// The process's transforms, one per size, alive while a convolution holds them.
#include "engine/dsp/SharedFft.h"

#include "engine/SharedBuilds.h"

namespace kx
{
void SharedSplitComplexFft::prepare(int order)
{
    static SharedBuilds<int, SplitComplexFft> transforms;
    fft = transforms.get(order,
                         [order]
                         {
                             SplitComplexFft made;
                             made.prepare(order);
                             return made;
                         });
}
} // namespace kx
