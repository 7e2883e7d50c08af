#pragma once
// The agent's one steady clock: nanoseconds as signed 64-bit numbers. Code
// with time rules takes the clock (or its reading) as a parameter so that
// tests can move time themselves.

#include <chrono>
#include <cstdint>
#include <functional>

namespace kestrava {

using SteadyNanos = std::int64_t;
using SteadyClockFn = std::function<SteadyNanos()>;

inline SteadyNanos steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace kestrava
