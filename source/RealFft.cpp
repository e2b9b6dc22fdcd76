#include "RealFft.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <fftw3.h>

#include <mutex>

namespace brivet
{
namespace
{
// FFTW's planner keeps global state: one instance plans at a time.
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Plans are estimated rather than measured: a measured plan depends on the machine's timing of
// the moment, and the same input must always give the same output, in every process.
constexpr unsigned planFlags = FFTW_ESTIMATE;
} // namespace

AlignedFloats::AlignedFloats (int size) : values (fftwf_alloc_real (static_cast<size_t> (std::max (size, 1)))), count (size)
{
    std::fill_n (values.get(), std::max (size, 1), 0.0f);
}

void AlignedFloats::Free::operator() (float* p) const noexcept
{
    fftwf_free (p);
}

struct RealFft::Plans
{
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
    float scale = 1.0f;

    ~Plans()
    {
        const std::scoped_lock lock (plannerMutex());
        if (forward != nullptr)
            fftwf_destroy_plan (forward);
        if (inverse != nullptr)
            fftwf_destroy_plan (inverse);
    }
};

RealFft::RealFft() = default;
RealFft::~RealFft() = default;

void RealFft::prepare (int order)
{
    plans.reset();
    fftSize = 1 << order;

    // Planned on arrays of the alignment that allocate() gives, out of place, for new-array
    // execution on the caller's arrays.
    AlignedFloats time (fftSize);
    AlignedFloats spectrum (2 * numBins());
    auto* bins = reinterpret_cast<fftwf_complex*> (spectrum.data());

    auto made = std::make_unique<Plans>();
    made->scale = 1.0f / static_cast<float> (fftSize);
    {
        const std::scoped_lock lock (plannerMutex());
        made->forward = fftwf_plan_dft_r2c_1d (fftSize, time.data(), bins, planFlags);
        made->inverse = fftwf_plan_dft_c2r_1d (fftSize, bins, time.data(), planFlags);
    }
    plans = std::move (made);
}

void RealFft::forward (const float* time, std::complex<float>* spectrum) const noexcept
{
    // FFTW takes a non-const input pointer; an out-of-place real-to-complex plan leaves it alone.
    fftwf_execute_dft_r2c (plans->forward, const_cast<float*> (time), reinterpret_cast<fftwf_complex*> (spectrum));
}

void RealFft::inverse (std::complex<float>* spectrum, float* time) const noexcept
{
    fftwf_execute_dft_c2r (plans->inverse, reinterpret_cast<fftwf_complex*> (spectrum), time);
    juce::FloatVectorOperations::multiply (time, plans->scale, fftSize);
}
} // namespace brivet
