// Telling the host every parameter's value where the format's wrapper reports only changes.
#include "engine/KX1Processor.h"

void KX1Processor::reportParameterValuesToHost()
{
    // JUCE's LV2 wrapper sends a host a parameter's value (patch:Set) only after the parameter reports
    // a change, and restoring a state reports only the values that differ from the current ones. LV2
    // hosts show the values they were told, so after an instantiation or a restore they would show
    // nothing, or a mixture. Reporting every value to the processor's listeners (the wrapper among
    // them) has the next run() send all of them; the parameters and their own listeners are untouched.
    if (wrapperType != wrapperType_LV2)
        return;
    for (auto* parameter : getParameters())
        sendParamChangeMessageToListeners(parameter->getParameterIndex(), parameter->getValue());
}
