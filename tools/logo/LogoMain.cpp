// Draws the plug-in's logo, embedded in the editor's header: a drum-shell ring in the accent
// colour around three braided strands, one per drum source. Transparent background, made to read
// on the dark header. Usage: tressel_logo <output.png>

#include "Skin.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr int width = 1371;
constexpr int height = 1073;

// One strand of the braid: a sine across the ring's inside, shifted by `phase`.
juce::Path strand (juce::Point<float> centre, float halfWidth, float amplitude, float phase)
{
    constexpr int steps = 240;
    constexpr float turns = 1.5f;
    juce::Path path;
    for (int i = 0; i <= steps; ++i)
    {
        const float t = (float) i / (float) steps;
        const float x = centre.x - halfWidth + 2.0f * halfWidth * t;
        // The strands narrow towards both ends, as a braid does where it is tied.
        const float envelope = std::sin (juce::MathConstants<float>::pi * t);
        const float y = centre.y + amplitude * envelope * std::sin (juce::MathConstants<float>::twoPi * turns * t + phase);
        if (i == 0)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }
    return path;
}

juce::Image drawLogo()
{
    using namespace brivetui;
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);

    const juce::Point<float> centre (width * 0.5f, height * 0.5f);
    const float ringRadius = height * 0.5f - 60.0f;

    g.setColour (accent.withAlpha (0.18f));
    g.drawEllipse (juce::Rectangle<float> (2.0f * ringRadius, 2.0f * ringRadius).withCentre (centre), 110.0f);
    g.setGradientFill (juce::ColourGradient (accent.brighter (0.35f), centre.x, centre.y - ringRadius, accent.darker (0.3f), centre.x,
                                             centre.y + ringRadius, false));
    g.drawEllipse (juce::Rectangle<float> (2.0f * ringRadius, 2.0f * ringRadius).withCentre (centre), 62.0f);

    const float halfWidth = ringRadius * 0.78f;
    const float amplitude = ringRadius * 0.36f;
    const juce::PathStrokeType strandStroke (46.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const juce::Colour colours[] = { text, accent, peak };
    for (int i = 0; i < 3; ++i)
    {
        const auto path = strand (centre, halfWidth, amplitude, juce::MathConstants<float>::twoPi * (float) i / 3.0f);
        g.setColour (bg0.withAlpha (0.85f)); // a dark edge keeps crossing strands apart
        g.strokePath (path, juce::PathStrokeType (66.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setColour (colours[i]);
        g.strokePath (path, strandStroke);
    }
    return image;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: tressel_logo <output.png>\n";
        return 2;
    }

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (drawLogo(), out))
    {
        std::cerr << "could not write " << file.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
