#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "StateCodec.h"

#include <algorithm>

namespace brivet
{
juce::AudioProcessor::BusesLayout busesLayout (int mainChannels, std::array<int, numSources> sidechainChannels)
{
    const auto channelSet = [] (int channels)
    {
        return channels == 0 ? juce::AudioChannelSet::disabled()
            : channels == 1  ? juce::AudioChannelSet::mono()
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
    const std::scoped_lock lock (stateLock);
    stft.prepare (brivet::fftOrder, brivet::overlap, brivet::numWorkChannels, maximumBlockSize, brivet::maxMainChannels);

    // The engines start from the current settings, not from those of an earlier session.
    const float strength = strength01();
    blind.setParams (blindRecord (strength));
    spectralBlind.setParams (blindRecord (strength));
    reference.setParams (referenceRecord (strength));
    spectral.setParams (referenceRecord (strength));
    blind.prepare (sampleRate, stft.getFftSize(), stft.getHopSize(), brivet::maxMainChannels);
    spectralBlind.prepare (sampleRate, stft.getFftSize(), stft.getHopSize(), brivet::maxMainChannels);
    reference.prepare (sampleRate, stft.getFftSize(), stft.getHopSize(), brivet::maxMainChannels, brivet::numSources);
    spectral.prepare (sampleRate, stft.getFftSize(), stft.getHopSize(), brivet::maxMainChannels, brivet::numSources);

    // The models keep what they learnt when only the block size changed: with other channels in
    // or out, what they learnt no longer describes what they hear.
    if (preparedRate > 0.0 && getBusesLayout() != preparedLayout)
    {
        reference.reset();
        spectral.reset();
    }
    preparedRate = sampleRate;
    preparedLayout = getBusesLayout();
    analyzer.prepare (sampleRate);
    monoScratch.setSize (1, maximumBlockSize);

    // Captures only the processor, so the per-block copy handed to the Fourier engine never allocates.
    frameCallback = [this] (std::complex<float>* const* spectra, int, int numBins) { routeFrame (spectra, numBins); };

    for (auto& frame : observedInput)
        frame.assign (static_cast<size_t> (stft.getFftSize() / 2 + 1), {});
    output.prepare (sampleRate, maximumBlockSize, stft.getFftSize());
    workBuffer.setSize (brivet::numWorkChannels, maximumBlockSize);

    for (int i = 0; i < brivet::numSources; ++i)
    {
        const auto s = static_cast<size_t> (i);
        srcLevel[s].store (0.0f);
        srcPresent[s].store (false);
        srcModel[s].store (brivet::DrumModelState::notShown);
        srcHits[s].store (0);
        srcRemovedDb[s].store (0.0f);
    }

    setLatencySamples (stft.getFftSize());
}

void BrivetAudioProcessor::reset()
{
    stft.reset();
    blind.reset();
    spectralBlind.reset();
    reference.clearHistory(); // the reference models keep what they learnt
    spectral.clearHistory();
    analyzer.reset();
    output.reset();
}

void BrivetAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    auto main = getBusBuffer (buffer, true, 0);
    const int numProcessed = n > 0 ? std::min (main.getNumChannels(), brivet::maxMainChannels) : 0;

    measureSources (buffer, n);

    spectral.installOffered();
    if (adaptiveForgetRequested.exchange (false))
        reference.reset();

    monoScratch.setSize (1, n, false, false, true);
    output.captureDry (main);

    const auto mode = brivet::engineModeFromValue (values.engineMode->load());
    const bool bypassed = values.bypass->load() > 0.5f;
    const bool passThrough = mode == brivet::EngineMode::Off || bypassed;
    const bool runBlind = ! passThrough && brivet::runsBlind (mode);
    const bool runRef = ! passThrough && brivet::runsReference (mode);

    const float strength = strength01();
    const auto blindModel = brivet::blindModelFromValue (values.blindModel->load());
    if (runBlind && blindModel == brivet::BlindModel::Classic)
        blind.setParams (blindRecord (strength));
    if (runBlind && blindModel == brivet::BlindModel::Spectral)
        spectralBlind.setParams (blindRecord (strength));
    const auto model = brivet::referenceModelFromValue (values.refModel->load());
    if (runRef && model == brivet::ReferenceModel::Adaptive)
        reference.setParams (referenceRecord (strength));
    if (runRef && model == brivet::ReferenceModel::Spectral)
        spectral.setParams (referenceRecord (strength));

    currentMode = mode;
    currentModel = model;
    currentBlindModel = blindModel;

    workBuffer.setSize (brivet::numWorkChannels, n, false, false, true);
    workBuffer.clear();
    for (int ch = 0; ch < numProcessed; ++ch)
        workBuffer.copyFrom (ch, 0, main, ch, 0, n);
    if (runRef)
        fillReferences (buffer, n);
    for (int ch = 0; ch < brivet::numWorkChannels; ++ch) // a sample that is not finite is processed as silence
        brivet::zeroNonFinite (workBuffer.getWritePointer (ch), n);

    stft.process (workBuffer, passThrough ? noFrameCallback : frameCallback);

    for (int ch = 0; ch < numProcessed; ++ch)
        main.copyFrom (ch, 0, workBuffer, ch, 0, n);
    publishDrumModels (runRef && model == brivet::ReferenceModel::Spectral);

    output.process (main,
                    { .passThrough = passThrough,
                      .bypassed = bypassed,
                      .delta = values.delta->load() > 0.5f,
                      .mix = std::clamp (values.mix->load() * 0.01f, 0.0f, 1.0f),
                      .trimDb = values.outputTrim->load() });
    // What was removed: the output against the input it came from, the latency ago.
    analyzer.pushInput (foldToMono (output.delayedDry()), n);
    analyzer.pushOutput (foldToMono (main), n);

    for (int ch = getMainBusNumOutputChannels(); ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, n);
}

void BrivetAudioProcessor::measureSources (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    for (int i = 0; i < brivet::numSources; ++i)
    {
        const int bus = i + 1;
        const bool present = getChannelCountOfBus (true, bus) > 0;
        const float blockPeak = present && numSamples > 0 ? getBusBuffer (buffer, true, bus).getMagnitude (0, numSamples) : 0.0f;

        srcPresent[static_cast<size_t> (i)].store (present);
        brivet::storeDecayingPeak (srcLevel[static_cast<size_t> (i)], blockPeak);
    }
}

float BrivetAudioProcessor::strength01() const noexcept
{
    return std::clamp (values.strength->load() * 0.01f, 0.0f, 1.0f);
}

brivet::BlindParams BrivetAudioProcessor::blindRecord (float strength) const noexcept
{
    brivet::BlindParams record;
    record.amount = values.blindAmount->load() * strength * 0.01f;
    record.sensitivity = values.blindSensitivity->load() * 0.01f;
    record.protectHz = values.blindProtectHz->load();
    record.releaseMs = values.blindRelease->load();
    record.enabled = true;
    return record;
}

brivet::ReferenceParams BrivetAudioProcessor::referenceRecord (float strength) const noexcept
{
    const float refScale = strength * values.refAmount->load() * 0.01f;
    const auto isOn = [this] (int source) { return values.sourceEnable[static_cast<size_t> (source)]->load() > 0.5f; };
    const auto scaled = [&] (int source) { return refScale * values.sourceAmount[static_cast<size_t> (source)]->load() * 0.01f; };

    brivet::ReferenceParams record;
    record.kickEnabled = isOn (0);
    record.snareEnabled = isOn (1);
    record.tomsEnabled = isOn (2);
    record.kickAmount = scaled (0);
    record.snareAmount = scaled (1);
    record.tomsAmount = scaled (2);
    record.adaptRate = -1.0f; // automatic step size
    record.impulseMs = values.refImpulseMs->load();
    record.floorDb = values.refFloorDb->load();
    record.cleanup = values.refCleanup->load() * 0.01f;
    record.protectHz = values.blindProtectHz->load();
    record.learn = values.refLearn->load() < 0.5f;
    record.enabled = true;
    return record;
}

// Each source's work channel receives the average of its sidechain channels; a missing or
// disabled bus leaves it silent, which the reference engine treats as an inactive reference.
void BrivetAudioProcessor::fillReferences (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    for (int i = 0; i < brivet::numSources; ++i)
    {
        const int bus = i + 1;
        const int numChannels = getChannelCountOfBus (true, bus);
        if (numChannels < 1)
            continue;

        const int target = brivet::firstReferenceChannel + i;
        const auto source = getBusBuffer (buffer, true, bus);
        workBuffer.copyFrom (target, 0, source, 0, 0, numSamples);
        for (int ch = 1; ch < numChannels; ++ch)
            workBuffer.addFrom (target, 0, source, ch, 0, numSamples);
        if (numChannels >= 2)
            workBuffer.applyGain (target, 0, numSamples, 1.0f / static_cast<float> (numChannels));
    }
}

// Per frame, on the audio thread: the selected reference model first, then the blind engine on its output.
void BrivetAudioProcessor::routeFrame (std::complex<float>* const* spectra, int numBins) noexcept
{
    constexpr int overheads = brivet::maxMainChannels, firstRef = brivet::firstReferenceChannel;
    if (observer != nullptr)
        for (size_t ch = 0; ch < observedInput.size(); ++ch)
            std::copy_n (spectra[ch], numBins, observedInput[ch].data());

    if (brivet::runsReference (currentMode) && currentModel == brivet::ReferenceModel::Adaptive)
        reference.process (spectra, overheads, firstRef, brivet::numSources, numBins);
    if (brivet::runsReference (currentMode) && currentModel == brivet::ReferenceModel::Spectral)
        spectral.process (spectra, overheads, firstRef, brivet::numSources, numBins);
    if (brivet::runsBlind (currentMode) && currentBlindModel == brivet::BlindModel::Classic)
        blind.process (spectra, overheads, numBins);
    if (brivet::runsBlind (currentMode) && currentBlindModel == brivet::BlindModel::Spectral)
        spectralBlind.process (spectra, overheads, numBins);

    if (observer != nullptr)
    {
        const std::array<const std::complex<float>*, brivet::maxMainChannels> before { observedInput[0].data(), observedInput[1].data() };
        observer->observe (before.data(), spectra, numBins);
    }
}

void BrivetAudioProcessor::publishDrumModels (bool spectralRuns) noexcept
{
    using State = brivet::DrumModelState;
    const auto& readings = spectral.drumReadings();
    for (size_t i = 0; i < readings.size(); ++i)
    {
        const auto& drum = readings[i];
        const auto state = ! spectralRuns     ? State::notShown
            : ! drum.active                   ? State::noSignal
            : ! drum.started                  ? State::waiting
            : drum.hits < brivet::hitsToLearn ? State::learning
                                              : State::learnt;
        srcModel[i].store (state);
        srcHits[i].store (drum.hits);
        srcRemovedDb[i].store (drum.removedDb);
    }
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
    applyPreset (0); // "Init": every parameter at its default
}

void BrivetAudioProcessor::applyPreset (int index)
{
    const auto& presets = brivet::factoryPresets();
    if (index < 0 || index >= static_cast<int> (presets.size()))
        return;

    for (auto* param : getParameters())
        param->setValueNotifyingHost (param->getDefaultValue());
    for (const auto& setting : presets[static_cast<size_t> (index)].settings)
        if (auto* param = apvts.getParameter (setting.paramId))
            param->setValueNotifyingHost (apvts.getParameterRange (setting.paramId).convertTo0to1 (setting.value));
    currentProgram = index;
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

int BrivetAudioProcessor::getNumPrograms()
{
    return static_cast<int> (brivet::factoryPresets().size());
}

void BrivetAudioProcessor::setCurrentProgram (int index)
{
    if (index != currentProgram)
        applyPreset (index);
}

const juce::String BrivetAudioProcessor::getProgramName (int index)
{
    const auto& presets = brivet::factoryPresets();
    return index >= 0 && index < static_cast<int> (presets.size()) ? presets[static_cast<size_t> (index)].name : "";
}

juce::AudioProcessorEditor* BrivetAudioProcessor::createEditor()
{
    return new BrivetAudioProcessorEditor (*this);
}

void BrivetAudioProcessor::forgetLearntModels()
{
    const std::scoped_lock lock (stateLock);
    spectral.offerModel ({});
    adaptiveForgetRequested.store (true);
}

void BrivetAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const std::scoped_lock lock (stateLock);
    brivet::writeState (apvts, currentProgram, spectral.latestModel(), destData);
}

void BrivetAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const std::scoped_lock lock (stateLock);
    auto state = brivet::readState (data, sizeInBytes, apvts, brivet::latencySamples, brivet::latencySamples / brivet::overlap);
    if (! state)
        return;

    apvts.replaceState (state->parameters);
    currentProgram = state->program;
    using Part = brivet::LoadedState::ModelPart;
    if (state->modelPart == Part::model)
        spectral.offerModel (state->model);
    else if (state->modelPart == Part::damaged)
        spectral.offerModel ({});
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new BrivetAudioProcessor();
}
