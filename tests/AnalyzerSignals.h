#pragma once

// Signals the spectrum analyser resolves exactly at 48 kHz, and the display points that show them.

#include "SpectrumAnalyzer.h"

#include <cmath>
#include <vector>

namespace testing_support
{
// A sine centred on analysis bin `bin` at 48 kHz (bin 4 is 93.75 Hz).
inline std::vector<float> binSine (int bin, int numSamples, float amplitude = 1.0f, int phaseOffset = 0)
{
    std::vector<float> s (static_cast<size_t> (numSamples));
    for (int i = 0; i < numSamples; ++i)
        s[static_cast<size_t> (i)] = amplitude * std::sin (6.283185307179586 * bin * (i + phaseOffset) / brivet::SpectrumAnalyzer::fftSize);
    return s;
}

// Points whose band is exactly one bin at 48 kHz: [3, 4), [4, 5) and [5, 6).
inline constexpr int bin3Points[] = { 41, 42, 43, 44, 45, 46, 47, 48 };
inline constexpr int bin4Points[] = { 50, 51, 52, 53, 54, 55 };
inline constexpr int bin5Points[] = { 57, 58, 59, 60, 61 };
} // namespace testing_support
