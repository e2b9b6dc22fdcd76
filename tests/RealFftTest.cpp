#include "RealFft.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <fftw3.h>

#include <cmath>

namespace
{
constexpr int order = 12;
constexpr int fftSize = 1 << order;

// The transforms are FFTW's: a plan of FFTW's own on the same arrays gives the same bits.
TEST (RealFft, ForwardIsFftwsRealToComplexTransform)
{
    brivet::RealFft fft;
    fft.prepare (order);
    auto time = fft.allocateSignal();
    auto spectrum = fft.allocateSpectrum();
    auto expected = fft.allocateSpectrum();
    const auto signal = testing_support::noise (1, fftSize);
    std::copy_n (signal.getReadPointer (0), fftSize, time.data());

    fft.forward (time.data(), spectrum.complexData());

    auto* plan = fftwf_plan_dft_r2c_1d (fftSize, time.data(), reinterpret_cast<fftwf_complex*> (expected.data()), FFTW_ESTIMATE);
    fftwf_execute (plan);
    fftwf_destroy_plan (plan);
    for (int i = 0; i < expected.size(); ++i)
        ASSERT_EQ (spectrum.data()[i], expected.data()[i]) << "float " << i;
    for (int i = 0; i < fftSize; ++i)
        ASSERT_EQ (time.data()[i], signal.getSample (0, i)) << "the forward transform changed its input at " << i;
}

// Bins 0 to N/2, interleaved: a cosine on bin 5 lands there with magnitude N / 2, and the inverse
// transform brings any signal back at unit gain.
TEST (RealFft, SpectrumLayoutAndUnitGainRoundTrip)
{
    brivet::RealFft fft;
    fft.prepare (order);
    EXPECT_EQ (fft.size(), fftSize);
    EXPECT_EQ (fft.numBins(), fftSize / 2 + 1);
    auto time = fft.allocateSignal();
    auto spectrum = fft.allocateSpectrum();

    for (int i = 0; i < fftSize; ++i)
        time.data()[i] = static_cast<float> (std::cos (2.0 * M_PI * 5.0 * i / fftSize));
    fft.forward (time.data(), spectrum.complexData());
    for (int k = 0; k < fft.numBins(); ++k)
        ASSERT_NEAR (std::abs (spectrum.complexData()[k]), k == 5 ? fftSize / 2.0f : 0.0f, 1.0e-2f) << "bin " << k;

    const auto signal = testing_support::noise (1, fftSize);
    std::copy_n (signal.getReadPointer (0), fftSize, time.data());
    fft.forward (time.data(), spectrum.complexData());
    fft.inverse (spectrum.complexData(), time.data());
    for (int i = 0; i < fftSize; ++i)
        ASSERT_NEAR (time.data()[i], signal.getSample (0, i), 1.0e-6f) << "sample " << i;
}
} // namespace
