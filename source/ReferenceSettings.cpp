#include "ReferenceSettings.h"

#include <algorithm>

namespace brivet
{
void SourceSmoothers::prepare (int rampFrames)
{
    for (auto& amount : amounts)
        amount.reset (rampFrames);
    floorDb.reset (rampFrames);
}

void SourceSmoothers::retargetTo (const ReferenceParams& params) noexcept
{
    retarget (amounts[0], params.kickAmount);
    retarget (amounts[1], params.snareAmount);
    retarget (amounts[2], params.tomsAmount);
    retarget (floorDb, params.floorDb);
}

void SourceSmoothers::snapTo (const ReferenceParams& params) noexcept
{
    amounts[0].setCurrentAndTargetValue (params.kickAmount);
    amounts[1].setCurrentAndTargetValue (params.snareAmount);
    amounts[2].setCurrentAndTargetValue (params.tomsAmount);
    floorDb.setCurrentAndTargetValue (params.floorDb);
}

std::array<float, 3> SourceSmoothers::nextAmounts() noexcept
{
    return { std::clamp (amounts[0].getNextValue(), 0.0f, 1.0f), std::clamp (amounts[1].getNextValue(), 0.0f, 1.0f),
             std::clamp (amounts[2].getNextValue(), 0.0f, 1.0f) };
}

float SourceSmoothers::nextFloorGain() noexcept
{
    return gainFromDb (floorDb.getNextValue());
}
} // namespace brivet
