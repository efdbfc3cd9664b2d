#pragma once

#include <functional>

namespace tarnutest
{

inline constexpr int kNoFailure = -1;

// The int code that action throws, kNoFailure when it returns.
inline int ThrownCode(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (int code)
    {
        return code;
    }
    return kNoFailure;
}

}  // namespace tarnutest
