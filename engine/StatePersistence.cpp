// Saving and restoring the processor's state: the parameter tree plus the two routing words.
#include "engine/KX1Processor.h"
#include "engine/StateText.h"

#include <cmath>

namespace
{
const juce::Identifier mask3Attribute{"mask3"};
const juce::Identifier order3Attribute{"order3"};
const juce::Identifier patch2Attribute{"patch2"}; // routing word of older states
const juce::Identifier patchAttribute{"patch"};
const juce::Identifier routesAttribute{"routes"};
const juce::Identifier paramType{"PARAM"};
const juce::Identifier idAttribute{"id"};
const juce::Identifier valueAttribute{"value"};

// The framework's reading of an attribute as a 32-bit integer (0 when the text holds no number).
std::uint32_t attributeWord(const juce::ValueTree& tree, const juce::Identifier& name)
{
    return static_cast<std::uint32_t>(static_cast<int>(tree.getProperty(name)));
}
} // namespace

void KX1Processor::getStateInformation(juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    state.setProperty(mask3Attribute, static_cast<juce::int64>(routeMask.load()), nullptr);
    const auto order = kx::packOrder(kx::decodeOrder(moduleOrder.load()));
    state.setProperty(order3Attribute, static_cast<juce::int64>(order), nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void KX1Processor::setStateInformation(const void* data, int sizeInBytes)
{
    restoreState(data, sizeInBytes);
}

bool KX1Processor::restoreState(const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0)
        return false;
    const auto text = kx::stateTextFromBinary(data, static_cast<size_t>(sizeInBytes));
    if (!text.has_value())
        return false;
    const auto xml = juce::parseXML(*text);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(apvts.state.getType().toString()))
        return false;

    const auto restored = juce::ValueTree::fromXml(*xml);
    if (!restored.isValid())
        return false;
    // The root tag is matched in any case, but the tree keeps the plug-in's own type: later saves write it.
    juce::ValueTree tree(apvts.state.getType());
    tree.copyPropertiesAndChildrenFrom(restored, nullptr);

    std::uint32_t mask = kx::defaultRouteMask;
    if (tree.hasProperty(mask3Attribute))
        mask = attributeWord(tree, mask3Attribute) & kx::routeMaskBits;
    else if (tree.hasProperty(patch2Attribute))
        mask = attributeWord(tree, patch2Attribute) & kx::legacyRouteMaskBits;
    routeMask.exchange(mask);

    if (tree.hasProperty(order3Attribute))
        setOrder(kx::decodeOrder(attributeWord(tree, order3Attribute)));
    else if (tree.hasProperty(patch2Attribute))
        setOrder(kx::decodeOrder(kx::identityModuleOrder));
    else
        setOrder(kx::decodeOrder(kx::defaultModuleOrder));

    for (const auto* name :
         {&patchAttribute, &patch2Attribute, &routesAttribute, &mask3Attribute, &order3Attribute})
        tree.removeProperty(*name, nullptr);

    // A value that is not a finite number ("nan", "inf", or beyond the float range) is dropped: the
    // framework then sets the parameter to its default, as for a child without a value. Every child is
    // checked, not only PARAM ones: the framework finds a parameter's child by its id alone.
    for (auto child : tree)
        if (child.hasProperty(valueAttribute) &&
            !std::isfinite(static_cast<float>(child.getProperty(valueAttribute))))
            child.removeProperty(valueAttribute, nullptr);

    // A parameter without a child in the restored tree keeps its current value. (This framework
    // version would otherwise add an empty child and reset the parameter to its default.)
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            if (!tree.getChildWithProperty(idAttribute, ranged->getParameterID()).isValid())
            {
                juce::ValueTree child(paramType);
                child.setProperty(idAttribute, ranged->getParameterID(), nullptr);
                child.setProperty(valueAttribute, ranged->convertFrom0to1(ranged->getValue()), nullptr);
                tree.appendChild(child, nullptr);
            }

    apvts.replaceState(tree);
    reportParameterValuesToHost();
    return true;
}
