// Benchmarks of the plug-in's processing, each reported as a multiple of a baseline measured in
// the same run (absolute times vary between machines; ratios do not), then the processing time
// of single host blocks at small buffer sizes against the time the block plays.
//
// Every subject processes 1024 samples per iteration: one hop of the Fourier engine, so a
// subject and its transform floor cover the same audio. The floor of a mode is the bare
// transforms it runs per hop: a forward per analysed channel that carries sound (the two
// overheads, and the three references where the reference engine runs) and an inverse per
// overhead, and for the adaptive subtraction an inverse and a forward per bleed path (two
// overheads times three drums). The product plans its transforms with FFTW_ESTIMATE, so that the
// same input gives the same output in every process; each floor is measured with those plans and
// with FFTW_MEASURE plans, the fastest this machine's FFTW finds.

#include "DrumKit.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "RealFft.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <set>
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
// Real drums whose close microphones hear the whole kit, so all three references stay active (a
// silent reference skips its paths).
const juce::AudioBuffer<float>& drumChannels()
{
    static const auto drums = drumkit::render ("Millo_MultiLayered2", { sampleRate, 20.0, 1, true });
    static const juce::AudioBuffer<float> channels = drums ? drums->busChannels() : juce::AudioBuffer<float>();
    return channels;
}

struct Mode
{
    const char* name;
    const char* preset; // each mode through the factory preset made for it; "Off" through "Init"
    float engineMode;
    brivet::ReferenceModel model;
    int forwardTransforms, inverseTransforms;
    brivet::BlindModel blindModel = brivet::BlindModel::Spectral;
};

// The adaptive subtraction also transforms each bleed path twice per hop; the spectral model
// needs no transform of its own.
constexpr auto adaptive = brivet::ReferenceModel::Adaptive;
constexpr auto spectral = brivet::ReferenceModel::Spectral;
const Mode modes[] = {
    { "Off", "Init", 0.0f, spectral, 2, 2 },
    { "Blind spectral", "Blind - Strong", 1.0f, spectral, 2, 2 },
    { "Blind classic", "Blind - Strong", 1.0f, spectral, 2, 2, brivet::BlindModel::Classic },
    { "Reference adaptive", "Reference - Full Kit", 2.0f, adaptive, 11, 8 },
    { "Reference spectral", "Reference - Full Kit", 2.0f, spectral, 5, 2 },
    { "Ref + Blind adaptive", "De-bleed + Polish (Both)", 3.0f, adaptive, 11, 8 },
    { "Ref + Blind spectral", "De-bleed + Polish (Both)", 3.0f, spectral, 5, 2 },
};

// The processor as a host drives it: stereo overheads, three mono sidechains.
struct ProcessorRig
{
    BrivetAudioProcessor processor;
    const juce::AudioBuffer<float>& input;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    int position = 0;

    ProcessorRig (const Mode& mode, int blockSize) : input (drumChannels())
    {
        processor.setBusesLayout (brivet::busesLayout (2, { 1, 1, 1 }));
        processor.applyPreset (brivet::findFactoryPreset (mode.preset).value());
        auto* engine = processor.apvts.getParameter (brivet::ParameterIDs::engineMode);
        engine->setValueNotifyingHost (engine->convertTo0to1 (mode.engineMode));
        auto* model = processor.apvts.getParameter (brivet::ParameterIDs::refModel);
        model->setValueNotifyingHost (model->convertTo0to1 (static_cast<float> (mode.model)));
        auto* blindModel = processor.apvts.getParameter (brivet::ParameterIDs::blindModel);
        blindModel->setValueNotifyingHost (blindModel->convertTo0to1 (static_cast<float> (mode.blindModel)));
        processor.prepareToPlay (sampleRate, blockSize);
        block.setSize (input.getNumChannels(), blockSize);

        for (int i = 0; i < static_cast<int> (3.0 * sampleRate) / blockSize; ++i) // warm up: engines learn
            processNextBlock();
    }

    void processNextBlock()
    {
        const int n = block.getNumSamples();
        if (position + n > input.getNumSamples())
            position = 0;
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, input, ch, position, n);
        position += n;
        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
};

void processBlockInMode (benchmark::State& state, const Mode& mode)
{
    if (drumChannels().getNumSamples() == 0)
    {
        state.SkipWithError ("hydrogen-drumkits is missing");
        return;
    }
    ProcessorRig rig (mode, blockSize);
    juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
        for (int i = 0; i < samplesPerIteration / blockSize; ++i)
            rig.processNextBlock();
    countAudio (state);
}

//==============================================================================
// A mode's transform floor: its transforms through the project's transform unit (FFTW's plans,
// out of place), each forward on a fresh windowed frame and each inverse on a fresh spectrum.
void transformFloor (benchmark::State& state, const Mode& mode)
{
    brivet::RealFft fft;
    fft.prepare (brivet::fftOrder);
    auto time = fft.allocateSignal();
    auto spectrum = fft.allocateSpectrum();
    const auto signal = makeNoise (1, 2 * fftSize + 2);
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        for (int i = 0; i < mode.forwardTransforms; ++i)
        {
            std::copy_n (signal.getReadPointer (0), fftSize, time.data());
            fft.forward (time.data(), spectrum.complexData());
        }
        for (int i = 0; i < mode.inverseTransforms; ++i)
        {
            std::copy_n (signal.getReadPointer (0), fftSize + 2, spectrum.data());
            fft.inverse (spectrum.complexData(), time.data());
        }
        benchmark::DoNotOptimize (time.data());
    }
    countAudio (state);
}

// The same floor on plans FFTW measured on this machine (out of place, aligned arrays, as the
// product's transform unit uses them).
void measuredPlanFloor (benchmark::State& state, const Mode& mode)
{
    auto* time = fftwf_alloc_real (fftSize);
    auto* spectrum = fftwf_alloc_complex (fftSize / 2 + 1);
    const auto forward = fftwf_plan_dft_r2c_1d (fftSize, time, spectrum, FFTW_MEASURE);
    const auto inverse = fftwf_plan_dft_c2r_1d (fftSize, spectrum, time, FFTW_MEASURE);
    const auto signal = makeNoise (1, 2 * fftSize + 2);
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        for (int i = 0; i < mode.forwardTransforms; ++i)
        {
            std::copy_n (signal.getReadPointer (0), fftSize, time);
            fftwf_execute_dft_r2c (forward, time, spectrum);
        }
        for (int i = 0; i < mode.inverseTransforms; ++i)
        {
            std::copy_n (signal.getReadPointer (0), fftSize + 2, reinterpret_cast<float*> (spectrum));
            fftwf_execute_dft_c2r (inverse, spectrum, time);
        }
        benchmark::DoNotOptimize (time);
    }
    countAudio (state);
    fftwf_destroy_plan (forward);
    fftwf_destroy_plan (inverse);
    fftwf_free (time);
    fftwf_free (spectrum);
}

juce::String processName (const Mode& mode)
{
    return "processBlock " + juce::String (mode.name);
}
juce::String transformCount (const Mode& mode)
{
    return juce::String (mode.forwardTransforms + mode.inverseTransforms);
}
juce::String floorName (const Mode& mode)
{
    return "transform floor (" + transformCount (mode) + ")";
}
juce::String measuredFloorName (const Mode& mode)
{
    return "measured-plan floor (" + transformCount (mode) + ")";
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
    ProcessorRig rig (modes[0], blockSize);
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
std::vector<std::pair<std::string, std::string>> ratioPairs()
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& mode : modes)
    {
        pairs.emplace_back (processName (mode).toStdString(), floorName (mode).toStdString());
        pairs.emplace_back (processName (mode).toStdString(), measuredFloorName (mode).toStdString());
    }
    pairs.emplace_back ("editor repaint 800x920", "image fill 800x920");
    return pairs;
}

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
        for (const auto& [subject, baseline] : ratioPairs())
            if (medians.count (subject) && medians.count (baseline))
                std::printf ("  %-28s / %-28s = %6.3f\n", subject.c_str(), baseline.c_str(), medians[subject] / medians[baseline]);
    }

private:
    std::map<std::string, double> medians;
};

//==============================================================================
// All of a frame's work lands in the block in which its hop completes, so with small host
// buffers that block is the one that must fit in its playing time. Thread CPU time, so that
// other processes on the machine do not count.
double threadMicroseconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) * 1.0e6 + static_cast<double> (t.tv_nsec) * 1.0e-3;
}

void reportBlockTimes()
{
    constexpr double seconds = 10.0;
    std::printf ("\nSingle host blocks over %.0f s of drums (thread CPU time; share of the time the block plays):\n", seconds);
    std::printf ("  %-18s %6s %10s %10s %8s %8s\n", "mode", "block", "p99 us", "worst us", "p99", "worst");
    juce::ScopedNoDenormals noDenormals;
    for (const auto& mode : modes)
        for (const int size : { 32, 64, 512 })
        {
            ProcessorRig rig (mode, size);
            std::vector<double> times (static_cast<size_t> (seconds * sampleRate / size));
            for (auto& t : times)
            {
                const double start = threadMicroseconds();
                rig.processNextBlock();
                t = threadMicroseconds() - start;
            }
            std::sort (times.begin(), times.end());
            const double p99 = times[times.size() * 99 / 100], worst = times.back();
            const double playing = size / sampleRate * 1.0e6;
            std::printf ("  %-18s %6d %10.1f %10.1f %7.1f%% %7.1f%%\n", mode.name, size, p99, worst, 100.0 * p99 / playing,
                         100.0 * worst / playing);
        }
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    std::set<juce::String> floors;
    for (const auto& mode : modes)
    {
        benchmark::RegisterBenchmark (processName (mode).toRawUTF8(), processBlockInMode, mode);
        if (floors.insert (floorName (mode)).second)
        {
            benchmark::RegisterBenchmark (floorName (mode).toRawUTF8(), transformFloor, mode);
            benchmark::RegisterBenchmark (measuredFloorName (mode).toRawUTF8(), measuredPlanFloor, mode);
        }
    }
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

    // A run of chosen benchmarks (a filter given) is for profiling them: nothing else runs.
    const bool filtered =
        std::any_of (argv, argv + argc, [] (const char* arg) { return juce::String (arg).startsWith ("--benchmark_filter"); });
    if (! filtered && drumChannels().getNumSamples() > 0)
        reportBlockTimes();
    return 0;
}
