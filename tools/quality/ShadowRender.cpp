#include "ShadowRender.h"

#include "PluginProcessor.h"
#include "Renderer.h"

#include <deque>

namespace brivet::quality
{
namespace
{
constexpr int blockSize = 512;

// Each processed frame's change of every overhead bin, output over input (1 where the input is
// silent), kept until the parts' Fourier engine reaches the same frame.
class FrameChanges : public FrameObserver
{
public:
    void observe (const std::complex<float>* const* before, const std::complex<float>* const* after, int numBins) override
    {
        auto& frame = frames.emplace_back();
        for (size_t ch = 0; ch < frame.size(); ++ch)
        {
            frame[ch].resize (static_cast<size_t> (numBins));
            for (int k = 0; k < numBins; ++k)
                frame[ch][static_cast<size_t> (k)] = std::norm (before[ch][k]) > 1.0e-30f ? after[ch][k] / before[ch][k] : 1.0f;
        }
    }

    // Applies the oldest frame's changes to the parts: channels 0 and 1 the cymbals' left and
    // right, 2 and 3 the bleed's.
    void apply (std::complex<float>* const* parts, int numBins)
    {
        if (frames.empty())
            return; // a frame the engines did not process (none, in a processing mode)
        const auto& frame = frames.front();
        for (int part = 0; part < 4; ++part)
            for (int k = 0; k < numBins; ++k)
                parts[part][k] *= frame[static_cast<size_t> (part % 2)][static_cast<size_t> (k)];
        frames.pop_front();
    }

private:
    std::deque<std::array<std::vector<std::complex<float>>, 2>> frames;
};

std::unique_ptr<BrivetAudioProcessor> preparedProcessor (double sampleRate, const RenderSetup& setup, const juce::MemoryBlock& state)
{
    auto processor = std::make_unique<BrivetAudioProcessor>();
    if (state.getSize() > 0)
        processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    render::applyPresetAndSettings (*processor, setup.preset, setup.settings);
    processor->setBusesLayout (busesLayout (2, { 1, 1, 1 }));
    processor->setNonRealtime (true);
    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}

// One pass over the multitrack and a latency of silence; with `changes`, the parts follow the
// frames through `partsEngine` and `result` collects everything, aligned with the input.
void play (BrivetAudioProcessor& processor, const drumkit::Multitrack& multitrack, FrameChanges* changes, StftProcessor* partsEngine,
           ShadowRender* result)
{
    const auto host = multitrack.busChannels();
    const int length = host.getNumSamples();
    juce::AudioBuffer<float> block (5, blockSize), parts (4, blockSize);
    juce::MidiBuffer midi;
    const FrameCallback applyChanges = [changes] (std::complex<float>* const* spectra, int, int numBins)
    { changes->apply (spectra, numBins); };

    for (int start = 0; start < length + latencySamples; start += blockSize)
    {
        const int n = std::min (blockSize, length + latencySamples - start);
        const int fromInput = std::clamp (length - start, 0, n);
        block.setSize (5, n, false, false, true);
        block.clear();
        for (int ch = 0; ch < 5 && fromInput > 0; ++ch)
            block.copyFrom (ch, 0, host, ch, start, fromInput);
        processor.processBlock (block, midi);
        if (result == nullptr)
            continue;

        parts.setSize (4, n, false, false, true);
        parts.clear();
        for (int ch = 0; ch < 2 && fromInput > 0; ++ch)
        {
            parts.copyFrom (ch, 0, multitrack.cymbals, ch, start, fromInput);
            parts.copyFrom (2 + ch, 0, multitrack.bleed, ch, start, fromInput);
        }
        partsEngine->process (parts, applyChanges);

        // Output sample i + latency is input sample i.
        for (int k = std::max (0, latencySamples - start); k < n; ++k)
            for (int ch = 0; ch < 2; ++ch)
            {
                const int i = start + k - latencySamples;
                result->output.setSample (ch, i, block.getSample (ch, k));
                result->cymbals.setSample (ch, i, parts.getSample (ch, k));
                result->bleed.setSample (ch, i, parts.getSample (2 + ch, k));
            }
    }
}
} // namespace

ShadowRender renderWithShadows (const drumkit::Multitrack& multitrack, const RenderSetup& setup)
{
    const double rate = multitrack.sampleRate;
    auto processor = preparedProcessor (rate, setup, setup.startState);
    if (setup.session != Session::fresh)
    {
        play (*processor, multitrack, nullptr, nullptr, nullptr);
        if (setup.session == Session::reopened)
        {
            juce::MemoryBlock saved;
            processor->getStateInformation (saved);
            processor = preparedProcessor (rate, setup, saved);
        }
        else
        {
            processor->releaseResources();
            processor->prepareToPlay (rate, blockSize);
        }
    }

    const int length = multitrack.cymbals.getNumSamples();
    ShadowRender result {
        juce::AudioBuffer<float> (2, length), juce::AudioBuffer<float> (2, length), juce::AudioBuffer<float> (2, length), {}
    };
    FrameChanges changes;
    StftProcessor partsEngine;
    partsEngine.prepare (fftOrder, overlap, 4, blockSize, 4);
    processor->setFrameObserver (&changes);
    play (*processor, multitrack, &changes, &partsEngine, &result);
    processor->setFrameObserver (nullptr);
    processor->getStateInformation (result.state);
    return result;
}
} // namespace brivet::quality
