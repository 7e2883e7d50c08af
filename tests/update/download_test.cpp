#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>

#include "platform/update/download.h"
#include "tests/support/fake_service.h"
#include "tests/support/url_table.h"

namespace kestrava::update {
namespace {

using namespace std::chrono_literals;

TEST(Fetch, ReachesWhatEachPlainUrlNamesAndRefusesTheRest)
{
    test::FakeService fake;
    const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    test::checkUrlCases(
        fake,
        [&](const std::string& url) {
            return fetch(url, "Kestrava/test", {1 << 20, 5s, 10s}, stop).error;
        },
        &test::UrlCase::download);
    CloseHandle(stop);
}

} // namespace
} // namespace kestrava::update
