#pragma once

// Real-signal Fourier transforms of one power-of-two size, on FFTW's single-precision plans:
// the one way the project transforms. The spectrum layout is bins 0 to N/2 as interleaved real
// and imaginary parts; forward then inverse gives the signal back at unit gain.
//
// Threading: prepare() plans (FFTW's planner is not thread-safe, so planning is serialised
// across every instance in the process) and allocates; forward() and inverse() only execute the
// finished plans, allocate nothing and may run on any thread, one call at a time per instance.
// Arrays handed to them come from allocate(), which gives the alignment the plans were made for.

#include <complex>
#include <memory>

namespace brivet
{
// Floats aligned for the transform's vector code; zeroed on allocation.
class AlignedFloats
{
public:
    AlignedFloats() = default;
    explicit AlignedFloats (int size);

    float* data() noexcept { return values.get(); }
    const float* data() const noexcept { return values.get(); }
    std::complex<float>* complexData() noexcept { return reinterpret_cast<std::complex<float>*> (values.get()); }
    const std::complex<float>* complexData() const noexcept { return reinterpret_cast<const std::complex<float>*> (values.get()); }
    int size() const noexcept { return count; }

private:
    struct Free
    {
        void operator() (float*) const noexcept;
    };
    std::unique_ptr<float[], Free> values;
    int count = 0;
};

class RealFft
{
public:
    RealFft();
    ~RealFft();
    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    // Plans the transforms of 2^order points; replaces any earlier plans.
    void prepare (int order);

    int size() const noexcept { return fftSize; }
    int numBins() const noexcept { return fftSize / 2 + 1; }

    // An aligned array of the signal's size (time) or of the spectrum's floats, 2 per bin.
    AlignedFloats allocateSignal() const { return AlignedFloats (fftSize); }
    AlignedFloats allocateSpectrum() const { return AlignedFloats (2 * numBins()); }

    // time[0, N) to bins 0 to N/2; time is left as it was.
    void forward (const float* time, std::complex<float>* spectrum) const noexcept;

    // Bins 0 to N/2 to time[0, N), scaled by 1/N so that a round trip has unit gain; the
    // spectrum is overwritten.
    void inverse (std::complex<float>* spectrum, float* time) const noexcept;

private:
    struct Plans;
    std::unique_ptr<Plans> plans;
    int fftSize = 0;
};
} // namespace brivet
