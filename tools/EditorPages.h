// The editor's pages as the picture tool and the paint benchmark build them: each page on its own, at
// the window's size, bound to a processor, and painted into an image at a display scale.
#pragma once

#include "engine/KX1Processor.h"
#include "ui/PanelView.h"
#include "ui/PatchView.h"
#include "ui/SettingsView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace kx::tools
{
struct EditorPage
{
    const char* name; // file-name stem of its pictures
    std::unique_ptr<juce::Component> (*make)(KX1Processor&);
};

// Every page, in the order the editor stacks them. A new page adds one line here.
inline const std::vector<EditorPage>& editorPages()
{
    static const std::vector<EditorPage> pages{
        {"panel",
         [](KX1Processor& p) -> std::unique_ptr<juce::Component>
         { return std::make_unique<ui::PanelView>(p.apvts); }},
        {"settings",
         [](KX1Processor& p) -> std::unique_ptr<juce::Component>
         { return std::make_unique<ui::SettingsView>(p.apvts); }},
        {"patch",
         [](KX1Processor& p) -> std::unique_ptr<juce::Component>
         {
             auto page = std::make_unique<ui::PatchView>(p);
             page->setVisible(true); // as the editor shows it: in step with the processor
             return page;
         }},
    };
    return pages;
}

constexpr int windowWidth = 760;
constexpr int windowHeight = 420;

inline std::unique_ptr<juce::Component> makePage(const EditorPage& page, KX1Processor& processor)
{
    auto component = page.make(processor);
    component->setBounds(0, 0, windowWidth, windowHeight);
    return component;
}

// Paints the page and its children into `image` as a display with `scale` physical pixels per pixel
// would show them (the graphics context reports that scale to the page).
inline void paintPage(juce::Component& page, juce::Image& image, float scale)
{
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(scale));
    page.paintEntireComponent(g, false);
}

inline juce::Image pageImage(const juce::Component& page, float scale)
{
    return juce::Image(juce::Image::ARGB, juce::roundToInt(static_cast<float>(page.getWidth()) * scale),
                       juce::roundToInt(static_cast<float>(page.getHeight()) * scale), true);
}
} // namespace kx::tools
