// The built LV2 bundle in a host made with lilv, the LV2 host library that Ardour and other hosts
// use: the ports it declares, blocks run with the sidechain inputs unconnected, partly or fully
// connected, the Engine parameter set by each of its scale points through a patch:Set message,
// the factory presets, and the bundle's metadata checked by sord_validate against the LV2
// schemas Debian ships.

#include "ChildProgram.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

// Debian's lilv, the library hosts link; JUCE's include path carries a copy of its headers.
#include <lilv-0/lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>

#include <array>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int latency = brivet::latencySamples;
constexpr uint32_t numAudioInputs = 8; // the main pair, then a pair per drum
const std::string pluginUri = JucePlugin_LV2URI;
const std::array<const char*, numAudioInputs> inputNames { "Audio In 1", "Audio In 2", "Kick L", "Kick R",
                                                           "Snare L",    "Snare R",    "Toms L", "Toms R" };

// URIDs as a host hands them out: one number per URI, for as long as the host lives.
class Urids
{
public:
    Urids()
    {
        map = { this, [] (LV2_URID_Map_Handle self, const char* uri) { return static_cast<Urids*> (self)->urid (uri); } };
        unmap = { this, [] (LV2_URID_Unmap_Handle self, LV2_URID id) { return static_cast<Urids*> (self)->uri (id); } };
    }

    LV2_URID urid (const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return static_cast<LV2_URID> (i + 1);
        uris.emplace_back (uri);
        return static_cast<LV2_URID> (uris.size());
    }

    const char* uri (LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }

    LV2_URID_Map map;
    LV2_URID_Unmap unmap;

private:
    std::vector<std::string> uris;
};

using Node = std::unique_ptr<LilvNode, decltype (&lilv_node_free)>;

// The world of one bundle: the built one, and nothing installed elsewhere.
struct Bundle
{
    Bundle()
    {
        const auto folder = juce::File (TRESSEL_LV2_BUNDLE).getFullPathName() + "/";
        Node bundleUri (lilv_new_file_uri (world.get(), nullptr, folder.toRawUTF8()), lilv_node_free);
        lilv_world_load_bundle (world.get(), bundleUri.get());
        Node uri (lilv_new_uri (world.get(), pluginUri.c_str()), lilv_node_free);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), uri.get());
        lilv_world_load_resource (world.get(), uri.get()); // the plug-in's own data, parameters included
    }

    Node node (const std::string& uri) { return { lilv_new_uri (world.get(), uri.c_str()), lilv_node_free }; }

    const LilvPort* port (const char* symbol)
    {
        Node s (lilv_new_string (world.get(), symbol), lilv_node_free);
        return lilv_plugin_get_port_by_symbol (plugin, s.get());
    }

    uint32_t index (const char* symbol) { return lilv_port_get_index (plugin, port (symbol)); }

    std::unique_ptr<LilvWorld, decltype (&lilv_world_free)> world { lilv_world_new(), lilv_world_free };
    const LilvPlugin* plugin = nullptr;
};

// One instance as a host runs it: audio, the control sequence in and out, latency, free-wheeling
// and enabled ports. Sidechain inputs are connected only when asked.
class Instance
{
public:
    Instance (Bundle& bundleToUse, Urids& urids) : bundle (bundleToUse), ids (urids)
    {
        const LV2_URID intType = ids.urid (LV2_ATOM__Int);
        options = { { LV2_OPTIONS_INSTANCE, 0, ids.urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlockValue },
                    { LV2_OPTIONS_INSTANCE, 0, ids.urid (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlockValue },
                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
        optionsFeature.data = options.data();
        features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };
        instance = lilv_plugin_instantiate (bundle.plugin, sampleRate, features.data());
        if (instance == nullptr)
            return;

        for (auto& buffer : audio)
            buffer.assign (blockSize, 0.0f);
        for (uint32_t port = 0; port < 2; ++port)
            lilv_instance_connect_port (instance, port, audio[port].data());
        for (uint32_t output = 0; output < 2; ++output)
            lilv_instance_connect_port (instance, bundle.index (output == 0 ? "audio_out_1" : "audio_out_2"),
                                        audio[numAudioInputs + output].data());
        lilv_instance_connect_port (instance, bundle.index ("in"), controlIn.data());
        lilv_instance_connect_port (instance, bundle.index ("out"), controlOut.data());
        lilv_instance_connect_port (instance, bundle.index ("latency"), &latencyValue);
        lilv_instance_connect_port (instance, bundle.index ("freeWheeling"), &freeWheeling);
        lilv_instance_connect_port (instance, bundle.index ("enabled"), &enabled);
        lv2_atom_forge_init (&forge, &ids.map);
        clearControlIn();
        lilv_instance_activate (instance);
    }

    ~Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    void connectSidechain (uint32_t port, bool connected)
    {
        lilv_instance_connect_port (instance, port, connected ? audio[port].data() : nullptr);
    }

    // A patch:Set on the control input, as a host sets a parameter; read with the next block.
    void set (const std::string& parameterId, float value)
    {
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &frame, 0, ids.urid (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, ids.urid (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, ids.urid ((pluginUri + ":" + parameterId).c_str()));
        lv2_atom_forge_key (&forge, ids.urid (LV2_PATCH__value));
        lv2_atom_forge_float (&forge, value);
        lv2_atom_forge_pop (&forge, &frame);
    }

    // Runs the input (main channels 0 and 1, then the sidechain channels) in blocks and returns
    // the two outputs.
    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& input)
    {
        juce::AudioBuffer<float> output (2, input.getNumSamples());
        for (int start = 0; start + blockSize <= input.getNumSamples(); start += blockSize)
        {
            for (int ch = 0; ch < input.getNumChannels(); ++ch)
                std::copy_n (input.getReadPointer (ch, start), blockSize, audio[static_cast<size_t> (ch)].data());

            auto* out = reinterpret_cast<LV2_Atom_Sequence*> (controlOut.data());
            out->atom.size = static_cast<uint32_t> (controlOut.size() - sizeof (LV2_Atom));
            lilv_instance_run (instance, blockSize);
            clearControlIn();

            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, start, audio[numAudioInputs + static_cast<size_t> (ch)].data(), blockSize);
        }
        return output;
    }

    LilvInstance* instance = nullptr;
    std::vector<const LV2_Feature*> features;

private:
    void clearControlIn()
    {
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (controlIn.data()), controlIn.size() * sizeof (uint64_t));
        lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
    }

    Bundle& bundle;
    Urids& ids;
    int32_t maxBlockValue = blockSize;
    int32_t minBlockValue = 1;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature { LV2_URID__map, &ids.map };
    LV2_Feature unmapFeature { LV2_URID__unmap, &ids.unmap };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, nullptr };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    std::array<std::vector<float>, numAudioInputs + 2> audio;
    std::vector<uint64_t> controlIn = std::vector<uint64_t> (2048); // 8-byte aligned, as atoms need
    std::vector<uint64_t> controlOut = std::vector<uint64_t> (2048);
    LV2_Atom_Forge forge {};
    LV2_Atom_Forge_Frame sequenceFrame {};
    float latencyValue = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
};

// Overheads of low thumps in quiet noise, and the thumps alone on the kick's close microphone:
// what the blind engine hears without a reference and the reference engine learns from.
juce::AudioBuffer<float> drumSignal()
{
    juce::AudioBuffer<float> signal (numAudioInputs, 96 * blockSize);
    signal.clear();
    juce::Random random (7);
    for (int i = 0; i < signal.getNumSamples(); ++i)
    {
        const double t = (i % 12000) / sampleRate;
        const auto thump = static_cast<float> (0.6 * std::exp (-t / 0.06) * std::sin (juce::MathConstants<double>::twoPi * 60.0 * t));
        for (int ch = 0; ch < 2; ++ch)
            signal.setSample (ch, i, 0.5f * thump + 0.02f * (random.nextFloat() * 2.0f - 1.0f));
        signal.setSample (2, i, thump);
        signal.setSample (3, i, thump);
    }
    return signal;
}

// Energy of a - b relative to the energy of b, in dB, over the samples past the latency.
double differenceDb (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int shiftOfB = 0)
{
    double diff = 0.0, ref = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 2 * latency; i < a.getNumSamples(); ++i)
        {
            const double x = b.getSample (ch, i - shiftOfB);
            const double d = a.getSample (ch, i) - x;
            diff += d * d;
            ref += x * x;
        }
    return diff == 0.0 ? -400.0 : 10.0 * std::log10 (diff / ref);
}

class Lv2Bundle : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE (bundle.plugin, nullptr) << "no plug-in " << pluginUri << " in " << TRESSEL_LV2_BUNDLE; }

    // Heap-allocated: the instance's features point into it.
    std::unique_ptr<Instance> instantiate() { return std::make_unique<Instance> (bundle, urids); }

    Urids urids;
    Bundle bundle;
};

TEST_F (Lv2Bundle, NamesItsInputsAndMarksTheSidechains)
{
    auto isSideChain = bundle.node (LV2_CORE_PREFIX "isSideChain");
    auto optional = bundle.node (LV2_CORE__connectionOptional);
    auto audioPort = bundle.node (LV2_CORE__AudioPort);
    auto inputPort = bundle.node (LV2_CORE__InputPort);

    for (uint32_t index = 0; index < numAudioInputs; ++index)
    {
        SCOPED_TRACE (index);
        const auto* port = lilv_plugin_get_port_by_index (bundle.plugin, index);
        ASSERT_NE (port, nullptr);
        EXPECT_TRUE (lilv_port_is_a (bundle.plugin, port, audioPort.get()) && lilv_port_is_a (bundle.plugin, port, inputPort.get()));
        Node name (lilv_port_get_name (bundle.plugin, port), lilv_node_free);
        EXPECT_STREQ (lilv_node_as_string (name.get()), inputNames[index]);
        const bool sidechain = index >= 2;
        EXPECT_EQ (lilv_port_has_property (bundle.plugin, port, isSideChain.get()), sidechain);
        EXPECT_EQ (lilv_port_has_property (bundle.plugin, port, optional.get()), sidechain);
    }
}

// Unconnected sidechain inputs read as silence, whether never connected or connected to null:
// the output equals that of silent buffers, and a connected kick changes it.
TEST_F (Lv2Bundle, SidechainsLeftUnconnectedReadAsSilence)
{
    const auto signal = drumSignal();
    auto withoutKick = signal;
    for (int ch = 2; ch < withoutKick.getNumChannels(); ++ch)
        withoutKick.clear (ch, 0, withoutKick.getNumSamples());

    struct Case
    {
        const char* name;
        std::vector<uint32_t> connected; // sidechain ports given buffers
        bool nullAfterConnecting;
    };
    const Case cases[] = {
        { "noneConnected", {}, false },
        { "kickOnly", { 2, 3 }, false },
        { "snareAndTomsOnly", { 4, 5, 6, 7 }, false },
        { "allConnectedThenNull", { 2, 3, 4, 5, 6, 7 }, true },
    };

    const auto render = [&] (const Case& c, const juce::AudioBuffer<float>& input)
    {
        auto instance = instantiate();
        EXPECT_NE (instance->instance, nullptr);
        for (uint32_t port = 2; port < numAudioInputs; ++port)
        {
            const bool connected = std::find (c.connected.begin(), c.connected.end(), port) != c.connected.end();
            if (connected)
                instance->connectSidechain (port, true);
            if (c.nullAfterConnecting)
                instance->connectSidechain (port, false);
        }
        instance->set (brivet::ParameterIDs::engineMode, static_cast<float> (brivet::EngineMode::ReferencePlusBlind));
        return instance->process (input);
    };

    const auto silentSidechains = render ({ "allSilent", { 2, 3, 4, 5, 6, 7 }, false }, withoutKick);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const bool hearsKick = std::find (c.connected.begin(), c.connected.end(), 2u) != c.connected.end() && ! c.nullAfterConnecting;
        const auto output = render (c, signal);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE (juce::FloatVectorOperations::findMinAndMax (output.getReadPointer (ch), output.getNumSamples()).getLength()
                         < 10.0f);
        if (hearsKick)
            EXPECT_GT (differenceDb (output, silentSidechains), -60.0);
        else
            EXPECT_EQ (differenceDb (output, silentSidechains), -400.0);
    }
}

// Each scale point of "Engine", sent as a host sends it, runs the mode its label names: "Off"
// passes the input exactly; the blind engine changes the output whatever the sidechains; the
// reference engine changes it only when a reference plays.
TEST_F (Lv2Bundle, EngineScalePointsSelectTheModesTheyName)
{
    auto engine = bundle.node (pluginUri + ":engineMode");
    auto scalePoint = bundle.node (LV2_CORE__scalePoint);
    auto labelKey = bundle.node (LILV_NS_RDFS "label");
    auto valueKey = bundle.node (LILV_NS_RDF "value");

    const auto signal = drumSignal();
    auto withoutKick = signal;
    for (int ch = 2; ch < withoutKick.getNumChannels(); ++ch)
        withoutKick.clear (ch, 0, withoutKick.getNumSamples());

    const auto render = [&] (float value, const juce::AudioBuffer<float>& input)
    {
        auto instance = instantiate();
        for (uint32_t port = 2; port < numAudioInputs; ++port)
            instance->connectSidechain (port, true);
        instance->set ("engineMode", value);
        return instance->process (input);
    };

    std::set<std::string> modesSeen;
    auto* points = lilv_world_find_nodes (bundle.world.get(), engine.get(), scalePoint.get(), nullptr);
    LILV_FOREACH (nodes, i, points)
    {
        const auto* point = lilv_nodes_get (points, i);
        Node label (lilv_world_get (bundle.world.get(), point, labelKey.get(), nullptr), lilv_node_free);
        Node value (lilv_world_get (bundle.world.get(), point, valueKey.get(), nullptr), lilv_node_free);
        ASSERT_TRUE (label && value);
        const std::string name = lilv_node_as_string (label.get());
        SCOPED_TRACE (name);

        const auto withReference = render (lilv_node_as_float (value.get()), signal);
        const auto withoutReference = render (lilv_node_as_float (value.get()), withoutKick);
        const bool passesInput = differenceDb (withoutReference, withoutKick, latency) < -80.0;
        const bool followsReference = differenceDb (withReference, withoutReference) > -60.0;

        const std::string mode =
            passesInput ? (followsReference ? "Reference" : "Off") : (followsReference ? "Reference + Blind" : "Blind");
        EXPECT_EQ (mode, name);
        modesSeen.insert (name);
    }
    lilv_nodes_free (points);
    EXPECT_EQ (modesSeen, (std::set<std::string> { "Off", "Blind", "Reference", "Reference + Blind" }));
}

// The factory presets, loaded as a host loads LV2 presets, give the plug-in exactly the state
// that applying them in the editor gives.
TEST_F (Lv2Bundle, FactoryPresetsLoadTheirSettings)
{
    auto presetClass = bundle.node (LV2_PRESETS__Preset);
    auto* presets = lilv_plugin_get_related (bundle.plugin, presetClass.get());
    std::vector<std::string> labels;
    const std::regex stateText (":StateString> \"([^\"]*)\"");

    LILV_FOREACH (nodes, i, presets)
    {
        const auto* preset = lilv_nodes_get (presets, i);
        lilv_world_load_resource (bundle.world.get(), preset);
        auto* state = lilv_state_new_from_world (bundle.world.get(), &urids.map, preset);
        ASSERT_NE (state, nullptr);
        const std::string label = lilv_state_get_label (state) != nullptr ? lilv_state_get_label (state) : "";
        labels.push_back (label);
        SCOPED_TRACE (label);

        auto instance = instantiate();
        lilv_state_restore (state, instance->instance, nullptr, nullptr, 0, instance->features.data());
        lilv_state_free (state);

        auto* saved = lilv_state_new_from_instance (bundle.plugin, instance->instance, &urids.map, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, 0, instance->features.data());
        auto* text = lilv_state_to_string (bundle.world.get(), &urids.map, &urids.unmap, saved, "urn:saved", nullptr);
        std::smatch match;
        const std::string savedText (text);
        lilv_free (text);
        lilv_state_free (saved);
        ASSERT_TRUE (std::regex_search (savedText, match, stateText)) << savedText;

        juce::MemoryBlock blob;
        ASSERT_TRUE (blob.fromBase64Encoding (match[1].str()));
        BrivetAudioProcessor loaded, expected;
        loaded.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
        expected.applyPreset (brivet::findFactoryPreset (label).value_or (-1));
        EXPECT_EQ (loaded.getCurrentProgram(), expected.getCurrentProgram());
        for (auto* param : expected.getParameters())
        {
            const auto* p = dynamic_cast<juce::RangedAudioParameter*> (param);
            EXPECT_EQ (loaded.apvts.getRawParameterValue (p->getParameterID())->load(),
                       expected.apvts.getRawParameterValue (p->getParameterID())->load())
                << p->getParameterID();
        }
    }
    lilv_nodes_free (presets);

    std::vector<std::string> expectedLabels;
    for (const auto& preset : brivet::factoryPresets())
        expectedLabels.emplace_back (preset.name);
    std::sort (labels.begin(), labels.end());
    std::sort (expectedLabels.begin(), expectedLabels.end());
    EXPECT_EQ (labels, expectedLabels);
}

//==============================================================================
// sord_validate's findings as "message | subject | predicate | object", one per entry.
std::set<std::string> validatorFindings (const juce::StringArray& files)
{
    juce::StringArray command { "sord_validate" };
    command.addArray (files);
    const auto run = testing_support::runTool (command, 120);
    EXPECT_TRUE (run.exitCode.has_value());

    std::set<std::string> findings;
    juce::String current;
    for (const auto& line : juce::StringArray::fromLines (run.output))
    {
        if (line.startsWith ("error:") || line.startsWith ("warning:") || line.startsWith ("Found "))
        {
            if (current.isNotEmpty())
                findings.insert (current.toStdString());
            current = line.startsWith ("Found ") ? juce::String() : line;
        }
        else if (current.isNotEmpty() && line.trim().isNotEmpty())
            current << " | " << line.trim();
    }
    if (current.isNotEmpty())
        findings.insert (current.toStdString());
    return findings;
}

// What the framework declares and hosts rely on: parameters flagged as enumerations or toggles,
// and the editor's extension data and idle feature.
bool comesFromTheFramework (const std::string& finding)
{
    return (finding.find ("Subject not in domain <http://lv2plug.in/ns/lv2core#Port>") != std::string::npos
            && finding.find ("lv2core#portProperty") != std::string::npos)
        || finding.find ("tressel:UI | http://lv2plug.in/ns/lv2core#") != std::string::npos;
}

TEST (Lv2Metadata, ValidatesAgainstTheLv2SchemasApartFromWhatTheFrameworkDeclares)
{
    juce::StringArray schemas;
    for (const auto& file : juce::File ("/usr/lib/lv2").findChildFiles (juce::File::findFiles, true, "*.ttl"))
        schemas.add (file.getFullPathName());
    ASSERT_FALSE (schemas.isEmpty()) << "the LV2 schemas (Debian's lv2-dev) are not installed";

    auto withBundle = schemas;
    for (const auto& file : juce::File (TRESSEL_LV2_BUNDLE).findChildFiles (juce::File::findFiles, false, "*.ttl"))
        withBundle.add (file.getFullPathName());

    const auto before = validatorFindings (schemas);
    for (const auto& finding : validatorFindings (withBundle))
        EXPECT_TRUE (before.count (finding) > 0 || comesFromTheFramework (finding)) << finding;
}
} // namespace
