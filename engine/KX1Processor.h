// The plug-in's audio processor: buses, parameters, routing words, stored state, and all the engine's state.
//
// Threads: a host thread constructs, destroys and prepares the processor (the message thread in VST3
// hosts; LV2 and CLAP hosts use threads of their own while JUCE's message thread runs the timers); the
// host's audio thread runs processBlock (and prepareOversampling when the oversampling choice changes);
// the state calls come on a thread of the host's choosing. The destructor stops the timers first, on
// the message thread (TimerShutdown.h). The audio thread shares only atomics with
// the others: the parameter values (read through the cached pointers), routeMask and moduleOrder, and
// the latency it posts to latencyReporter. Everything from sampleRate down belongs to preparation and
// then to the audio thread.
#pragma once

#include "engine/BandAnalysis.h"
#include "engine/BandDynamics.h"
#include "engine/dsp/Biquad.h"
#include "engine/ChunkSettings.h"
#include "engine/dsp/ConvolutionKernel.h"
#include "engine/dsp/CrossoverLanes.h"
#include "engine/dsp/Oversampler.h"
#include "engine/LatencyReporter.h"
#include "engine/LofiModule.h"
#include "engine/LofiResponses.h"
#include "engine/LofiState.h"
#include "engine/OutputStage.h"
#include "engine/ParameterIds.h"
#include "engine/OversamplingFactors.h"
#include "engine/Routing.h"
#include "engine/dsp/Svf.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace kx
{
// Name the host shows.
constexpr const char* pluginName = "KX.1";
} // namespace kx

class KX1Processor : public juce::AudioProcessor
{
  public:
    KX1Processor();
    ~KX1Processor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // Whether the last preparation succeeded (false before the first one): an unprepared processor passes
    // audio through untouched.
    bool isPrepared() const noexcept { return osIndex >= 0; }

    // setStateInformation with an answer: false, with nothing changed, when the data is not a state of this
    // plug-in (too short, another magic number or root tag, text that is not UTF-8 or does not parse).
    bool restoreState(const void* data, int sizeInBytes);

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Split frequency in Hz between band `split` and the one above (0 = SUB/LOW ... 3 = HIGH/AIR).
    // Reads only the four crossover choices' atomics: safe on any thread.
    float crossoverFrequency(int split) const noexcept;

    // Stores a module order with one atomic exchange; an invalid order stores the identity order.
    void setOrder(const kx::OrderSlots& slots) noexcept;

    // Switches the engine to the oversampling choice (0, 1, 2) with every state cleared: rate, fixed
    // designs, buffer lengths and the convolution kernels, all made by prepareToPlay for every choice.
    // Allocates nothing, takes no lock and reports nothing: the caller reports the choice's latency.
    void prepareOversampling(int index) noexcept;

    // Latency in host samples at the current oversampling choice. The oversamplers' designs fix it at
    // construction, so it is known before any preparation too. Any thread.
    int latencyOfCurrentChoice() const noexcept;

    // Puts the mix, input, output and makeup smoothers at the current parameter values, no ramp pending.
    void snapGainSmoothers() noexcept;

    //==================================================================================================
    // Members, in construction order.

    juce::AudioProcessorValueTreeState apvts;

    std::atomic<float>* compParam = nullptr;
    std::atomic<float>* inputParam = nullptr;
    std::atomic<float>* outputParam = nullptr;
    std::atomic<float>* attackParam = nullptr;
    std::atomic<float>* releaseParam = nullptr;
    std::atomic<float>* scamountParam = nullptr;
    std::atomic<float>* scfreqParam = nullptr;
    std::atomic<float>* dynamicParam = nullptr;
    std::atomic<float>* xo1Param = nullptr;
    std::atomic<float>* xo2Param = nullptr;
    std::atomic<float>* xo3Param = nullptr;
    std::atomic<float>* xo4Param = nullptr;
    std::atomic<float>* lofimodeParam = nullptr;
    std::atomic<float>* lofiamtParam = nullptr;
    std::atomic<float>* aphaseParam = nullptr;
    std::atomic<float>* afreqParam = nullptr;
    std::atomic<float>* ashiftParam = nullptr;
    std::atomic<float>* lowcutParam = nullptr;
    std::atomic<float>* ditherParam = nullptr;
    std::atomic<float>* autogainParam = nullptr;
    std::atomic<float>* mixParam = nullptr;
    std::atomic<float>* stereoParam = nullptr;
    std::atomic<float>* oversampleParam = nullptr;
    std::atomic<float>* kneeParam = nullptr;
    std::atomic<float>* upwardParam = nullptr;
    std::atomic<float>* autosubParam = nullptr;
    std::atomic<float>* loudParam = nullptr;
    std::atomic<float>* maskParam = nullptr;

    // Routing matrix (bit 5 x module + band) and packed module order; not host parameters.
    std::atomic<std::uint32_t> routeMask{kx::defaultRouteMask};
    std::atomic<std::uint32_t> moduleOrder{kx::defaultModuleOrder};

    double sampleRate = 44100.0; // host rate, Hz
    double osRate = 88200.0;     // oversampled rate, Hz
    int blockSize = 512;         // largest host block
    int osIndex = -1;            // oversampling choice prepared for; -1 = none yet

    std::array<std::unique_ptr<kx::Oversampler>, kx::oversamplingChoices> mainOversamplers;
    std::array<std::unique_ptr<kx::Oversampler>, kx::oversamplingChoices> sideOversamplers;
    // True while the sidechain oversamplers have seen nothing but silence since their reset: their output
    // is then exactly silence and need not be computed.
    bool sidechainOversamplerSilent = true;
    juce::AudioBuffer<float> sidechainBuffer;

    std::array<kx::SvfCoeffs, kx::crossoverSplits> crossoverCoeffs{};
    std::array<float, kx::crossoverSplits> crossoverHz{}; // unclamped split frequencies, Hz
    kx::CrossoverStates crossoverState{};
    int crossoverPiecePosition = 0; // samples since the crossover's states were last rebased
    std::array<kx::WideSvfState, 2> sidechainFilterState{};
    kx::SvfCoeffs sidechainFilterCoeffs{};
    float sidechainFilterHz = -1.0f;
    std::array<std::array<kx::BandDynamics, 2>, kx::numBands> bandDynamics{}; // [band][channel]
    double sidechainPower = 0.0;
    std::array<kx::BandAnalysis, kx::numBands> bandAnalysis{};
    std::array<kx::EqSection, 2> presenceEq{};
    std::array<kx::EqSection, 2> lowShelfEq{};
    std::array<kx::WideSvfState, 2> loudSubState{};
    kx::SvfCoeffs loudSubCoeffs{};
    std::array<std::array<kx::LofiState, 2>, kx::numBands> lofiState{}; // [band][channel]

    // The two LOFI convolutions, sized for the kernels of every oversampling choice.
    kx::PartitionedConvolution samplerConvolution;
    kx::PartitionedConvolution tapeConvolution;

    std::array<kx::SvfState, 2> lofiFilterState{};
    // The bands LOFI ran on in the previous chunk, and the flavour the wet sum last ran in. LOFI coming back
    // to a band starts that band's state afresh; a wet sum coming back starts its low-pass and convolution
    // from silence, and a flavour switched to its convolution: nothing plays what it held before.
    kx::LofiBandFlags lofiBandsRan{};
    kx::LofiMode lofiWetSumMode = kx::LofiMode::off;
    juce::AudioBuffer<float> bandBuffer;       // kx::bandChannels: 2 x band + channel
    juce::AudioBuffer<float> dryBuffer;        // 2 channels
    juce::AudioBuffer<float> lofiSumBuffer;    // 2 channels
    juce::AudioBuffer<float> lofiWetBuffer;    // kx::bandChannels
    juce::AudioBuffer<float> lofiGainBuffer;   // kx::bandChannels
    static constexpr int detectorChannels = 3; // power, gain, makeup
    juce::AudioBuffer<float> detectorBuffer;
    // The convolution kernels of the impulse responses (SAMPLER and TAPE per oversampling choice), shared
    // read-only with the other instances prepared at the same rate.
    std::shared_ptr<const kx::LofiKernels> lofiKernels;
    double impulseRate = 0.0; // host rate the impulse responses were built for; 0 = none
    std::array<int, kx::oversamplingChoices> oversamplingLatencies{}; // host samples, per oversampling choice
    kx::SvfCoeffs lofiFilterCoeffs{};
    float lofiFilterHz = -1.0f;
    std::optional<kx::LofiMode> lofiFilterMode; // empty: nothing designed since the preparation
    juce::Random noiseRandom;

    struct DcBlockerState
    {
        double x1[2] = {0.0, 0.0};
        double y1[2] = {0.0, 0.0};
    };
    DcBlockerState dcBlocker;

    std::array<std::array<kx::AllpassSection, 2>, 2> phaseSections{}; // [channel][section A, B]

    struct LowCutState
    {
        double x1 = 0.0;
        double y1 = 0.0;
    };
    std::array<LowCutState, 2> lowCutState{};

    float phaseHz = -1.0f;
    std::optional<kx::PhaseShift> phaseShift; // empty: nothing designed yet
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixSmoother;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> inputGainSmoother;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outputGainSmoother;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> makeupSmoother;
    juce::Random ditherRandom;

    // Carries a latency chosen on the audio thread to the host, and the preparation's latency.
    kx::LatencyReporter latencyReporter{*this};

  private:
    // Set by prepareToPlay, cleared by the first block after it: a state restored (or a parameter set)
    // between the preparation and the first block takes effect at once, without a ramp from the
    // values the preparation saw. Not touched while a block runs: hosts never prepare during one.
    bool firstBlockAfterPreparation = false;

    // prepareToPlay's work once the rate and block size are known to be usable; may throw when memory runs
    // out, leaving the engine half prepared (prepareToPlay then marks it unprepared).
    void prepareEngine(double newSampleRate, int maximumExpectedSamplesPerBlock);

    // Tells the host every parameter's current value where the format's wrapper would otherwise tell
    // it only of changes (LV2: hosts show nothing until told). Message thread or the host's state thread.
    void reportParameterValuesToHost();

    //==================================================================================================
    // Block driver stages: sidechain detector and crossover (pass 1). Audio thread only.

    // Redesigns a crossover split whose frequency moved by more than 0.5 Hz; states keep running.
    void refreshCrossover() noexcept;
    // Redesigns the sidechain band-pass when scfreq moved by more than 0.05 Hz.
    void refreshSidechainFilter() noexcept;
    // Input gain, makeup ramp, sidechain detector, mid/side encoding and the five-band crossover over
    // the upsampled chunk; fills bandBuffer, dryBuffer and detectorBuffer. Returns whether the
    // external sidechain keyed the detector in this chunk. A sideBlock without channels is silence.
    bool runPassOne(const juce::dsp::AudioBlock<float>& mainBlock,
                    const juce::dsp::AudioBlock<float>& sideBlock,
                    const kx::ChunkSettings& settings) noexcept;

    //==================================================================================================
    // Block driver stages: band module chain. Audio thread only.

    // COMP, ATTACK, RELEASE and SIDECHAIN over the bands in `bands` (bit b for band b), all with COMP
    // routed; gains bandBuffer in place (and sets lofiGainBuffer of a band on which LOFI ran before COMP).
    void runBandChains(unsigned bands, int numSamples, const kx::ChunkSettings& settings,
                       const kx::ChunkFlags& flags) noexcept;
    // A band without COMP: its followers go back to their initial values.
    void resetBandDynamics(int band) noexcept;

    //==================================================================================================
    // Block driver stages: the LOFI module, the automatic band gains, the output stage and the dither
    // (LofiModule.cpp, AutomaticGains.cpp, OutputStage.cpp, Dither.cpp). Audio thread only.

    // Per-chunk setup: the LOFI values, and the wet-sum low-pass redesigned when it moved.
    kx::LofiChunkSettings setUpLofiChunk() noexcept;
    // LOFI band step on the bands in `bands` (bit b for band b; only when LOFI is active), in band order:
    // splits each into the remainder left in bandBuffer and the wet part in lofiWetBuffer, sets
    // lofiGainBuffer to 1 and marks the band.
    void lofiBandStep(unsigned bands, const kx::LofiChunkSettings& lofi, int numSamples,
                      kx::LofiBandFlags& lofiBandActive) noexcept;
    // Automatic sub, masking and upward compression on bandBuffer and the LOFI bands' lofiGainBuffer.
    void automaticBandGains(const kx::LofiBandFlags& lofiBandActive, int numSamples) noexcept;
    // The wet parts times their gains, summed into lofiSumBuffer, low-passed and convolved there.
    void lofiWetSum(const kx::LofiChunkSettings& lofi, const kx::LofiBandFlags& lofiBandActive,
                    int numSamples) noexcept;
    // Per-chunk setup: analog-phase design, low cut, DC blocker, mix and output gain targets.
    kx::OutputChunkSettings setUpOutputChunk() noexcept;
    // Pass 2: bands plus wet sum, mixed with the dry sum and finished, written into the main block.
    void outputStep(juce::dsp::AudioBlock<float>& mainBlock, const kx::OutputChunkSettings& output,
                    kx::StereoMode stereoMode, const kx::LofiBandFlags& lofiBandActive) noexcept;
    // After the last chunk: dither of the host block's main channels to 12 or 16 bits (none at 24).
    void ditherBlock(juce::AudioBuffer<float>& mainView, int mainChannels) noexcept;

    //==================================================================================================
    // NaN and ±Inf (NonFiniteRecovery.cpp). Audio thread only.

    // Sets every NaN and ±Inf among the chunk's main samples and the first numSamples of sidechainBuffer to
    // 0.
    void cleanIncomingSamples(const juce::dsp::AudioBlock<float>& mainChunk, int numSamples) noexcept;
    // After the chunk is downsampled: sets non-finite output samples to 0 and puts every filter, follower and
    // smoother state that holds a NaN or ±Inf back to its initial value (the oversamplers and convolutions
    // too).
    void recoverFromNonFiniteValues(const juce::dsp::AudioBlock<float>& mainChunk) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KX1Processor)
};
