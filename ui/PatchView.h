// The "KX.TCH" page: which module processes which band (cables from a row's output jack to the band
// jacks), the order in which the modules run (rows dragged by their grips), the four crossover splits
// (handles on each band column's axis) and one stepped knob per module, with DEFAULT, CLEAR and UNDO.
//
// Message thread only. The page keeps its own copies of the routing word, the module order and the
// knob steps (routeMaskView, orderView, stepIndex); a 50 ms timer, running only while the page is
// visible, brings them in line with the processor and repaints when one of them changed.
#pragma once

#include "engine/Routing.h"
#include "ui/PatchLayout.h"
#include "ui/RecessButton.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <vector>

class KX1Processor;

namespace kx::ui
{
// One undo step: what the page edits, as the processor and the parameters held it.
struct UndoEntry
{
    std::uint32_t routeMask = 0;
    OrderSlots order{};
    float moduleNorm[numModules] = {}; // comp, attack, release, lofiamt, scamount (0..1)
    float crossoverNorm[4] = {};       // xo1 to xo4 (0..1)
};

// The stroked outlines of one cable: its dark sleeve (also its shadow), its colour and its highlight.
struct CableOutline
{
    juce::Path sleeve;
    juce::Path core;
    juce::Path highlight;
};

// Strokes a cable's path; accuracy is the physical pixel scale it will be drawn at.
CableOutline strokeCable(const juce::Path& path, float accuracy);

// Fills a stroked cable moved by placement: shadow 4 px lower, sleeve, colour, highlight up-left.
void fillCable(juce::Graphics& g, const CableOutline& outline, juce::Colour colour,
               const juce::AffineTransform& placement);

// Strokes one patch cable: a drop shadow, a dark sleeve, the colour and a thin highlight.
void drawCable(juce::Graphics& g, const juce::Path& path, juce::Colour colour);

class PatchView : public juce::Component, public juce::Timer
{
public:
    explicit PatchView(KX1Processor& processor);
    ~PatchView() override;

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    std::function<void()> onShowPanel;  // "KX.1"
    std::function<void()> onShowTricks; // "KX.TRICKS"

private:
    friend struct PatchViewTestAccess;

    static constexpr std::size_t maxUndoEntries = 64;
    static constexpr int numPatchParams = numModules + 4; // five knobs, then xo1 to xo4

    struct HandleHit
    {
        int index = -1;  // split 0..3
        int column = -1; // band column the hit handle is drawn in
    };

    struct JackHit
    {
        bool isOutput = true;
        int module = -1; // -1: no jack
        int band = -1;   // -1: an output jack
    };

    // Undo, DEFAULT, CLEAR, navigation and the knob steps (PatchHistory.cpp).
    void pushUndo();
    void undo();
    void restoreDefaults();
    void clearRoutes();
    void showPanelClicked();
    void showTricksClicked();
    int nearestStepIndex(int module) const;

    // Geometry and hit tests (PatchGestures.cpp).
    float axisX(int column, float hz) const;
    float rowCentreY(int module) const;
    int slotOf(int module) const;
    int knobAt(juce::Point<float> p) const;
    int gripAt(juce::Point<float> p) const;
    HandleHit hitTestCrossoverHandle(juce::Point<float> p) const;
    JackHit hitTestJack(juce::Point<float> p) const;
    void dragCrossover(float x);
    void dragRow(float y);
    void dropCable(juce::Point<float> p);

    // Drawing (PatchDrawing.cpp).
    void renderStaticLayer(float scale);
    void paintColumns(juce::Graphics& g) const;
    void paintRow(juce::Graphics& g, int module) const;
    void paintDraggedCable(juce::Graphics& g) const;

    std::vector<UndoEntry> undoHistory; // oldest first
    KX1Processor& processorRef;
    RecessButton defaultButton{"DEFAULT"};
    RecessButton clearButton{"CLEAR"};
    RecessButton undoButton{"UNDO"};
    RecessButton panelButton{"KX.1"};
    RecessButton tricksButton{"KX.TRICKS"};
    juce::RangedAudioParameter* patchParams[numPatchParams] = {};

    std::uint32_t routeMaskView = 0;
    OrderSlots orderView{0, 1, 2, 3, 4};
    int stepIndex[numPatchParams] = {}; // knob steps, then the splits' choice indices

    struct
    {
        bool active = false;
        bool fromOutput = true;
        int module = -1;
        int band = -1; // band jack of the cable being moved; -1 when dragged from the output jack
    } cableDrag;
    juce::Point<float> mousePos;
    struct
    {
        int module = -1;
        float startY = 0.0f;
        int startStep = 0;
    } knobDrag;
    struct
    {
        int module = -1;
        int startSlot = 0;
        float startY = 0.0f;
    } rowDrag;
    HandleHit crossoverDrag;

    juce::Image backgroundCache; // static layer at backgroundScale physical pixels per page pixel
    float backgroundScale = 0.0f;
    // The resting cable from the output jack to each band jack, stroked at backgroundScale for a row
    // centred at y 0: rows only move vertically, so a cable is drawn by moving its outline.
    CableOutline restingCables[numBands];

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatchView)
};
} // namespace kx::ui
