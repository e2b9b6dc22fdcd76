#include "LearntModel.h"

#include <algorithm>

namespace brivet
{
void LearntModel::prepare (const ModelGeometry& newGeometry)
{
    geometry = newGeometry;
    const auto bins = static_cast<size_t> (geometry.numBins());
    ratiosDb.assign (static_cast<size_t> (numRefs * numChannels * geometry.numLags) * bins, 0.0f);
    for (auto& shape : cymbalShapeDb)
        shape.assign (bins, 0.0f);
    rowVersions.assign (static_cast<size_t> (numRefs * numChannels * geometry.numLags + numChannels), 0);
    clear();
}

void LearntModel::clear() noexcept
{
    std::fill (ratiosDb.begin(), ratiosDb.end(), 0.0f); // read only once started
    for (auto& shape : cymbalShapeDb)
        std::fill (shape.begin(), shape.end(), 0.0f);
    for (auto& channels : started)
        channels.fill (false);
    learntFrames.fill (0);
    hits.fill (0);
    peakDb.fill (-200.0f);
    cymbalFrames.fill (0);
    for (auto& version : rowVersions)
        ++version;
}

void LearntModel::copyFrom (const LearntModel& other) noexcept
{
    std::copy (other.ratiosDb.begin(), other.ratiosDb.end(), ratiosDb.begin());
    for (size_t ch = 0; ch < cymbalShapeDb.size(); ++ch)
        std::copy (other.cymbalShapeDb[ch].begin(), other.cymbalShapeDb[ch].end(), cymbalShapeDb[ch].begin());
    started = other.started;
    learntFrames = other.learntFrames;
    hits = other.hits;
    peakDb = other.peakDb;
    cymbalFrames = other.cymbalFrames;
    for (auto& version : rowVersions)
        ++version;
}

void LearntModel::updateFrom (const LearntModel& other, int bins) noexcept
{
    const auto count = static_cast<size_t> (std::min (bins, geometry.numBins()));
    const auto numRatioRows = static_cast<size_t> (numRefs * numChannels * geometry.numLags);
    for (size_t row = 0; row < rowVersions.size(); ++row)
    {
        if (rowVersions[row] == other.rowVersions[row])
            continue;
        const bool isShape = row >= numRatioRows;
        const float* from = isShape ? other.cymbalShapeDb[row - numRatioRows].data()
                                    : other.ratiosDb.data() + row * static_cast<size_t> (geometry.numBins());
        float* to = isShape ? cymbalShapeDb[row - numRatioRows].data() : ratiosDb.data() + row * static_cast<size_t> (geometry.numBins());
        std::copy_n (from, count, to);
        rowVersions[row] = other.rowVersions[row];
    }
    started = other.started;
    learntFrames = other.learntFrames;
    hits = other.hits;
    peakDb = other.peakDb;
    cymbalFrames = other.cymbalFrames;
}

void LearntModel::touchRatioRow (int ref, int ch, int lag) noexcept
{
    ++rowVersions[static_cast<size_t> ((ref * numChannels + ch) * geometry.numLags + lag)];
}

void LearntModel::touchShape (int ch) noexcept
{
    ++rowVersions[static_cast<size_t> (numRefs * numChannels * geometry.numLags + ch)];
}

bool LearntModel::isConsistent() const noexcept
{
    const auto bins = static_cast<size_t> (std::max (geometry.numBins(), 0));
    const auto rows = static_cast<size_t> (numRefs * numChannels * std::max (geometry.numLags, 0));
    return geometry.numLags >= 0 && ratiosDb.size() == rows * bins && rowVersions.size() == rows + numChannels
        && std::all_of (cymbalShapeDb.begin(), cymbalShapeDb.end(), [bins] (const auto& shape) { return shape.size() == bins; });
}

bool LearntModel::isEmpty() const noexcept
{
    const auto none = [] (const auto& values)
    { return std::all_of (values.begin(), values.end(), [] (auto v) { return v == decltype (v) {}; }); };
    return std::all_of (started.begin(), started.end(), none) && none (cymbalFrames);
}

float* LearntModel::ratioRow (int ref, int ch, int lag) noexcept
{
    return ratiosDb.data()
        + static_cast<size_t> ((ref * numChannels + ch) * geometry.numLags + lag) * static_cast<size_t> (geometry.numBins());
}

const float* LearntModel::ratioRow (int ref, int ch, int lag) const noexcept
{
    return const_cast<LearntModel*> (this)->ratioRow (ref, ch, lag);
}

void ModelExchange::prepare (const ModelGeometry& geometry)
{
    for (auto& slot : snapshots.slots())
        slot.prepare (geometry);
}

const LearntModel* ModelExchange::takeOffer() noexcept
{
    if (! offers.update())
        return nullptr;
    takenGeneration = offers.read().generation;
    return &offers.read().model;
}

void ModelExchange::offerTaken() noexcept
{
    installedGeneration.store (takenGeneration, std::memory_order_release);
}

void ModelExchange::publish (const LearntModel& model, int bins) noexcept
{
    auto& slot = snapshots.writeSlot();
    if (slot.geometry == model.geometry && slot.isConsistent() && model.isConsistent())
    {
        slot.updateFrom (model, bins);
    }
    else
    {
        slot.clear(); // not what the snapshots were sized for: saved as nothing learnt
        slot.geometry = {};
    }
    snapshots.publish();
}

void ModelExchange::offer (const LearntModel& model)
{
    lastOffered = model;
    offers.writeSlot() = { model, ++offeredGeneration };
    offers.publish();
}

LearntModel ModelExchange::latest()
{
    if (installedGeneration.load (std::memory_order_acquire) != offeredGeneration)
        return lastOffered;
    snapshots.update();
    return snapshots.read();
}
} // namespace brivet
