// The "KX.TCH" page: which module processes which band (cables from a row's output jack to the band
// jacks), the order in which the modules run (rows dragged by their grips), the four crossover splits
// (handles on each band column's axis) and one stepped knob per module, with DEFAULT, CLEAR and UNDO.
//
// Message thread only. The page keeps its own copies of the routing word, the module order and the
// knob steps and the rows' printed values (routeMaskView, orderView, stepIndex, valueTextView); as the
// page shows, and then every 50 ms while it is visible, they are brought in line with the processor,
// with a repaint when one of them changed.
// Every edit of the routing word or the module order tells the host that the plug-in's state changed;
// every parameter the page sets outside a drag is one complete host gesture.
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
    void setAsCompleteGesture(juce::RangedAudioParameter& parameter, float normalised);
    // Tells the host that the routing word or the module order changed, when either differs from the
    // words given (as they were before the edit).
    void tellHostIfRoutingChanged(std::uint32_t routeMaskBefore, std::uint32_t moduleOrderBefore);
    // Stores a routing word and, where given, a module order, and tells the host when either changed.
    void replaceRouting(std::uint32_t routeMask, const OrderSlots* order);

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
    struct RestingRowsKey // what the rows drawn into restingRowsCache depend on
    {
        std::uint32_t routes = 0;
        OrderSlots order{};
        int movingRows = 0; // bit per ModuleId: rows a gesture moves, drawn directly
        bool ringsDimmed = false;
        bool operator==(const RestingRowsKey& o) const
        {
            return routes == o.routes && order == o.order && movingRows == o.movingRows &&
                   ringsDimmed == o.ringsDimmed;
        }
    };
    void renderStaticLayer(float scale);
    RestingRowsKey currentRestingRowsKey() const;
    void renderRestingRows(const RestingRowsKey& key);
    void paintColumns(juce::Graphics& g) const;
    bool isMovingRow(int module) const;
    void paintRowBase(juce::Graphics& g, int module, float centreY) const;
    void paintRowMarks(juce::Graphics& g, int module, float centreY) const;
    float jackRingAlpha(int module) const;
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
    int stepIndex[numPatchParams] = {};     // knob steps, then the splits' choice indices
    juce::String valueTextView[numModules]; // each row's value as printed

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
    // The static layer with every row at rest drawn on it but for its grip, texts and knob pointer
    // (box, knob, jacks, cables, plugs): a repaint blits it and draws only what changes.
    juce::Image restingRowsCache;
    RestingRowsKey restingRowsKey;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatchView)
};
} // namespace kx::ui
