// Writes the main page's offscreen rendering as a binary PPM to standard output, for host tests that
// have no JUCE of their own (the CLAP host tests). Arguments: width and height in pixels.
#include "tests/support/MainPageImage.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    if (width <= 0 || height <= 0)
        return 2;

    std::string ppm;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        ppm = kxtest::toPpm(kxtest::renderMainPage(width, height));
    }
    return std::fwrite(ppm.data(), 1, ppm.size(), stdout) == ppm.size() ? 0 : 1;
}
