// The LV2 plug-in's entry point.
//
// The LV2 bundle declares the sidechain inputs optional, so a host may leave them unconnected,
// but JUCE's LV2 wrapper copies every audio input from whatever the host connected, a null
// pointer included. Its entry point is compiled under the name juce_lv2_descriptor (see
// CMakeLists.txt); this one hands out the same descriptor with instantiate and connect_port
// wrapped so that every audio input reads silence until the host connects a buffer, and again
// whenever the host connects null. Instances keep JUCE's own handle, so the state interface and
// the editor's instance access work unchanged.

#include "PluginProcessor.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cstring>

extern "C" const LV2_Descriptor* juce_lv2_descriptor (uint32_t index);

namespace
{
// The wrapper declares every input bus at its widest, stereo: the main bus, then each sidechain.
constexpr uint32_t numAudioInputs = 2 * (1 + brivet::numSources);

// What an unconnected input reads. Nothing ever writes it; a host whose blocks are longer than
// this gets no instance.
constexpr size_t maxSilentBlock = 1 << 16;
alignas (64) std::array<float, maxSilentBlock> silence {};

const LV2_Descriptor* framework = nullptr;

const void* featureData (const LV2_Feature* const* features, const char* uri)
{
    for (auto* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

template <typename Number>
double read (const LV2_Options_Option& option)
{
    return option.size == sizeof (Number) ? static_cast<double> (*static_cast<const Number*> (option.value)) : 0.0;
}

// The host's largest block, from its options, in any numeric type; 0 when it gives none.
double maxBlockLength (const LV2_Feature* const* features)
{
    const auto* map = static_cast<const LV2_URID_Map*> (featureData (features, LV2_URID__map));
    const auto* options = static_cast<const LV2_Options_Option*> (featureData (features, LV2_OPTIONS__options));
    if (map == nullptr || options == nullptr)
        return 0.0;

    const auto urid = [map] (const char* uri) { return map->map (map->handle, uri); };
    const auto key = urid (LV2_BUF_SIZE__maxBlockLength);
    for (auto* o = options; o->key != 0 || o->value != nullptr; ++o)
    {
        if (o->key != key || o->value == nullptr)
            continue;
        if (o->type == urid (LV2_ATOM__Int))
            return read<int32_t> (*o);
        if (o->type == urid (LV2_ATOM__Long))
            return read<int64_t> (*o);
        if (o->type == urid (LV2_ATOM__Float))
            return read<float> (*o);
        if (o->type == urid (LV2_ATOM__Double))
            return read<double> (*o);
    }
    return 0.0;
}

LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
{
    if (maxBlockLength (features) > static_cast<double> (maxSilentBlock))
        return nullptr;

    auto* handle = framework->instantiate (framework, sampleRate, bundlePath, features);
    if (handle != nullptr)
        for (uint32_t port = 0; port < numAudioInputs; ++port)
            framework->connect_port (handle, port, silence.data());
    return handle;
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    framework->connect_port (handle, port, data == nullptr && port < numAudioInputs ? silence.data() : data);
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    static const LV2_Descriptor descriptor = []
    {
        framework = juce_lv2_descriptor (0);
        auto wrapped = *framework;
        wrapped.instantiate = instantiate;
        wrapped.connect_port = connectPort;
        return wrapped;
    }();

    return index == 0 ? &descriptor : nullptr;
}
