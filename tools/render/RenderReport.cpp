#include "RenderReport.h"

#include "Skin.h"

#include <cmath>

namespace brivet::render
{
namespace
{
constexpr double lowestHz = 20.0;
constexpr double highestHz = 20000.0;
constexpr double lowBandHz = 1000.0;
constexpr float floorDb = -100.0f;
constexpr double silentPower = 1.0e-9; // a column this quiet at the input has no meaningful reduction

double bandEdgeHz (int row)
{
    return lowestHz * std::pow (highestHz / lowestHz, static_cast<double> (row) / ReportSpectrogram::numRows);
}
} // namespace

ReportSpectrogram::ReportSpectrogram (double rate, juce::int64 samples)
    : sampleRate (rate), totalSamples (std::max<juce::int64> (0, samples)),
      columns (totalSamples == 0 ? 0 : static_cast<int> (juce::jlimit<juce::int64> (1, maxColumns, totalSamples / 256))),
      window (static_cast<size_t> (fftSize)), history (static_cast<size_t> (fftSize)), binPower (static_cast<size_t> (fftSize / 2 + 1)),
      levels (static_cast<size_t> (columns * numRows), floorDb), wholePower (static_cast<size_t> (columns)),
      lowPower (static_cast<size_t> (columns))
{
    fft.prepare (fftOrder);
    frame = fft.allocateSignal();
    spectrum = fft.allocateSpectrum();
    juce::dsp::WindowingFunction<float>::fillWindowingTables (window.data(), window.size(), juce::dsp::WindowingFunction<float>::hann,
                                                              false);
    const double binHz = sampleRate / fftSize;
    const int lastBin = fftSize / 2;
    for (int row = 0; row < numRows; ++row)
    {
        const int first = static_cast<int> (bandEdgeHz (row) / binHz);
        const int last = std::max (first, static_cast<int> (std::ceil (bandEdgeHz (row + 1) / binHz)) - 1);
        rowBins.emplace_back (first > lastBin ? -1 : first, std::min (last, lastBin)); // -1: above Nyquist
    }
    lowBins = std::min (lastBin + 1, static_cast<int> (std::ceil (lowBandHz / binHz)));
}

juce::int64 ReportSpectrogram::columnEnd (int column) const noexcept
{
    return (column + 1) * totalSamples / columns;
}

double ReportSpectrogram::secondsPerColumn() const noexcept
{
    return columns == 0 ? 0.0 : static_cast<double> (totalSamples) / columns / sampleRate;
}

float ReportSpectrogram::levelDb (int column, int row) const noexcept
{
    return levels[static_cast<size_t> (column * numRows + row)];
}

void ReportSpectrogram::push (const float* const* channels, int numChannels, int numSamples)
{
    const float scale = 1.0f / static_cast<float> (numChannels);
    for (int i = 0; i < numSamples && completedColumns < columns; ++i)
    {
        float mono = 0.0f;
        for (int ch = 0; ch < numChannels; ++ch)
            mono += channels[ch][i];
        history[static_cast<size_t> (historyWrite)] = mono * scale;
        historyWrite = (historyWrite + 1) % fftSize;

        if (++position == columnEnd (completedColumns))
            completeColumn();
    }
}

// Transforms the last fftSize samples (a window ending at the column's end) into one column.
void ReportSpectrogram::completeColumn()
{
    for (int i = 0; i < fftSize; ++i)
        frame.data()[i] = history[static_cast<size_t> ((historyWrite + i) % fftSize)] * window[static_cast<size_t> (i)];
    fft.forward (frame.data(), spectrum.complexData());

    // A full-scale sine peaks at a magnitude of fftSize / 4 through the Hann window.
    const float toFullScale = 4.0f / static_cast<float> (fftSize);
    for (int k = 0; k <= fftSize / 2; ++k)
    {
        const float magnitude = std::abs (spectrum.complexData()[k]) * toFullScale;
        binPower[static_cast<size_t> (k)] = magnitude * magnitude;
    }

    const int column = completedColumns++;
    for (int row = 0; row < numRows; ++row)
    {
        const auto [first, last] = rowBins[static_cast<size_t> (row)];
        if (first < 0)
            continue;
        const float peak = *std::max_element (binPower.begin() + first, binPower.begin() + last + 1);
        levels[static_cast<size_t> (column * numRows + row)] = std::max (floorDb, 10.0f * std::log10 (peak + 1.0e-30f));
    }

    double whole = 0.0, low = 0.0;
    for (int k = 0; k <= fftSize / 2; ++k)
        (k < lowBins ? low : whole) += binPower[static_cast<size_t> (k)];
    wholePower[static_cast<size_t> (column)] = whole + low;
    lowPower[static_cast<size_t> (column)] = low;
}

//==============================================================================
namespace
{
constexpr int imageWidth = 1200;
constexpr int plotLeft = 70;
constexpr int plotWidth = ReportSpectrogram::maxColumns;
constexpr int spectrogramHeight = ReportSpectrogram::numRows; // one pixel per band
constexpr int reductionHeight = 170;
constexpr int captionHeight = 22;
constexpr int panelGap = 16;
constexpr int titleHeight = 44;
constexpr int timeAxisHeight = 26;
constexpr int imageHeight =
    titleHeight + 2 * (captionHeight + spectrogramHeight + panelGap) + captionHeight + reductionHeight + timeAxisHeight;

// Level from floorDb to 0 dB as a colour from the window background through blue to white.
juce::Colour levelColour (float db)
{
    static const auto table = []
    {
        juce::ColourGradient gradient (brivetui::bg0, 0.0f, 0.0f, brivetui::text, 1.0f, 0.0f, false);
        gradient.addColour (0.3, brivetui::accentDim);
        gradient.addColour (0.6, brivetui::accent);
        gradient.addColour (0.85, brivetui::peak);
        std::array<juce::Colour, 256> colours;
        for (size_t i = 0; i < colours.size(); ++i)
            colours[i] = gradient.getColourAtPosition (static_cast<double> (i) / (colours.size() - 1));
        return colours;
    }();
    const float position = juce::jlimit (0.0f, 1.0f, (db - floorDb) / -floorDb);
    return table[static_cast<size_t> (std::lround (position * 255.0f))];
}

float yForHz (juce::Rectangle<int> plot, double hz)
{
    const double position = std::log (hz / lowestHz) / std::log (highestHz / lowestHz);
    return static_cast<float> (plot.getBottom() - position * plot.getHeight());
}

void drawCaption (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text)
{
    g.setColour (brivetui::textDim);
    g.setFont (brivetui::monoFont (14.0f));
    g.drawText (text, area, juce::Justification::bottomLeft);
}

void drawSpectrogram (juce::Graphics& g, juce::Image& image, juce::Rectangle<int> plot, const ReportSpectrogram& spectrogram)
{
    if (const int columns = spectrogram.numColumns(); columns > 0)
    {
        juce::Image::BitmapData pixels (image, plot.getX(), plot.getY(), plot.getWidth(), plot.getHeight(),
                                        juce::Image::BitmapData::writeOnly);
        for (int x = 0; x < plot.getWidth(); ++x)
        {
            const int column = x * columns / plot.getWidth();
            for (int y = 0; y < plot.getHeight(); ++y)
                pixels.setPixelColour (x, y, levelColour (spectrogram.levelDb (column, ReportSpectrogram::numRows - 1 - y)));
        }
    }

    g.setFont (brivetui::monoFont (12.0f));
    for (const double hz : { 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
    {
        const float y = yForHz (plot, hz);
        g.setColour (brivetui::stroke);
        g.drawHorizontalLine (juce::roundToInt (y), static_cast<float> (plot.getX() - 5), static_cast<float> (plot.getX()));
        g.setColour (brivetui::textDim);
        const auto label = hz >= 1000.0 ? juce::String (hz / 1000.0) + "k" : juce::String (hz);
        g.drawText (label, juce::Rectangle<float> (0.0f, y - 7.0f, static_cast<float> (plot.getX() - 8), 14.0f),
                    juce::Justification::centredRight);
    }
    g.setColour (brivetui::stroke);
    g.drawRect (plot.expanded (1));
}

double reductionDb (double inputPower, double outputPower)
{
    return 10.0 * std::log10 ((inputPower + silentPower) / (outputPower + silentPower));
}

void drawReduction (juce::Graphics& g, juce::Rectangle<int> plot, const ReportSpectrogram& input, const ReportSpectrogram& output)
{
    const int columns = std::min (input.numColumns(), output.numColumns());
    double topDb = 12.0;
    for (int c = 0; c < columns; ++c)
        topDb = std::max (
            { topDb, reductionDb (input.power (c), output.power (c)), reductionDb (input.powerBelow1k (c), output.powerBelow1k (c)) });
    topDb = std::min (60.0, 6.0 * std::ceil (topDb / 6.0));
    constexpr double bottomDb = -6.0;

    const auto yForDb = [&] (double db)
    {
        const double position = (juce::jlimit (bottomDb, topDb, db) - bottomDb) / (topDb - bottomDb);
        return static_cast<float> (plot.getBottom() - position * plot.getHeight());
    };

    g.setColour (brivetui::bg1);
    g.fillRect (plot);
    g.setFont (brivetui::monoFont (12.0f));
    for (double db = bottomDb; db <= topDb; db += 6.0)
    {
        const float y = yForDb (db);
        g.setColour (db == 0.0 ? brivetui::textDim : brivetui::stroke);
        g.drawHorizontalLine (juce::roundToInt (y), static_cast<float> (plot.getX()), static_cast<float> (plot.getRight()));
        g.setColour (brivetui::textDim);
        g.drawText (juce::String (juce::roundToInt (db)),
                    juce::Rectangle<float> (0.0f, y - 7.0f, static_cast<float> (plot.getX() - 8), 14.0f),
                    juce::Justification::centredRight);
    }

    const auto drawCurve = [&] (auto powerOf, juce::Colour colour)
    {
        juce::Path path;
        bool inGap = true;
        for (int c = 0; c < columns; ++c)
        {
            const double in = (input.*powerOf) (c);
            if (in < silentPower)
            {
                inGap = true;
                continue;
            }
            const juce::Point<float> point (plot.getX() + (c + 0.5f) * plot.getWidth() / columns,
                                            yForDb (reductionDb (in, (output.*powerOf) (c))));
            if (inGap)
                path.startNewSubPath (point);
            else
                path.lineTo (point);
            inGap = false;
        }
        g.setColour (colour);
        g.strokePath (path, juce::PathStrokeType (1.5f));
    };
    drawCurve (&ReportSpectrogram::power, brivetui::accent);
    drawCurve (&ReportSpectrogram::powerBelow1k, brivetui::peak);

    g.setFont (brivetui::monoFont (13.0f));
    g.setColour (brivetui::accent);
    g.drawText ("whole band", plot.reduced (8, 4), juce::Justification::topRight);
    g.setColour (brivetui::peak);
    g.drawText ("below 1 kHz", plot.reduced (8, 4).translated (0, 16), juce::Justification::topRight);
    g.setColour (brivetui::stroke);
    g.drawRect (plot.expanded (1));
}

void drawTimeAxis (juce::Graphics& g, juce::Rectangle<int> area, double durationSeconds)
{
    if (durationSeconds <= 0.0)
        return;
    double step = 0.1;
    for (const double candidate : { 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0 })
    {
        step = candidate;
        if (candidate / durationSeconds * area.getWidth() >= 80.0)
            break;
    }
    g.setFont (brivetui::monoFont (12.0f));
    g.setColour (brivetui::textDim);
    for (double t = 0.0; t <= durationSeconds; t += step)
    {
        const float x = static_cast<float> (area.getX() + t / durationSeconds * area.getWidth());
        g.drawVerticalLine (juce::roundToInt (x), static_cast<float> (area.getY()), static_cast<float> (area.getY() + 5));
        g.drawText (juce::String (t, step < 1.0 ? 1 : 0) + " s",
                    juce::Rectangle<float> (x - 40.0f, static_cast<float> (area.getY() + 6), 80.0f, 16.0f),
                    juce::Justification::centredTop);
    }
}
} // namespace

juce::Image drawReport (const ReportSpectrogram& input, const ReportSpectrogram& output, const juce::String& title)
{
    juce::Image image (juce::Image::RGB, imageWidth, imageHeight, true);
    juce::Graphics g (image);
    g.fillAll (brivetui::bg0);

    auto area = juce::Rectangle<int> (0, 0, imageWidth, imageHeight);
    g.setColour (brivetui::text);
    g.setFont (brivetui::uiFont (22.0f));
    g.drawText (title, area.removeFromTop (titleHeight).withTrimmedLeft (plotLeft), juce::Justification::centredLeft);

    const auto nextPlot = [&] (const juce::String& caption, int height)
    {
        drawCaption (g, area.removeFromTop (captionHeight).withTrimmedLeft (plotLeft), caption);
        auto plot = area.removeFromTop (height).withX (plotLeft).withWidth (plotWidth);
        area.removeFromTop (panelGap);
        return plot;
    };

    const auto levelCaption = juce::String ("level ") + juce::String (juce::roundToInt (floorDb)) + " to 0 dBFS, 20 Hz to 20 kHz";
    drawSpectrogram (g, image, nextPlot ("Input spectrogram (" + levelCaption + ")", spectrogramHeight), input);
    drawSpectrogram (g, image, nextPlot ("Output spectrogram (" + levelCaption + ")", spectrogramHeight), output);
    const auto reductionPlot = nextPlot ("Reduction over time (dB, input over output energy)", reductionHeight);
    drawReduction (g, reductionPlot, input, output);

    const double duration = input.secondsPerColumn() * input.numColumns();
    drawTimeAxis (g, { plotLeft, reductionPlot.getBottom() + 2, plotWidth, timeAxisHeight }, duration);
    return image;
}
} // namespace brivet::render
