/*
 * Backs the rows with one contiguous zeroed block, each row pointer reaching into it, so Release
 * or another Allocate invalidates pointers handed out by Get.
 */
#include "framework/flowarrays.h"

#include <cstddef>

void OwnedFlowArray::Allocate(int flowIndexes, int subbasins)
{
    const std::size_t width = static_cast<std::size_t>(subbasins) + 1;
    values.assign(static_cast<std::size_t>(flowIndexes) * width, 0.0);
    indexes.resize(static_cast<std::size_t>(flowIndexes));
    for (int f = 0; f < flowIndexes; ++f)
    {
        indexes[f] = values.data() + f * width;
    }
}

void OwnedFlowArray::Release()
{
    values = {};
    indexes = {};
}
