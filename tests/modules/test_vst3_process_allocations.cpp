// The VST3 module driven as a host drives it, through the SDK's interfaces alone: once set up and active,
// its process calls allocate nothing on the audio thread, the format wrapper's own work included, with
// parameter changes arriving (an oversampling switch among them) and without. The executable puts its
// own malloc family in front of the C library's (tests/support/AllocationCounter.h), which the module's
// calls bind to as well.
#include "tests/support/AllocationCounter.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Steinberg;
using kx::testing::AllocationCounter;

namespace
{
// One point per parameter and block: the host's changes of a block, in storage made up front.
class PointQueue : public Vst::IParamValueQueue
{
  public:
    Vst::ParamID id = 0;
    Vst::ParamValue value = 0.0;

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return 1; }
    tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, Vst::ParamValue& v) override
    {
        if (index != 0)
            return kResultFalse;
        sampleOffset = 0;
        v = value;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32, Vst::ParamValue, int32&) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

class Changes : public Vst::IParameterChanges
{
  public:
    std::vector<PointQueue> queues;

    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues.size()); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? &queues[static_cast<size_t>(index)] : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID&, int32&) override
    {
        return nullptr;
    }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// The bytes a component writes as its state.
class WrittenState : public IBStream
{
  public:
    std::string bytes;

    tresult PLUGIN_API read(void*, int32, int32* numBytesRead) override
    {
        if (numBytesRead != nullptr)
            *numBytesRead = 0;
        return kResultFalse;
    }
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        bytes.append(static_cast<const char*>(buffer), static_cast<size_t>(numBytes));
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64, int32, int64*) override { return kResultFalse; }
    tresult PLUGIN_API tell(int64* pos) override
    {
        *pos = static_cast<int64>(bytes.size());
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

std::string titleOf(const Vst::ParameterInfo& info)
{
    std::string title;
    for (const auto c : info.title)
    {
        if (c == 0)
            break;
        title += static_cast<char>(c);
    }
    return title;
}

// The module loaded and one instance of its audio effect, its component and controller set up for stereo
// in, stereo sidechain and stereo out at 48 kHz in blocks of up to 512 samples.
struct Vst3Instance
{
    void* library = nullptr;
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IEditController* controller = nullptr;

    Vst3Instance()
    {
        library = dlopen(KX1_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        if (auto* moduleEntry = reinterpret_cast<bool (*)(void*)>(dlsym(library, "ModuleEntry")))
            moduleEntry(library);
        auto* getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(library, "GetPluginFactory"));
        IPluginFactory* factory = getFactory != nullptr ? getFactory() : nullptr;
        if (factory == nullptr)
            return;
        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info{};
            if (factory->getClassInfo(i, &info) != kResultOk ||
                std::strcmp(info.category, kVstAudioEffectClass) != 0)
                continue;
            factory->createInstance(info.cid, Vst::IComponent::iid, reinterpret_cast<void**>(&component));
            break;
        }
        if (component == nullptr || component->initialize(nullptr) != kResultOk)
            return;
        component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
        TUID controllerId;
        if (component->getControllerClassId(controllerId) == kResultOk &&
            factory->createInstance(controllerId, Vst::IEditController::iid,
                                    reinterpret_cast<void**>(&controller)) == kResultOk)
            controller->initialize(nullptr);
        factory->release();
        connectWithController();
        if (processor == nullptr)
            return;

        std::array<Vst::SpeakerArrangement, 2> inputs{Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo};
        Vst::SpeakerArrangement output = Vst::SpeakerArr::kStereo;
        processor->setBusArrangements(inputs.data(), 2, &output, 1);
        component->activateBus(Vst::kAudio, Vst::kInput, 1, true);
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, 512, 48000.0};
        processor->setupProcessing(setup);
        component->setActive(true);
        processor->setProcessing(true);
    }

    // Component and controller meet as a host connects them, each through the other's connection point.
    void connectWithController()
    {
        if (controller == nullptr)
            return;
        Vst::IConnectionPoint *fromComponent = nullptr, *fromController = nullptr;
        component->queryInterface(Vst::IConnectionPoint::iid, reinterpret_cast<void**>(&fromComponent));
        controller->queryInterface(Vst::IConnectionPoint::iid, reinterpret_cast<void**>(&fromController));
        if (fromComponent != nullptr && fromController != nullptr)
        {
            fromComponent->connect(fromController);
            fromController->connect(fromComponent);
        }
        for (auto* point : {fromComponent, fromController})
            if (point != nullptr)
                point->release();
    }

    ~Vst3Instance()
    {
        if (processor != nullptr)
        {
            processor->setProcessing(false);
            component->setActive(false);
            processor->release();
        }
        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
        // The library stays loaded: JUCE's modules keep threads and singletons until the process ends.
        if (library != nullptr)
            if (auto* moduleExit = reinterpret_cast<bool (*)()>(dlsym(library, "ModuleExit")))
                moduleExit();
    }

    // The controller's id of the parameter titled `title`, or -1.
    int64_t parameterId(const std::string& title) const
    {
        for (int32 i = 0; controller != nullptr && i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info{};
            if (controller->getParameterInfo(i, info) == kResultOk && titleOf(info) == title)
                return info.id;
        }
        return -1;
    }
};

// Stereo buses with music-like content, 512 samples.
struct Buses
{
    static constexpr int samples = 512;
    std::array<std::vector<float>, 6> channels;
    std::array<float*, 6> pointers{};
    std::array<Vst::AudioBusBuffers, 2> inputs{};
    Vst::AudioBusBuffers output{};

    Buses()
    {
        for (size_t c = 0; c < channels.size(); ++c)
        {
            channels[c].resize(samples);
            pointers[c] = channels[c].data();
        }
        for (size_t b = 0; b < 2; ++b)
        {
            inputs[b].numChannels = 2;
            inputs[b].channelBuffers32 = pointers.data() + 2 * b;
        }
        output.numChannels = 2;
        output.channelBuffers32 = pointers.data() + 4;
    }

    void fill(int block)
    {
        for (size_t c = 0; c < 4; ++c)
            for (int i = 0; i < samples; ++i)
            {
                const int n = block * samples + i;
                channels[c][static_cast<size_t>(i)] =
                    0.3f * static_cast<float>((n * (7 + static_cast<int>(c)) % 200) - 100) / 100.0f;
            }
    }
};
} // namespace

TEST(Vst3ModuleAudioThread, ProcessAllocatesNothingOnceActive)
{
    // Creating the instance allocates inside the module: the counter sees the module's calls.
    std::unique_ptr<Vst3Instance> created;
    int creating = 0;
    {
        const AllocationCounter counter;
        created = std::make_unique<Vst3Instance>();
        creating = counter.count();
    }
    auto& instance = *created;
    ASSERT_NE(instance.library, nullptr) << dlerror();
    ASSERT_NE(instance.processor, nullptr) << "no audio processor";
    ASSERT_NE(instance.controller, nullptr) << "no edit controller";
    EXPECT_GT(creating, 0) << "the module's allocations are not counted";
    const auto oversample = instance.parameterId("Oversample");
    const auto mix = instance.parameterId("Mix");
    ASSERT_GE(oversample, 0);
    ASSERT_GE(mix, 0);

    Buses buses;
    Changes changes;
    changes.queues.resize(2);
    changes.queues[0].id = static_cast<Vst::ParamID>(mix);
    changes.queues[1].id = static_cast<Vst::ParamID>(oversample);

    Vst::ProcessData data{};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = Buses::samples;
    data.numInputs = 2;
    data.numOutputs = 1;
    data.inputs = buses.inputs.data();
    data.outputs = &buses.output;

    // A first block with nothing changing, then the blocks counted: plain ones, and ones carrying changes
    // of the mix and of the oversampling choice (through 2X, 4X and 16X).
    buses.fill(0);
    ASSERT_EQ(instance.processor->process(data), kResultOk);
    int counted = 0;
    {
        const AllocationCounter counter;
        for (int block = 1; block <= 48; ++block)
        {
            buses.fill(block);
            const bool changing = block % 4 == 0;
            data.inputParameterChanges = changing ? &changes : nullptr;
            changes.queues[0].value = 0.25 + 0.5 * ((block / 4) % 2);
            changes.queues[1].value = 0.5 * ((block / 4) % 3);
            instance.processor->process(data);
        }
        counted = counter.count();
    }
    EXPECT_EQ(counted, 0) << "allocations on the audio thread";

    // The changes reach the plug-in's parameters: its saved state holds the last choice.
    changes.queues[1].value = 1.0;
    data.inputParameterChanges = &changes;
    instance.processor->process(data);
    WrittenState state;
    ASSERT_EQ(instance.component->getState(&state), kResultOk);
    EXPECT_NE(state.bytes.find("id=\"oversample\" value=\"2"), std::string::npos) << "16X not in the state";
}
