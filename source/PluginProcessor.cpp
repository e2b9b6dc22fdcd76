#include "PluginProcessor.h"

#include "PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace brivet
{
namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

void addPercent (Layout& layout, const char* id, const char* name, float defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                             juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f, 1.0f),
                                                             defaultValue, juce::AudioParameterFloatAttributes().withLabel ("%")));
}

void addFloat (Layout& layout, const char* id, const char* name, juce::NormalisableRange<float> range,
               float defaultValue, const char* label)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range, defaultValue,
                                                             juce::AudioParameterFloatAttributes().withLabel (label)));
}

void addBool (Layout& layout, const char* id, const char* name, bool defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultValue));
}

void addSource (Layout& layout, const char* enableId, const char* amountId, const juce::String& sourceName)
{
    addBool (layout, enableId, (sourceName + " Enable").toRawUTF8(), true);
    addPercent (layout, amountId, (sourceName + " Amount").toRawUTF8(), 100.0f);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    Layout layout;
    addBool (layout, ParameterIDs::bypass, "Bypass", false);
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { ParameterIDs::engineMode, 1 }, "Engine",
        juce::StringArray { "Off", "Blind", "Reference", "Reference + Blind" }, 1));
    addPercent (layout, ParameterIDs::strength, "Strength", 65.0f);
    addPercent (layout, ParameterIDs::mix, "Mix", 100.0f);
    addFloat (layout, ParameterIDs::outputTrim, "Output Trim", { -24.0f, 24.0f, 0.01f, 1.0f }, 0.0f, "dB");
    addBool (layout, ParameterIDs::delta, "Delta (listen to removed)", false);
    addPercent (layout, ParameterIDs::blindAmount, "Blind Amount", 100.0f);
    addFloat (layout, ParameterIDs::blindProtectHz, "Cymbal Protect", { 1000.0f, 12000.0f, 1.0f, 0.35f }, 5000.0f, "Hz");
    addPercent (layout, ParameterIDs::blindSensitivity, "Blind Sensitivity", 50.0f);
    addFloat (layout, ParameterIDs::blindRelease, "Blind Release", { 20.0f, 500.0f, 1.0f, 0.5f }, 120.0f, "ms");
    addPercent (layout, ParameterIDs::refAmount, "Reference Amount", 100.0f);
    addFloat (layout, ParameterIDs::refImpulseMs, "Bleed Path Length", { 10.0f, 80.0f, 1.0f, 1.0f }, 40.0f, "ms");
    addFloat (layout, ParameterIDs::refFloorDb, "Subtraction Floor", { -60.0f, 0.0f, 0.1f, 1.0f }, -18.0f, "dB");
    addPercent (layout, ParameterIDs::refCleanup, "Residual Cleanup", 0.0f);
    addSource (layout, ParameterIDs::kickEnable, ParameterIDs::kickAmount, "Kick");
    addSource (layout, ParameterIDs::snareEnable, ParameterIDs::snareAmount, "Snare");
    addSource (layout, ParameterIDs::tomsEnable, ParameterIDs::tomsAmount, "Toms");
    // Last, so that automation of the others keeps its indices. New instances take the model that
    // measures best on real recordings; a state saved before it existed loads the adaptive one.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { ParameterIDs::refModel, 1 }, "Reference Model",
                                                              juce::StringArray { "Adaptive", "Spectral" },
                                                              static_cast<int> (ReferenceModel::Spectral)));
    return layout;
}

const std::vector<FactoryPreset>& factoryPresets()
{
    namespace id = ParameterIDs;
    constexpr auto blind = static_cast<float> (EngineMode::Blind);
    constexpr auto reference = static_cast<float> (EngineMode::Reference);
    constexpr auto both = static_cast<float> (EngineMode::ReferencePlusBlind);

    static const std::vector<FactoryPreset> presets {
        { "Init", {} },
        { "Reference - Kick + Snare",
          { { id::engineMode, reference }, { id::strength, 100 }, { id::refImpulseMs, 45 }, { id::refFloorDb, -20 },
            { id::refCleanup, 0 }, { id::tomsEnable, 0 } } },
        { "Reference - Full Kit",
          { { id::engineMode, reference }, { id::strength, 100 }, { id::refImpulseMs, 50 }, { id::refFloorDb, -20 },
            { id::refCleanup, 15 } } },
        { "Reference - Aggressive",
          { { id::engineMode, reference }, { id::strength, 100 }, { id::refImpulseMs, 55 }, { id::refFloorDb, -30 },
            { id::refCleanup, 35 } } },
        { "Blind - Gentle",
          { { id::engineMode, blind }, { id::strength, 70 }, { id::blindAmount, 60 }, { id::blindSensitivity, 45 },
            { id::blindProtectHz, 6000 }, { id::blindRelease, 150 } } },
        { "Blind - Strong",
          { { id::engineMode, blind }, { id::strength, 100 }, { id::blindAmount, 100 }, { id::blindSensitivity, 65 },
            { id::blindProtectHz, 4500 }, { id::blindRelease, 100 } } },
        { "De-bleed + Polish (Both)",
          { { id::engineMode, both }, { id::strength, 100 }, { id::refImpulseMs, 48 }, { id::refFloorDb, -22 },
            { id::refCleanup, 20 }, { id::blindAmount, 45 }, { id::blindSensitivity, 40 }, { id::blindProtectHz, 6500 },
            { id::blindRelease, 140 } } },
    };
    return presets;
}

std::optional<int> findFactoryPreset (const juce::String& name)
{
    const auto& presets = factoryPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        if (name.equalsIgnoreCase (presets[i].name))
            return static_cast<int> (i);
    return std::nullopt;
}

EngineMode engineModeFromValue (float value) noexcept
{
    constexpr int last = static_cast<int> (EngineMode::ReferencePlusBlind);
    return static_cast<EngineMode> (std::clamp (static_cast<int> (value), 0, last));
}

ReferenceModel referenceModelFromValue (float value) noexcept
{
    return value >= 0.5f ? ReferenceModel::Spectral : ReferenceModel::Adaptive;
}

juce::AudioProcessor::BusesLayout busesLayout (int mainChannels, std::array<int, numSources> sidechainChannels)
{
    const auto channelSet = [] (int channels)
    {
        return channels == 0 ? juce::AudioChannelSet::disabled()
             : channels == 1 ? juce::AudioChannelSet::mono()
                             : juce::AudioChannelSet::stereo();
    };

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet (mainChannels));
    for (const int channels : sidechainChannels)
        layout.inputBuses.add (channelSet (channels));
    layout.outputBuses.add (channelSet (mainChannels));
    return layout;
}
} // namespace brivet

namespace
{
// The Fourier engine's callback while processing is off or bypassed: frames pass unchanged.
const brivet::FrameCallback noFrameCallback {};

constexpr float meterDecayPerBlock = 0.8f;

void storeDecayingPeak (std::atomic<float>& meter, float blockPeak) noexcept
{
    meter.store (std::max (blockPeak, meter.load() * meterDecayPerBlock));
}
} // namespace

BrivetAudioProcessor::BrivetAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Kick", juce::AudioChannelSet::stereo(), false)
                                .withInput ("Snare", juce::AudioChannelSet::stereo(), false)
                                .withInput ("Toms", juce::AudioChannelSet::stereo(), false)),
      apvts (*this, nullptr, "PARAMS", brivet::createParameterLayout())
{
    bypassParam = apvts.getParameter (brivet::ParameterIDs::bypass);
    bypassValue = apvts.getRawParameterValue (brivet::ParameterIDs::bypass);
    engineModeValue = apvts.getRawParameterValue (brivet::ParameterIDs::engineMode);
    mixValue = apvts.getRawParameterValue (brivet::ParameterIDs::mix);
    outputTrimValue = apvts.getRawParameterValue (brivet::ParameterIDs::outputTrim);
    deltaValue = apvts.getRawParameterValue (brivet::ParameterIDs::delta);
    refModelValue = apvts.getRawParameterValue (brivet::ParameterIDs::refModel);

    auto& values = engineValues;
    values.strength = apvts.getRawParameterValue (brivet::ParameterIDs::strength);
    values.blindAmount = apvts.getRawParameterValue (brivet::ParameterIDs::blindAmount);
    values.blindSensitivity = apvts.getRawParameterValue (brivet::ParameterIDs::blindSensitivity);
    values.blindProtectHz = apvts.getRawParameterValue (brivet::ParameterIDs::blindProtectHz);
    values.blindRelease = apvts.getRawParameterValue (brivet::ParameterIDs::blindRelease);
    values.refAmount = apvts.getRawParameterValue (brivet::ParameterIDs::refAmount);
    values.refImpulseMs = apvts.getRawParameterValue (brivet::ParameterIDs::refImpulseMs);
    values.refFloorDb = apvts.getRawParameterValue (brivet::ParameterIDs::refFloorDb);
    values.refCleanup = apvts.getRawParameterValue (brivet::ParameterIDs::refCleanup);
    values.sourceEnable = { apvts.getRawParameterValue (brivet::ParameterIDs::kickEnable), apvts.getRawParameterValue (brivet::ParameterIDs::snareEnable),
                            apvts.getRawParameterValue (brivet::ParameterIDs::tomsEnable) };
    values.sourceAmount = { apvts.getRawParameterValue (brivet::ParameterIDs::kickAmount), apvts.getRawParameterValue (brivet::ParameterIDs::snareAmount),
                            apvts.getRawParameterValue (brivet::ParameterIDs::tomsAmount) };

    // Hosts may ask for the latency before prepareToPlay; it is fixed, so report it now.
    setLatencySamples (brivet::latencySamples);
}

bool BrivetAudioProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mainOut = layout.getMainOutputChannelSet();

    if (mainOut != layout.getMainInputChannelSet() || (mainOut != mono && mainOut != stereo))
        return false;

    for (int bus = 1; bus < layout.inputBuses.size(); ++bus)
    {
        const auto set = layout.getChannelSet (true, bus);
        if (! set.isDisabled() && set != mono && set != stereo)
            return false;
    }

    return true;
}

void BrivetAudioProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    stft.prepare (brivet::fftOrder, 4, brivet::numWorkChannels, maximumBlockSize, 2);

    // The engines start from the current settings, not from those of an earlier session.
    const float strength = strength01();
    blind.setParams (blindRecord (strength));
    reference.setParams (referenceRecord (strength));
    spectral.setParams (referenceRecord (strength));
    blind.prepare (sampleRate, stft.getFftSize(), stft.getHopSize(), 2);
    reference.prepare (sampleRate, stft.getFftSize(), stft.getHopSize(), 2, brivet::numSources);
    spectral.prepare (sampleRate, stft.getFftSize(), stft.getHopSize(), 2, brivet::numSources);
    analyzer.prepare (sampleRate);
    monoScratch.setSize (1, maximumBlockSize);

    // Captures only the processor, so the per-block copy handed to the Fourier engine never allocates.
    frameCallback = [this] (std::complex<float>* const* spectra, int, int numBins) { routeFrame (spectra, numBins); };

    // The dry path holds the widest main bus whatever the current one, so a host that widens the
    // layout without preparing again gets both channels delayed, and nothing allocates.
    for (auto& ring : dryDelay)
        ring.assign (static_cast<size_t> (stft.getFftSize()), 0.0f);
    dryDelayPos = 0;

    dryBuffer.setSize (brivet::maxMainChannels, maximumBlockSize);
    workBuffer.setSize (brivet::numWorkChannels, maximumBlockSize);

    const auto rampSamples = static_cast<int> (std::floor (sampleRate * 0.02));
    mixSmoothed.reset (rampSamples);
    trimSmoothed.reset (rampSamples);

    for (int i = 0; i < brivet::numSources; ++i)
    {
        srcLevel[static_cast<size_t> (i)].store (0.0f);
        srcPresent[static_cast<size_t> (i)].store (false);
    }
    for (auto& peak : outPeak)
        peak.store (0.0f);

    setLatencySamples (stft.getFftSize());
}

void BrivetAudioProcessor::reset()
{
    stft.reset();
    blind.reset(); // the reference engine keeps what it learnt
    spectral.clearHistory();
    analyzer.reset();
    for (auto& ring : dryDelay)
        std::fill (ring.begin(), ring.end(), 0.0f);
    dryDelayPos = 0;
}

void BrivetAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    auto main = getBusBuffer (buffer, true, 0);
    const int numMain = main.getNumChannels();
    const int numCopy = std::max (1, std::min (numMain, 2));
    const int numPerChannel = n > 0 ? numMain : 0;

    measureSources (buffer, n);

    monoScratch.setSize (1, n, false, false, true);
    analyzer.pushInput (foldToMono (main), n);

    dryBuffer.setSize (numMain, n, false, false, true);
    for (int ch = 0; ch < numPerChannel; ++ch)
        dryBuffer.copyFrom (ch, 0, main, ch, 0, n);

    const auto mode = brivet::engineModeFromValue (engineModeValue->load());
    const bool bypassed = bypassValue != nullptr && bypassValue->load() > 0.5f;
    const bool passThrough = mode == brivet::EngineMode::Off || bypassed;
    const bool runBlind = ! passThrough && brivet::runsBlind (mode);
    const bool runRef = ! passThrough && brivet::runsReference (mode);

    const float strength = strength01();
    if (runBlind)
        blind.setParams (blindRecord (strength));
    const auto model = brivet::referenceModelFromValue (refModelValue->load());
    if (runRef && model == brivet::ReferenceModel::Adaptive)
        reference.setParams (referenceRecord (strength));
    if (runRef && model == brivet::ReferenceModel::Spectral)
        spectral.setParams (referenceRecord (strength));

    currentMode = mode;
    currentModel = model;

    workBuffer.setSize (brivet::numWorkChannels, n, false, false, true);
    workBuffer.clear();
    for (int ch = 0; ch < std::min (numCopy, numPerChannel); ++ch)
        workBuffer.copyFrom (ch, 0, main, ch, 0, n);
    if (runRef)
        fillReferences (buffer, n);

    stft.process (workBuffer, passThrough ? noFrameCallback : frameCallback);

    for (int ch = 0; ch < std::min (numCopy, numPerChannel); ++ch)
        main.copyFrom (ch, 0, workBuffer, ch, 0, n);

    delayDryPath (std::min (numPerChannel, brivet::maxMainChannels), n);

    if (numPerChannel > 0)
    {
        selectOutput (main, passThrough);
        applyTrim (main, bypassed);
        publishOutputPeaks (main, numCopy);
    }
    analyzer.pushOutput (foldToMono (main), n);

    for (int ch = getMainBusNumOutputChannels(); ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, n);
}

// The dry copy comes out exactly the engine's latency late: each run of samples trades places with
// the oldest samples of a ring as long as the latency, which then holds the newest.
void BrivetAudioProcessor::delayDryPath (int numChannels, int numSamples) noexcept
{
    const auto length = static_cast<int> (dryDelay[0].size());
    for (int start = 0; start < numSamples;)
    {
        const int run = std::min (numSamples - start, length - dryDelayPos);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* samples = dryBuffer.getWritePointer (ch, start);
            std::swap_ranges (samples, samples + run, dryDelay[static_cast<size_t> (ch)].data() + dryDelayPos);
        }
        dryDelayPos = (dryDelayPos + run) % length;
        start += run;
    }
}

void BrivetAudioProcessor::measureSources (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    for (int i = 0; i < brivet::numSources; ++i)
    {
        const int bus = i + 1;
        const bool present = getChannelCountOfBus (true, bus) > 0;
        const float blockPeak = present && numSamples > 0 ? getBusBuffer (buffer, true, bus).getMagnitude (0, numSamples) : 0.0f;

        srcPresent[static_cast<size_t> (i)].store (present);
        storeDecayingPeak (srcLevel[static_cast<size_t> (i)], blockPeak);
    }
}

float BrivetAudioProcessor::strength01() const noexcept
{
    return std::clamp (engineValues.strength->load() * 0.01f, 0.0f, 1.0f);
}

brivet::BlindParams BrivetAudioProcessor::blindRecord (float strength) const noexcept
{
    brivet::BlindParams record;
    record.amount = engineValues.blindAmount->load() * strength * 0.01f;
    record.sensitivity = engineValues.blindSensitivity->load() * 0.01f;
    record.protectHz = engineValues.blindProtectHz->load();
    record.releaseMs = engineValues.blindRelease->load();
    record.enabled = true;
    return record;
}

brivet::ReferenceParams BrivetAudioProcessor::referenceRecord (float strength) const noexcept
{
    const float refScale = strength * engineValues.refAmount->load() * 0.01f;
    const auto isOn = [this] (int source) { return engineValues.sourceEnable[static_cast<size_t> (source)]->load() > 0.5f; };
    const auto scaled = [&] (int source) { return refScale * engineValues.sourceAmount[static_cast<size_t> (source)]->load() * 0.01f; };

    brivet::ReferenceParams record;
    record.kickEnabled = isOn (0);
    record.snareEnabled = isOn (1);
    record.tomsEnabled = isOn (2);
    record.kickAmount = scaled (0);
    record.snareAmount = scaled (1);
    record.tomsAmount = scaled (2);
    record.adaptRate = -1.0f; // automatic step size
    record.impulseMs = engineValues.refImpulseMs->load();
    record.floorDb = engineValues.refFloorDb->load();
    record.cleanup = engineValues.refCleanup->load() * 0.01f;
    record.enabled = true;
    return record;
}

// Work channel 2 + i receives the average of source i's sidechain channels; a missing or
// disabled bus leaves it silent, which the reference engine treats as an inactive reference.
void BrivetAudioProcessor::fillReferences (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    for (int i = 0; i < brivet::numSources; ++i)
    {
        const int bus = i + 1;
        const int numChannels = getChannelCountOfBus (true, bus);
        if (numChannels < 1)
            continue;

        const int target = 2 + i;
        const auto source = getBusBuffer (buffer, true, bus);
        workBuffer.copyFrom (target, 0, source, 0, 0, numSamples);
        for (int ch = 1; ch < numChannels; ++ch)
            workBuffer.addFrom (target, 0, source, ch, 0, numSamples);
        if (numChannels >= 2)
            workBuffer.applyGain (target, 0, numSamples, 1.0f / static_cast<float> (numChannels));
    }
}

// Per frame, on the audio thread: the reference engine first, then the blind engine on its output.
void BrivetAudioProcessor::routeFrame (std::complex<float>* const* spectra, int numBins) noexcept
{
    if (brivet::runsReference (currentMode) && currentModel == brivet::ReferenceModel::Adaptive)
        reference.process (spectra, 2, 2, brivet::numSources, numBins);
    if (brivet::runsReference (currentMode) && currentModel == brivet::ReferenceModel::Spectral)
        spectral.process (spectra, 2, 2, brivet::numSources, numBins);
    if (brivet::runsBlind (currentMode))
        blind.process (spectra, 2, numBins);
}

void BrivetAudioProcessor::selectOutput (juce::AudioBuffer<float>& main, bool passThrough) noexcept
{
    const int n = main.getNumSamples();
    const int numCh = std::min (main.getNumChannels(), dryBuffer.getNumChannels());

    if (passThrough)
    {
        for (int ch = 0; ch < numCh; ++ch)
            main.copyFrom (ch, 0, dryBuffer, ch, 0, n);
        return;
    }

    if (deltaValue->load() > 0.5f)
    {
        for (int ch = 0; ch < numCh; ++ch)
            juce::FloatVectorOperations::subtract (main.getWritePointer (ch), dryBuffer.getReadPointer (ch), n);
        return;
    }

    brivet::retarget (mixSmoothed, std::clamp (mixValue->load() * 0.01f, 0.0f, 1.0f));

    if (! mixSmoothed.isSmoothing())
    {
        const float m = mixSmoothed.getTargetValue();
        for (int ch = 0; ch < numCh; ++ch)
        {
            main.applyGain (ch, 0, n, m);
            main.addFrom (ch, 0, dryBuffer, ch, 0, n, 1.0f - m);
        }
        return;
    }

    auto* const* out = main.getArrayOfWritePointers();
    const auto* const* dry = dryBuffer.getArrayOfReadPointers();
    for (int k = 0; k < n; ++k)
    {
        const float m = mixSmoothed.getNextValue();
        for (int ch = 0; ch < numCh; ++ch)
            out[ch][k] = dry[ch][k] * (1.0f - m) + out[ch][k] * m;
    }
}

void BrivetAudioProcessor::applyTrim (juce::AudioBuffer<float>& main, bool bypassed) noexcept
{
    const float trimDb = outputTrimValue->load();
    const float target = bypassed ? 1.0f : (trimDb > -100.0f ? exp10f (trimDb * 0.05f) : 0.0f);
    brivet::retarget (trimSmoothed, target);

    const int n = main.getNumSamples();
    const int numCh = main.getNumChannels();

    if (! trimSmoothed.isSmoothing())
    {
        main.applyGain (0, n, trimSmoothed.getTargetValue());
        return;
    }

    auto* const* out = main.getArrayOfWritePointers();
    for (int k = 0; k < n; ++k)
    {
        const float g = trimSmoothed.getNextValue();
        for (int ch = 0; ch < numCh; ++ch)
            out[ch][k] *= g;
    }
}

void BrivetAudioProcessor::publishOutputPeaks (const juce::AudioBuffer<float>& main, int numCopy) noexcept
{
    for (int ch = 0; ch < numCopy; ++ch)
        storeDecayingPeak (outPeak[static_cast<size_t> (ch)], main.getMagnitude (ch, 0, main.getNumSamples()));
}

// Sum of the main channels, halved for stereo; all zeros without main channels.
const float* BrivetAudioProcessor::foldToMono (const juce::AudioBuffer<float>& main) noexcept
{
    const int numCh = main.getNumChannels();
    const float gain = numCh >= 2 ? 0.5f : 1.0f;

    monoScratch.clear();
    for (int ch = 0; ch < numCh; ++ch)
        monoScratch.addFrom (0, 0, main, ch, 0, main.getNumSamples(), gain);
    return monoScratch.getReadPointer (0);
}

void BrivetAudioProcessor::resetParametersToDefault()
{
    for (auto* param : getParameters())
        param->setValueNotifyingHost (param->getDefaultValue());
}

void BrivetAudioProcessor::applyPreset (int index)
{
    const auto& presets = brivet::factoryPresets();
    if (index < 0 || index >= static_cast<int> (presets.size()))
        return;

    resetParametersToDefault();
    for (const auto& setting : presets[static_cast<size_t> (index)].settings)
        if (auto* param = apvts.getParameter (setting.paramId))
            param->setValueNotifyingHost (apvts.getParameterRange (setting.paramId).convertTo0to1 (setting.value));
}

juce::AudioProcessorEditor* BrivetAudioProcessor::createEditor()
{
    return new BrivetAudioProcessorEditor (*this);
}

namespace
{
// The parameter state keeps its children in ID order; a saved state lists them in parameter order,
// with any child that names no parameter after them.
struct ParameterOrder
{
    juce::AudioProcessorValueTreeState& apvts;

    int indexOf (const juce::XmlElement* param) const
    {
        const auto* p = apvts.getParameter (param->getStringAttribute ("id"));
        return p != nullptr ? p->getParameterIndex() : std::numeric_limits<int>::max();
    }

    int compareElements (const juce::XmlElement* a, const juce::XmlElement* b) const
    {
        const int ia = indexOf (a), ib = indexOf (b);
        return ia < ib ? -1 : (ib < ia ? 1 : 0);
    }
};

// JUCE's XML reader trusts its input: it loops forever on a processing instruction followed by
// text inside an element, recurses without end through a document type's entities that name
// themselves, steps over malformed UTF-8 differently from how it measured it, and nests as deep as
// the text goes. A saved state is UTF-8 with its declaration first, no "<!" markup and one tag per
// parameter, so the reader only ever sees text of that shape.
bool isReadableStateText (std::string_view text)
{
    constexpr std::ptrdiff_t maxTags = 256; // twenty-one parameters take 24
    return text.find ("<!") == std::string_view::npos && text.find ("<?", 1) == std::string_view::npos
        && std::count (text.begin(), text.end(), '<') <= maxTags
        && juce::CharPointer_UTF8::isValidString (text.data(), static_cast<int> (text.size()));
}

// A saved state takes about 1.3 kB; far larger data is not one of ours, and would cost the
// host's thread dearly to parse.
constexpr int maxStateBytes = 1 << 16;

// The parameters a loaded state gives this plug-in: each known ID once, with its value, and
// nothing else the text carried (unknown parameters, further attributes, other elements), so
// nothing foreign is kept and saved again. Nothing when a value is not a finite number, which
// would reach the host and the signal path unclamped.
std::optional<juce::ValueTree> knownParameters (const juce::XmlElement& state, const juce::AudioProcessorValueTreeState& apvts)
{
    juce::ValueTree known (apvts.state.getType());
    for (const auto* param : state.getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = param->getStringAttribute ("id");
        const auto value = param->getDoubleAttribute ("value");
        if (! std::isfinite (value))
            return std::nullopt;
        if (apvts.getParameter (id) != nullptr && param->hasAttribute ("value") && ! known.getChildWithProperty ("id", id).isValid())
            known.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", value } }), nullptr);
    }
    return known;
}
} // namespace

void BrivetAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (const auto xml = apvts.copyState().createXml())
    {
        ParameterOrder order { apvts };
        xml->sortChildElements (order, true);
        copyXmlToBinary (*xml, destData);
    }
}

void BrivetAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    constexpr int headerSize = 8; // magic number and text length
    if (data == nullptr || sizeInBytes <= headerSize || sizeInBytes > maxStateBytes
        || ! isReadableStateText ({ static_cast<const char*> (data) + headerSize, static_cast<size_t> (sizeInBytes - headerSize) }))
        return;

    // A state that sets no parameter of ours is refused rather than resetting everything.
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType()))
        return;
    auto known = knownParameters (*xml, apvts);
    if (! known || known->getNumChildren() == 0)
        return;

    // A state saved before the model choice existed was made with the adaptive subtraction.
    if (! known->getChildWithProperty ("id", brivet::ParameterIDs::refModel).isValid())
        known->appendChild (juce::ValueTree ("PARAM", { { "id", brivet::ParameterIDs::refModel },
                                                         { "value", static_cast<int> (brivet::ReferenceModel::Adaptive) } }),
                            nullptr);
    apvts.replaceState (*known);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new BrivetAudioProcessor();
}
