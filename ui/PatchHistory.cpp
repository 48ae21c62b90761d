// The patch page's life cycle and bookkeeping: construction, the undo history, DEFAULT, CLEAR, the
// navigation buttons and the 50 ms synchronisation with the processor.
#include "ui/PatchView.h"

#include "engine/KX1Processor.h"

namespace kx::ui
{
namespace
{
const char* const patchParamIds[] = {kx::ids::comp,    kx::ids::attack,   kx::ids::release,
                                     kx::ids::lofiamt, kx::ids::scamount, kx::ids::xo1,
                                     kx::ids::xo2,     kx::ids::xo3,      kx::ids::xo4};

constexpr int syncIntervalMs = 50;
} // namespace

PatchView::PatchView(KX1Processor& processor) : processorRef(processor)
{
    setOpaque(true); // the static layer covers the whole page: nothing behind it needs painting

    for (int i = 0; i < numPatchParams; ++i)
    {
        patchParams[i] = processorRef.apvts.getParameter(patchParamIds[i]);
        jassert(patchParams[i] != nullptr);
    }

    defaultButton.onClick = [this] { restoreDefaults(); };
    clearButton.onClick = [this] { clearRoutes(); };
    undoButton.onClick = [this] { undo(); };
    panelButton.onClick = [this] { showPanelClicked(); };
    tricksButton.onClick = [this] { showTricksClicked(); };

    for (auto* button : {&defaultButton, &clearButton, &undoButton, &panelButton, &tricksButton})
        addAndMakeVisible(button);
    undoButton.setEnabled(false);

    // The step indices stay 0 until the first tick after the page is shown.
    routeMaskView = processorRef.routeMask.load();
    orderView = decodeOrder(processorRef.moduleOrder.load());
}

PatchView::~PatchView()
{
    // An editor closed in the middle of a knob or crossover drag must not leave the host's gesture open.
    if (knobDrag.module >= 0)
        patchParams[knobDrag.module]->endChangeGesture();
    else if (crossoverDrag.index >= 0)
        patchParams[numModules + crossoverDrag.index]->endChangeGesture();
}

void PatchView::pushUndo()
{
    UndoEntry entry;
    entry.routeMask = processorRef.routeMask.load();
    entry.order = decodeOrder(processorRef.moduleOrder.load());
    for (int i = 0; i < numModules; ++i)
        entry.moduleNorm[i] = patchParams[i]->getValue();
    for (int split = 0; split < 4; ++split)
        entry.crossoverNorm[split] = patchParams[numModules + split]->getValue();

    undoHistory.push_back(entry);
    if (undoHistory.size() > maxUndoEntries)
        undoHistory.erase(undoHistory.begin());
    undoButton.setEnabled(true);
}

void PatchView::undo()
{
    if (undoHistory.empty())
        return;
    const auto entry = undoHistory.back();
    undoHistory.pop_back();

    replaceRouting(entry.routeMask & routeMaskBits, &entry.order);
    for (int i = 0; i < numModules; ++i)
        setAsCompleteGesture(*patchParams[i], entry.moduleNorm[i]);
    for (int split = 0; split < 4; ++split)
        setAsCompleteGesture(*patchParams[numModules + split], entry.crossoverNorm[split]);

    undoButton.setEnabled(!undoHistory.empty());
    timerCallback();
    repaint();
}

void PatchView::restoreDefaults()
{
    pushUndo();
    const auto defaultOrder = decodeOrder(defaultModuleOrder);
    replaceRouting(defaultRouteMask, &defaultOrder);
    for (auto* parameter : patchParams)
        setAsCompleteGesture(*parameter, parameter->getDefaultValue());
    timerCallback();
}

void PatchView::clearRoutes()
{
    pushUndo();
    replaceRouting(0, nullptr);
    timerCallback();
}

// As a host records a change it must see whole: begin, value, end; nothing when the value stays.
void PatchView::setAsCompleteGesture(juce::RangedAudioParameter& parameter, float normalised)
{
    if (parameter.getValue() == normalised)
        return;
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost(normalised);
    parameter.endChangeGesture();
}

// Routing first, then the order: two separate words, as the audio thread reads them.
void PatchView::replaceRouting(std::uint32_t routeMask, const OrderSlots* order)
{
    const auto orderBefore = processorRef.moduleOrder.load();
    const auto maskBefore = processorRef.routeMask.exchange(routeMask);
    if (order != nullptr)
        processorRef.setOrder(*order);
    tellHostIfRoutingChanged(maskBefore, orderBefore);
}

// Neither word is a host parameter: without this notice a host would not know the session changed
// (nor save it, nor take it into its own undo). A state the host restores is the host's own change
// and goes unannounced.
void PatchView::tellHostIfRoutingChanged(std::uint32_t routeMaskBefore, std::uint32_t moduleOrderBefore)
{
    if (processorRef.routeMask.load() == routeMaskBefore &&
        processorRef.moduleOrder.load() == moduleOrderBefore)
        return;
    processorRef.updateHostDisplay(
        juce::AudioProcessorListener::ChangeDetails{}.withNonParameterStateChanged(true));
}

void PatchView::showPanelClicked()
{
    if (onShowPanel)
        onShowPanel();
}

void PatchView::showTricksClicked()
{
    if (onShowTricks)
        onShowTricks();
}

void PatchView::visibilityChanged()
{
    if (isVisible())
    {
        timerCallback(); // shown in step with the processor, not 50 ms later
        startTimer(syncIntervalMs);
    }
    else
    {
        stopTimer();
    }
}

void PatchView::timerCallback()
{
    bool changed = false;

    const auto mask = processorRef.routeMask.load();
    if (mask != routeMaskView)
    {
        routeMaskView = mask;
        changed = true;
    }

    const auto order = decodeOrder(processorRef.moduleOrder.load());
    if (order != orderView)
    {
        orderView = order;
        changed = true;
    }

    for (int i = 0; i < numPatchParams; ++i)
    {
        const int step = i < numModules
                             ? nearestStepIndex(i)
                             : juce::roundToInt(patchParams[i]->convertFrom0to1(patchParams[i]->getValue()));
        if (step != stepIndex[i])
        {
            stepIndex[i] = step;
            changed = true;
        }
    }

    // The rows print each module's exact value, which can change within one knob step.
    for (int m = 0; m < numModules; ++m)
    {
        const auto* parameter = patchParams[m];
        auto text = moduleValueText(m, parameter->convertFrom0to1(parameter->getValue()));
        if (text != valueTextView[m])
        {
            valueTextView[m] = std::move(text);
            changed = true;
        }
    }

    if (changed)
        repaint();
}

int PatchView::nearestStepIndex(int module) const
{
    const auto* parameter = patchParams[module];
    return nearestStep(module, parameter->convertFrom0to1(parameter->getValue()));
}
} // namespace kx::ui
