#pragma once

#include <bit>
#include <cstdint>

// Values kept by a thread from one step of a cell to the next, with the inputs they were computed
// from: inputs of the same bits give the same result, so a kept value is reused only then.
namespace samebits
{

// A signalling NaN: arithmetic never gives one (its NaNs are quiet), so no input asked for has
// these bits; kept inputs set to it are forgotten.
inline constexpr double kNothing = std::bit_cast<double>(std::uint64_t{0x7ff4'0000'0000'0001});

inline bool Same(double value, double kept)
{
    return std::bit_cast<std::uint64_t>(value) == std::bit_cast<std::uint64_t>(kept);
}

}  // namespace samebits
