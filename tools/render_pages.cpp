// Writes a PNG picture of every editor page at display scales 1 and 2:
//   kx1_render_pages <output folder>   ->   <folder>/<page>@1x.png, <folder>/<page>@2x.png
#include "tools/EditorPages.h"

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " <output folder>\n";
        return 2;
    }
    // Created before anything else in main, so it is destroyed last, after the processor, pages
    // and images that depend on JUCE's GUI subsystems.
    juce::ScopedJuceInitialiser_GUI gui;
    // A relative argument is resolved against the working directory, and an absolute one is used
    // as it is; createDirectory also succeeds when the folder already exists.
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    if (!folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    // One processor serves every page, so all pictures show the same parameter state.
    KX1Processor processor;
    for (const auto& entry : kx::tools::editorPages())
    {
        const auto page = kx::tools::makePage(entry, processor);
        for (const int scale : {1, 2})
        {
            auto image = kx::tools::pageImage(*page, static_cast<float>(scale));
            kx::tools::paintPage(*page, image, static_cast<float>(scale));

            const auto file =
                folder.getChildFile(juce::String(entry.name) + "@" + juce::String(scale) + "x.png");
            // JUCE's FileOutputStream appends to an existing file, so deleting first keeps a rerun
            // from leaving old bytes in front of the new PNG.
            file.deleteFile();
            juce::FileOutputStream out(file);
            juce::PNGImageFormat png;
            // The first failure ends the run with status 1, and any files already written stay.
            if (out.failedToOpen() || !png.writeImageToStream(image, out))
            {
                std::cerr << "cannot write " << file.getFullPathName() << "\n";
                return 1;
            }
            std::cout << file.getFullPathName() << "\n";
        }
    }
    return 0;
}
