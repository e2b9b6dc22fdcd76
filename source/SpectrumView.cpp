#include "SpectrumView.h"

#include "Skin.h"

#include <algorithm>
#include <cmath>

namespace brivetui
{
namespace
{
constexpr float margin = 12.0f;
constexpr float labelStrip = 14.0f; // frequency labels below the plot
constexpr float lowestHz = 20.0f;
constexpr float decades = 3.0f; // 20 Hz to 20 kHz
constexpr float outputTopDb = 6.0f;
constexpr float outputRangeDb = 72.0f; // +6 to -66 dB over the plot height
constexpr float reductionTopDb = 1.0f;
constexpr float reductionBottomDb = -30.0f;
constexpr float gridHz[] = { 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f, 20000.0f };
constexpr int gridLines[] = { 6, 18, 30, 42, 54, 66 }; // dB below the top of the output scale

juce::String frequencyText (float hz)
{
    return hz >= 1000.0f ? juce::String (juce::roundToInt (hz / 1000.0f)) + "k" : juce::String ((int) hz);
}
} // namespace

SpectrumGeometry SpectrumGeometry::forSize (float width, float height) noexcept
{
    SpectrumGeometry geo {};
    geo.plotX = margin;
    geo.top = margin;
    geo.plotW = std::max (width - 2.0f * margin, 0.0f);
    const float h = std::max (height - 2.0f * margin, 0.0f);
    geo.plotH = h - std::min (h, labelStrip);
    geo.bottom = geo.top + geo.plotH;
    geo.right = geo.plotX + geo.plotW;
    geo.rTop = geo.top + 6.0f;
    geo.rH = (geo.bottom - 4.0f) - geo.rTop;
    return geo;
}

float SpectrumGeometry::xForHz (float hz) const noexcept
{
    return std::log10 (std::max (hz, lowestHz) / lowestHz) / decades * plotW + plotX;
}

float SpectrumGeometry::yForDb (float outputDb) const noexcept
{
    return top + (outputTopDb - std::clamp (outputDb, outputTopDb - outputRangeDb, outputTopDb)) * plotH / outputRangeDb;
}

juce::Rectangle<float> SpectrumGeometry::levelLabel (int dbBelowTop) const noexcept
{
    const float y = (float) dbBelowTop * plotH / outputRangeDb + top;
    return { plotX + 2.0f, y - 12.0f, 26.0f, 12.0f };
}

juce::Rectangle<float> SpectrumGeometry::frequencyLabel (float hz) const noexcept
{
    return { xForHz (hz) - 16.0f, bottom + 1.0f, 32.0f, 12.0f };
}

juce::Rectangle<float> SpectrumGeometry::outputCaption() const noexcept
{
    return { plotX + 32.0f, 0.0f, 70.0f, top };
}

juce::Rectangle<float> SpectrumGeometry::reductionCaption() const noexcept
{
    return { right - 84.0f, 0.0f, 80.0f, top };
}

float SpectrumGeometry::yForReduction (float reductionDb) const noexcept
{
    return rTop
        + (reductionTopDb - std::clamp (reductionDb, reductionBottomDb, reductionTopDb)) * rH / (reductionTopDb - reductionBottomDb);
}

SpectrumView::SpectrumView (BrivetAudioProcessor& processorToShow) : processor (processorToShow)
{
    startTimerHz (30);
}

void SpectrumView::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (bg1);
    g.fillRoundedRectangle (bounds, 8.0f);
    g.setColour (stroke);
    g.drawRoundedRectangle (bounds.reduced (0.5f), 8.0f, 1.0f);
    g.setFont (monoFont (10.0f));

    const auto geo = SpectrumGeometry::forSize (bounds.getWidth(), bounds.getHeight());

    for (const float hz : gridHz)
    {
        const float x = geo.xForHz (hz);
        g.setColour (stroke.withAlpha (0.5f));
        g.drawVerticalLine ((int) x, geo.top, geo.bottom);
        g.setColour (textDim);
        g.drawText (frequencyText (hz), geo.frequencyLabel (hz), juce::Justification::centred, true);
    }

    for (const int k : gridLines)
    {
        const float y = (float) k * geo.plotH / outputRangeDb + geo.top;
        g.setColour (stroke.withAlpha (0.4f));
        g.drawHorizontalLine ((int) y, geo.plotX, geo.right);
        g.setColour (textDim);
        g.drawText (juce::String ((int) outputTopDb - k), geo.levelLabel (k), juce::Justification::left, true);
    }

    const auto& analyzer = processor.analyzer;
    const auto curve = [&] (const auto& values, auto yFor)
    {
        juce::Path path;
        for (int i = 0; i < brivet::SpectrumAnalyzer::numPoints; ++i)
        {
            const auto point = juce::Point<float> (geo.xForHz (analyzer.pointFreqHz[(size_t) i]),
                                                   (geo.*yFor) (values[(size_t) i].load (std::memory_order_relaxed)));
            if (i == 0)
                path.startNewSubPath (point);
            else
                path.lineTo (point);
        }
        return path;
    };
    // The curve's fill closes along a horizontal edge at `edgeY`.
    const auto drawCurve = [&] (const juce::Path& path, float edgeY, juce::Colour colour, float fillAlpha, float thickness)
    {
        auto fill = path;
        fill.lineTo (geo.right, edgeY);
        fill.lineTo (geo.plotX, edgeY);
        fill.closeSubPath();
        g.setColour (colour.withAlpha (fillAlpha));
        g.fillPath (fill);
        g.setColour (colour);
        g.strokePath (path, juce::PathStrokeType (thickness));
    };

    drawCurve (curve (analyzer.outputDb, &SpectrumGeometry::yForDb), geo.bottom, accent, 0.16f, 1.6f);
    drawCurve (curve (analyzer.reductionDb, &SpectrumGeometry::yForReduction), geo.rTop, peak, 0.1f, 2.0f);

    g.setFont (uiFont (11.0f));
    g.setColour (accent);
    g.drawText ("OUTPUT", geo.outputCaption(), juce::Justification::centredLeft, true);
    g.setColour (peak);
    g.drawText ("REDUCTION", geo.reductionCaption(), juce::Justification::centredRight, true);
}
} // namespace brivetui
