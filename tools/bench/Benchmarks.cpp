// Benchmarks of the plug-in's processing, each reported as a multiple of a baseline measured in
// the same run (absolute times vary between machines; ratios do not).
//
// Every subject processes 1024 samples per iteration: one hop of the Fourier engine, so a
// subject and its transform baseline cover the same audio.

#include "DrumKit.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <map>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int samplesPerIteration = 1024;
constexpr int fftSize = 1 << brivet::fftOrder;

void countAudio (benchmark::State& state)
{
    state.SetItemsProcessed (state.iterations() * samplesPerIteration);
    state.counters["xRealTime"] = benchmark::Counter (samplesPerIteration / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

juce::AudioBuffer<float> makeNoise (int channels, int samples)
{
    juce::Random random (11);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, (random.nextFloat() - 0.5f) * 0.5f);
    return buffer;
}

//==============================================================================
// The processor as a host drives it: stereo overheads, three mono sidechains, 512-sample blocks.
struct ProcessorRig
{
    BrivetAudioProcessor processor;
    juce::AudioBuffer<float> input;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    int position = 0;

    ProcessorRig (float engineMode, juce::AudioBuffer<float> audio, const char* preset = nullptr) : input (std::move (audio))
    {
        processor.setBusesLayout (brivet::busesLayout (2, { 1, 1, 1 }));
        if (preset != nullptr)
            processor.applyPreset (brivet::findFactoryPreset (preset).value());
        auto* mode = processor.apvts.getParameter (brivet::ParameterIDs::engineMode);
        mode->setValueNotifyingHost (mode->convertTo0to1 (engineMode));
        processor.prepareToPlay (sampleRate, blockSize);
        block.setSize (input.getNumChannels(), blockSize);

        for (int i = 0; i < input.getNumSamples() / blockSize; ++i) // warm up: engines learn, buffers settle
            processNextBlock();
    }

    void processNextBlock()
    {
        if (position + blockSize > input.getNumSamples())
            position = 0;
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, input, ch, position, blockSize);
        position += blockSize;
        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
};

void runProcessor (benchmark::State& state, ProcessorRig& rig)
{
    juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
        for (int i = 0; i < samplesPerIteration / blockSize; ++i)
            rig.processNextBlock();
    countAudio (state);
}

void processBlockOff (benchmark::State& state)
{
    ProcessorRig rig (0.0f, makeNoise (5, 10 * 48000));
    runProcessor (state, rig);
}

// The costliest choice a user can make: both engines, the reference engine's clean-up on, on
// real drums whose close microphones hear the whole kit, so all three references stay active
// (a silent reference would skip its costly paths).
void processBlockReferenceAndBlind (benchmark::State& state)
{
    const auto drums = drumkit::render ("Millo_MultiLayered2", { sampleRate, 10.0, 1, true });
    if (! drums)
    {
        state.SkipWithError ("hydrogen-drumkits is missing");
        return;
    }
    ProcessorRig rig (3.0f, drums->busChannels(), "De-bleed + Polish (Both)");
    runProcessor (state, rig);
}

//==============================================================================
// The bare transforms the Fourier engine must do per hop: one forward per analysed channel and
// one inverse per resynthesised channel, each on a fresh copy as the engine's framing gives it.
template <typename Transforms>
void runTransforms (benchmark::State& state, Transforms& transforms, int forward, int inverse)
{
    const auto signal = makeNoise (1, 2 * fftSize);
    std::vector<float> frame (2 * fftSize + 2);
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        for (int i = 0; i < forward; ++i)
        {
            std::copy_n (signal.getReadPointer (0), fftSize, frame.data());
            transforms.forward (frame.data());
        }
        for (int i = 0; i < inverse; ++i)
        {
            std::copy_n (signal.getReadPointer (0), fftSize + 2, frame.data());
            transforms.inverse (frame.data());
        }
        benchmark::DoNotOptimize (frame.data());
    }
    countAudio (state);
}

struct JuceTransforms
{
    juce::dsp::FFT fft { brivet::fftOrder };
    void forward (float* data) { fft.performRealOnlyForwardTransform (data, false); }
    void inverse (float* data) { fft.performRealOnlyInverseTransform (data); }
};

// FFTW planned the way JUCE plans it when FFTW backs juce::dsp::FFT (in place, unaligned,
// estimated), including JUCE's normalisation of the inverse.
struct FftwTransforms
{
    std::vector<float> planBuffer = std::vector<float> (2 * fftSize + 2);
    fftwf_plan r2c = fftwf_plan_dft_r2c_1d (fftSize, planBuffer.data(), reinterpret_cast<fftwf_complex*> (planBuffer.data()),
                                            FFTW_UNALIGNED | FFTW_ESTIMATE);
    fftwf_plan c2r = fftwf_plan_dft_c2r_1d (fftSize, reinterpret_cast<fftwf_complex*> (planBuffer.data()), planBuffer.data(),
                                            FFTW_UNALIGNED | FFTW_ESTIMATE);
    ~FftwTransforms()
    {
        fftwf_destroy_plan (r2c);
        fftwf_destroy_plan (c2r);
    }
    void forward (float* data) { fftwf_execute_dft_r2c (r2c, data, reinterpret_cast<fftwf_complex*> (data)); }
    void inverse (float* data)
    {
        fftwf_execute_dft_c2r (c2r, reinterpret_cast<fftwf_complex*> (data), data);
        juce::FloatVectorOperations::multiply (data, 1.0f / fftSize, fftSize);
    }
};

template <typename Transforms, int forward, int inverse>
void transforms (benchmark::State& state)
{
    Transforms t;
    runTransforms (state, t, forward, inverse);
}

//==============================================================================
// One full repaint of the editor window (800 x 920) with JUCE's software renderer, as its 30 Hz
// meter and spectrum timers ask for at most. The processor has run, so meters and spectrum show
// audio; the engine mode is "Off", the view with the most dimmed sections (each drawn through a
// layer). The baseline fills the same image once: the least any repaint costs.
juce::Image editorImage()
{
    return { juce::Image::ARGB, 800, 920, true, juce::SoftwareImageType() };
}

void editorRepaint (benchmark::State& state)
{
    ProcessorRig rig (0.0f, makeNoise (5, 48000));
    const std::unique_ptr<juce::AudioProcessorEditor> editor (rig.processor.createEditor());
    auto image = editorImage();
    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
    }
    benchmark::DoNotOptimize (image.getPixelAt (400, 460));
}

void imageFill (benchmark::State& state)
{
    auto image = editorImage();
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
    }
    benchmark::DoNotOptimize (image.getPixelAt (400, 460));
}

//==============================================================================
// Pairs printed at the end: subject median / baseline median, in CPU time (other processes on
// the machine then disturb the ratio less than wall time).
const std::pair<const char*, const char*> ratioPairs[] = {
    { "processBlock mode Off", "transforms Fourier engine (5 fwd + 2 inv)" },
    { "processBlock mode Reference + Blind", "transforms design (11 fwd + 8 inv)" },
    { "transforms Fourier engine via FFTW", "transforms Fourier engine (5 fwd + 2 inv)" },
    { "editor repaint 800x920", "image fill 800x920" },
};

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
        {
            const auto name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : ! medians.count (name))
                medians[name] = run.GetAdjustedCPUTime();
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf ("\nRatios (medians, same run):\n");
        for (const auto& [subject, baseline] : ratioPairs)
            if (medians.count (subject) && medians.count (baseline))
                std::printf ("  %-45s / %-45s = %6.3f\n", subject, baseline, medians[subject] / medians[baseline]);
    }

private:
    std::map<std::string, double> medians;
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    benchmark::RegisterBenchmark ("processBlock mode Off", processBlockOff);
    benchmark::RegisterBenchmark ("transforms Fourier engine (5 fwd + 2 inv)", transforms<JuceTransforms, 5, 2>);
    benchmark::RegisterBenchmark ("processBlock mode Reference + Blind", processBlockReferenceAndBlind);
    // The Fourier engine's seven plus the bleed-path constraints: an inverse and a forward
    // transform per path, two overhead channels times three references.
    benchmark::RegisterBenchmark ("transforms design (11 fwd + 8 inv)", transforms<JuceTransforms, 11, 8>);
    benchmark::RegisterBenchmark ("transforms Fourier engine via FFTW", transforms<FftwTransforms, 5, 2>);
    benchmark::RegisterBenchmark ("editor repaint 800x920", editorRepaint)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("image fill 800x920", imageFill)->Unit (benchmark::kMillisecond);

    // Repetitions with interleaving unless the caller chooses otherwise; medians are reported.
    std::vector<char*> args (argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5", aggregates = "--benchmark_report_aggregates_only=true",
                interleave = "--benchmark_enable_random_interleaving=true";
    if (argc == 1)
        args.insert (args.end(), { repetitions.data(), aggregates.data(), interleave.data() });
    int count = static_cast<int> (args.size());
    benchmark::Initialize (&count, args.data());

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
