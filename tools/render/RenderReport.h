#pragma once

// The picture of a render: input and output spectrograms on a log-frequency axis (20 Hz to
// 20 kHz) and the reduction over time, drawn with JUCE's software renderer (no display needed).
//
// A ReportSpectrogram is fed a stream in order and keeps only one column per picture column,
// so long files cost little memory.

#include "RealFft.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace brivet::render
{
class ReportSpectrogram
{
public:
    static constexpr int numRows = 256;     // log-spaced bands from 20 Hz to 20 kHz, lowest first
    static constexpr int maxColumns = 1100; // one per pixel of the picture's plot width

    // `totalSamples` is the length of the stream that will be pushed.
    ReportSpectrogram (double sampleRate, juce::int64 totalSamples);

    // Folds the channels to mono and adds them to the stream.
    void push (const float* const* channels, int numChannels, int numSamples);

    int numColumns() const noexcept { return columns; }
    // Level of band `row` in column `column`, in dB relative to a full-scale sine.
    float levelDb (int column, int row) const noexcept;
    // Power of a column summed over all bins, and over the bins below 1 kHz, in the unit of levelDb.
    double power (int column) const noexcept { return wholePower[static_cast<size_t> (column)]; }
    double powerBelow1k (int column) const noexcept { return lowPower[static_cast<size_t> (column)]; }
    double secondsPerColumn() const noexcept;

private:
    static constexpr int fftOrder = 12;
    static constexpr int fftSize = 1 << fftOrder;

    double sampleRate;
    juce::int64 totalSamples;
    int columns;
    juce::int64 position = 0;
    int completedColumns = 0;

    RealFft fft;
    AlignedFloats frame, spectrum;
    std::vector<float> window, history, binPower;
    int historyWrite = 0;
    std::vector<std::pair<int, int>> rowBins; // first and last bin of each band
    int lowBins = 0;                          // bins below 1 kHz

    std::vector<float> levels; // columns x numRows
    std::vector<double> wholePower, lowPower;

    juce::int64 columnEnd (int column) const noexcept;
    void completeColumn();
};

// Draws the report; `title` names what was rendered and how.
juce::Image drawReport (const ReportSpectrogram& input, const ReportSpectrogram& output, const juce::String& title);
} // namespace brivet::render
