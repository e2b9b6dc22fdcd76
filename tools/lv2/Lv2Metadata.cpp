// tressel_lv2_metadata BUNDLE: completes the LV2 bundle's metadata after JUCE's helper has written
// it, at build time. JUCE 7.0.5 writes the sidechain inputs as anonymous main inputs ("Audio In 3"),
// the scale points of a choice parameter as normalised values although the parameter's range (and
// what the plug-in reads) is the choice index, empty maintainer links, and presets that only select
// a host program. This program names each sidechain input by its drum and side, marks it as a
// sidechain, gives the choice scale points their indices, drops the empty links, types the plug-in
// as the project its maintainer and release describe, and writes the factory presets as complete
// states from the processor's own table in place of the program presets. Any text it expects and
// does not find stops the build, so a change in JUCE's output cannot pass unnoticed.

#include "PluginProcessor.h"

#include <iostream>
#include <stdexcept>

namespace
{
const juce::String pluginUri { JucePlugin_LV2URI };

struct MissingText : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

void replaceOnce (juce::String& text, const juce::String& from, const juce::String& to, int start = 0)
{
    const int at = text.indexOf (start, from);
    if (at < 0)
        throw MissingText (("\"" + from + "\"").toStdString());
    text = text.replaceSection (at, from.length(), to);
}

// The text of the statement that starts with `subject` on a line of its own, up to its final " .".
juce::Range<int> statement (const juce::String& text, const juce::String& subject)
{
    const int start = text.indexOf (subject + "\n");
    const int end = start < 0 ? -1 : text.indexOf (start, " .\n");
    if (end < 0)
        throw MissingText (subject.toStdString());
    return { start, end };
}

// A choice parameter's scale points carry its choice indices, the values the plug-in reads.
void numberChoices (juce::String& dsp, const juce::AudioParameterChoice& choice)
{
    auto range = statement (dsp, "plug:" + choice.getParameterID());
    for (int index = 0; index < choice.choices.size(); ++index)
    {
        const auto label = "rdfs:label \"" + choice.choices[index] + "\" ;\n\t\trdf:value ";
        const int at = dsp.indexOf (range.getStart(), label);
        const int valueEnd = at < 0 ? -1 : dsp.indexOf (at + label.length(), " ;");
        if (at < 0 || valueEnd > range.getEnd())
            throw MissingText (("scale point " + choice.choices[index]).toStdString());
        dsp = dsp.replaceSection (at + label.length(), valueEnd - at - label.length(), juce::String (index));
        range = statement (dsp, "plug:" + choice.getParameterID());
    }
}

// Each stereo sidechain bus's two ports: "Kick L", "Kick R" and so on, marked as sidechain inputs
// of the main input group.
void nameSidechains (juce::String& dsp, const BrivetAudioProcessor& processor)
{
    for (int source = 0; source < brivet::numSources; ++source)
    {
        const int bus = source + 1;
        const auto group = "plug:input_group_" + juce::String (bus + 1);
        const auto busName = processor.getBus (true, bus)->getName();
        replaceOnce (dsp, "\tlv2:name \"" + busName + "\" ;\n\tlv2:symbol \"input_group_" + juce::String (bus + 1) + "\" .",
                     "\tlv2:name \"" + busName + "\" ;\n\tlv2:symbol \"input_group_" + juce::String (bus + 1)
                         + "\" ;\n"
                           "\tpg:sideChainOf plug:input_group_1 .");

        for (const auto* side : { "L", "R" })
        {
            const int port = 2 * bus + (juce::String (side) == "L" ? 0 : 1);
            const auto oldName = "lv2:name \"Audio In " + juce::String (port + 1) + "\" ;";
            const int at = dsp.indexOf (oldName);
            const auto expected = "\t\tpg:group " + group
                + " ;\n\t\tlv2:portProperty lv2:connectionOptional ;\n"
                  "\t\tlv2:designation <http://lv2plug.in/ns/ext/port-groups#"
                + (juce::String (side) == "L" ? "left" : "right") + "> ;";
            if (at < 0 || dsp.indexOf (at, expected) != at + oldName.length() + 1)
                throw MissingText (("port " + juce::String (port) + " of " + busName).toStdString());
            replaceOnce (dsp, "lv2:portProperty lv2:connectionOptional ;", "lv2:portProperty lv2:connectionOptional , lv2:isSideChain ;",
                         at);
            replaceOnce (dsp, oldName, "lv2:name \"" + busName + " " + side + "\" ;", at);
        }
    }
}

juce::String slug (const juce::String& name)
{
    juce::String result;
    for (auto c : name.toLowerCase())
        result << (juce::CharacterFunctions::isLetterOrDigit (c)   ? juce::String::charToString (c)
                       : result.endsWith ("-") || result.isEmpty() ? juce::String()
                                                                   : juce::String ("-"));
    return result.trimCharactersAtEnd ("-");
}

// The factory presets as LV2 presets: each holds the plug-in state that applying it gives, in the
// form the wrapper restores (the state blob as MemoryBlock base64 text).
juce::String presets (BrivetAudioProcessor& processor)
{
    juce::String text;
    text << "<" << pluginUri << ":StateString>\n"
         << "\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;\n"
         << "\trdfs:label \"Plug-in state\" ;\n"
         << "\trdfs:comment \"The plug-in's saved state, as its editor and host programs restore it.\" ;\n"
         << "\trdfs:range <http://lv2plug.in/ns/ext/atom#String> .\n\n";

    const auto& table = brivet::factoryPresets();
    for (size_t i = 0; i < table.size(); ++i)
    {
        processor.applyPreset (static_cast<int> (i));
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        text << "<" << pluginUri << ":preset-" << slug (table[i].name) << ">\n"
             << "\ta pset:Preset ;\n"
             << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
             << "\trdfs:label \"" << table[i].name << "\" ;\n"
             << "\tstate:state [\n"
             << "\t\t<" << pluginUri << ":StateString> \"" << state.toBase64Encoding() << "\" ;\n"
             << "\t] .\n\n";
    }
    return text;
}

// JUCE's presets that select a host program: the full-state presets above replace them.
void removeProgramPresets (juce::String& manifest, int numPrograms)
{
    for (int i = 1; i <= numPrograms; ++i)
    {
        const auto range = statement (manifest, "<" + pluginUri + ":preset" + juce::String (i) + ">");
        manifest = manifest.replaceSection (range.getStart(), range.getLength() + juce::String (" .\n\n").length(), {});
    }
    if (manifest.contains (":Program>"))
        throw MissingText ("a program preset past the program list");
}

void rewrite (const juce::File& file, const std::function<void (juce::String&)>& change)
{
    auto text = file.loadFileAsString();
    if (text.isEmpty())
        throw MissingText (file.getFullPathName().toStdString());
    change (text);
    if (! file.replaceWithText (text, false, false, "\n"))
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: tressel_lv2_metadata BUNDLE\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File bundle = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    BrivetAudioProcessor processor;

    try
    {
        rewrite (bundle.getChildFile ("dsp.ttl"),
                 [&] (juce::String& dsp)
                 {
                     replaceOnce (dsp, "\ta lv2:Plugin ;\n\tdoap:name", "\ta lv2:Plugin , doap:Project ;\n\tdoap:name");
                     replaceOnce (dsp, "\t\tfoaf:homepage <> ;\n", {});
                     replaceOnce (dsp, "\t\tfoaf:mbox <> ;\n", {});
                     for (auto* param : processor.getParameters())
                         if (const auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (param))
                             numberChoices (dsp, *choice);
                     nameSidechains (dsp, processor);
                 });

        rewrite (bundle.getChildFile ("manifest.ttl"),
                 [&] (juce::String& manifest)
                 {
                     removeProgramPresets (manifest, processor.getNumPrograms());
                     manifest << presets (processor);
                 });
    }
    catch (const MissingText& missing)
    {
        std::cerr << "tressel_lv2_metadata: JUCE's LV2 metadata in " << bundle.getFullPathName()
                  << " lacks what this program rewrites: " << missing.what() << "\n";
        return 1;
    }
    catch (const std::exception& error)
    {
        std::cerr << "tressel_lv2_metadata: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
