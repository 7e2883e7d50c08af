#pragma once
// Waits in tests. Each ends at a deadline, so that a test on a busy machine
// fails, naming what it waited for, instead of hanging until the test run's
// time-out:
//   ASSERT_TRUE(waitUntil("the server's first request", [&] { return server.requests() > 0; }));

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace kestrava::test {

// Long enough for any wait on a loaded machine, short enough for the
// failures of a whole test program to come within the test run's ten-minute
// time-out.
constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(30);

// Looks at `done` until it holds; fails once `limit` has passed.
template <class Done>
testing::AssertionResult waitUntil(const std::string& what, Done done, std::chrono::milliseconds limit = kWaitLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return testing::AssertionFailure() << "gave up after " << limit.count() << " ms waiting for " << what;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return testing::AssertionSuccess();
}

// Waits until `future` (a std::future or std::shared_future) is ready; fails
// once `limit` has passed.
template <class Future>
testing::AssertionResult waitUntilReady(const std::string& what, const Future& future,
                                        std::chrono::milliseconds limit = kWaitLimit)
{
    return waitUntil(
        what, [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, limit);
}

} // namespace kestrava::test
