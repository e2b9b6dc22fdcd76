#include "SpectrumView.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using brivetui::SpectrumGeometry;

TEST (SpectrumGeometry, PlotAreaOfA400By200View)
{
    const auto geo = SpectrumGeometry::forSize (400.0f, 200.0f);
    EXPECT_EQ (geo.plotX, 12.0f);
    EXPECT_EQ (geo.top, 12.0f);
    EXPECT_EQ (geo.plotW, 376.0f);
    EXPECT_EQ (geo.plotH, 162.0f);
    EXPECT_EQ (geo.bottom, 174.0f);
    EXPECT_EQ (geo.right, 388.0f);
    EXPECT_EQ (geo.rTop, 18.0f);
    EXPECT_EQ (geo.rH, 152.0f);
}

TEST (SpectrumGeometry, MapsFrequencyLevelAndReductionOntoThePlot)
{
    const auto geo = SpectrumGeometry::forSize (400.0f, 200.0f);
    struct Row
    {
        const char* name;
        float value;
        float expected;
        float (SpectrumGeometry::*map) (float) const noexcept;
    };
    const Row rows[] = {
        { "20Hz", 20.0f, 12.0f, &SpectrumGeometry::xForHz },
        { "below20Hz", 5.0f, 12.0f, &SpectrumGeometry::xForHz },
        { "zeroHz", 0.0f, 12.0f, &SpectrumGeometry::xForHz }, // an unprepared analyser's point table
        { "1kHz", 1000.0f, 12.0f + 376.0f * std::log10 (50.0f) / 3.0f, &SpectrumGeometry::xForHz },
        { "20kHz", 20000.0f, 388.0f, &SpectrumGeometry::xForHz },
        { "plus6dB", 6.0f, 12.0f, &SpectrumGeometry::yForDb },
        { "plus10dB", 10.0f, 12.0f, &SpectrumGeometry::yForDb },
        { "plus3dB", 3.0f, 12.0f + 162.0f * 3.0f / 72.0f, &SpectrumGeometry::yForDb },
        { "0dB", 0.0f, 25.5f, &SpectrumGeometry::yForDb },
        { "minus60dB", -60.0f, 160.5f, &SpectrumGeometry::yForDb },
        { "analysedSilence", -114.0f, 174.0f, &SpectrumGeometry::yForDb },
        { "reductionPlus1dB", 1.0f, 18.0f, &SpectrumGeometry::yForReduction },
        { "noReduction", 0.0f, 18.0f + 152.0f / 31.0f, &SpectrumGeometry::yForReduction },
        { "reductionMinus30dB", -30.0f, 170.0f, &SpectrumGeometry::yForReduction },
        { "analyserFloor", -36.0f, 170.0f, &SpectrumGeometry::yForReduction },
    };
    for (const auto& row : rows)
        EXPECT_NEAR ((geo.*row.map) (row.value), row.expected, 1.0e-4f) << row.name;

    EXPECT_EQ ((int) geo.xForHz (1000.0f), 224); // where the 1k grid line is drawn
    EXPECT_EQ ((int) geo.yForDb (-60.0f), 160);
}

TEST (SpectrumGeometry, ALowViewCollapsesThePlotOntoItsTop)
{
    const auto geo = SpectrumGeometry::forSize (400.0f, 38.0f);
    EXPECT_EQ (geo.plotH, 0.0f);
    EXPECT_EQ (geo.yForDb (-60.0f), geo.top);
    EXPECT_EQ (geo.yForDb (6.0f), geo.top);
}
// The two captions sit in the margin above the plot, clear of every level and frequency label,
// at the editor's size and smaller.
TEST (SpectrumGeometry, CaptionsSitClearOfTheScalesLabels)
{
    for (const auto& [width, height] : { std::pair { 968.0f, 156.0f }, std::pair { 400.0f, 120.0f } })
    {
        const auto geo = SpectrumGeometry::forSize (width, height);
        for (const auto& caption : { geo.outputCaption(), geo.reductionCaption() })
        {
            EXPECT_LE (caption.getBottom(), geo.top);
            for (const int dbBelowTop : { 6, 18, 30, 42, 54, 66 })
                EXPECT_FALSE (caption.intersects (geo.levelLabel (dbBelowTop))) << dbBelowTop;
            for (const float hz : { 50.0f, 1000.0f, 20000.0f })
                EXPECT_FALSE (caption.intersects (geo.frequencyLabel (hz))) << hz;
        }
    }
}
} // namespace
