#pragma once
// URLs of every shape, each sent once to the fake web service by the
// web-service client and once by the update library's download, with what
// each of them does: the request the fake saw, or the failure. Both split a
// URL one way; the download takes only plain ones (no user name, a port that
// is a number of the port range and nothing else), and sends its path as
// UTF-8 where the client widens each byte.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/fake_service.h"

namespace kestrava::test {

struct UrlCase {
    // {A}, {B} and {C} stand for the ports of the fake's listeners A, B and C
    // (https), {A+65536} for A's port plus 65,536.
    std::string url;
    // What the client and the download did: the fake's listener, Host header
    // and request target when it saw the request ("A 127.0.0.1:{A} /x"), else
    // the failure text, else "status" and the status of whoever answered.
    std::string client;
    std::string download;
};

inline const std::vector<UrlCase>& urlCases()
{
    static const std::vector<UrlCase> cases = {
        {"http://127.0.0.1:{A}/x", "A 127.0.0.1:{A} /x", "A 127.0.0.1:{A} /x"},
        {"http://127.0.0.1:{A}", "A 127.0.0.1:{A} /", "A 127.0.0.1:{A} /"},
        {"http://127.0.0.1:{A}?q=1", "A 127.0.0.1:{A} /", "invalid url"},
        {"http://127.0.0.1:{A}#f", "A 127.0.0.1:{A} /", "invalid url"},
        {"http://127.0.0.1:{A}/x?q=1#f", "A 127.0.0.1:{A} /x?q=1%23f", "A 127.0.0.1:{A} /x?q=1%23f"},
        {"http://127.0.0.1:{A}/a b/%41%zz?x y", "A 127.0.0.1:{A} /a%20b/%41%zz?x%20y",
         "A 127.0.0.1:{A} /a%20b/%41%zz?x%20y"},
        {"http://127.0.0.1:{A}/x\r\nX-Injected: 1", "A 127.0.0.1:{A} /x%0D%0AX-Injected:%201",
         "A 127.0.0.1:{A} /x%0D%0AX-Injected:%201"},
        {"http://127.0.0.1:{A}/\xC3\xA9", "A 127.0.0.1:{A} /%C3%83%C2%A9", "A 127.0.0.1:{A} /%C3%A9"},
        {"http://127.0.0.1:{A}\\x", "A 127.0.0.1:{A} /", "invalid url"},
        {"http://LOCALHOST:{A}/x", "A LOCALHOST:{A} /x", "A LOCALHOST:{A} /x"},
        {"HTTP://127.0.0.1:{A}/x", "WinHttpSendRequest failed", "invalid url"},
        {"Http://127.0.0.1:{A}/x", "WinHttpSendRequest failed", "invalid url"},
        {"127.0.0.1:{A}/x", "A 127.0.0.1:{A} /x", "invalid url"},
        {"//127.0.0.1:{A}/x", "invalid url", "invalid url"},
        {" http://127.0.0.1:{A}/x", "WinHttpSendRequest failed", "invalid url"},
        {"http:/127.0.0.1:{A}/x", "WinHttpSendRequest failed", "invalid url"},
        {"http:127.0.0.1:{A}/x", "WinHttpSendRequest failed", "invalid url"},
        {"ftp://127.0.0.1:{A}/x", "WinHttpSendRequest failed", "invalid url"},
        {"file:///C:/x", "WinHttpSendRequest failed", "invalid url"},
        {"https://localhost:{C}/x", "WinHttpSendRequest failed", "WinHttpSendRequest failed"},
        {"https://127.0.0.1:{A}/x", "WinHttpSendRequest failed", "WinHttpSendRequest failed"},
        {"http://127.0.0.1:{A}x/x", "A 127.0.0.1:{A} /x", "invalid url"},
        {"http://127.0.0.1:x{A}/x", "WinHttpSendRequest failed", "invalid url"},
        {"http://127.0.0.1:+{A}/x", "A 127.0.0.1:{A} /x", "invalid url"},
        {"http://127.0.0.1: {A}/x", "A 127.0.0.1:{A} /x", "invalid url"},
        {"http://127.0.0.1:00{A}/x", "A 127.0.0.1:{A} /x", "A 127.0.0.1:{A} /x"},
        {"http://127.0.0.1:{A+65536}/x", "A 127.0.0.1:{A} /x", "invalid url"},
        {"http://127.0.0.1:-1/x", "WinHttpSendRequest failed", "invalid url"},
        {"http://127.0.0.1:0/x", "WinHttpSendRequest failed", "WinHttpSendRequest failed"},
        {"http://127.0.0.1:/x", "WinHttpSendRequest failed", "WinHttpSendRequest failed"},
        {"http://127.0.0.1:{A}:{B}/x", "A 127.0.0.1:{A} /x", "invalid url"},
        {"http://nobody.invalid:pw@127.0.0.1:{A}/x", "WinHttpSendRequest failed", "invalid url"},
        {"http://nobody@127.0.0.1:{A}/x", "WinHttpSendRequest failed", "invalid url"},
        {"http://127.0.0.1:{A}@127.0.0.1:{B}/x", "A 127.0.0.1:{A} /x", "invalid url"},
        {"http://[::1]:{A}/x", "A ::1:{A} /x", "A ::1:{A} /x"},
        {"http://[::1]:{A}", "A ::1:{A} /", "A ::1:{A} /"},
        {"http://[::1]x:{A}/x", "invalid url", "invalid url"},
        {"http://[::1:{A}/x", "invalid url", "invalid url"},
        {"http://::1:{A}/x", "invalid url", "invalid url"},
        {"http://[127.0.0.1]:{A}/x", "A 127.0.0.1:{A} /x", "A 127.0.0.1:{A} /x"},
        {"http://[]:{A}/x", "invalid url", "invalid url"},
        {"http://:{A}/x", "invalid url", "invalid url"},
        {"http:///x", "invalid url", "invalid url"},
        {"http://", "invalid url", "invalid url"},
        {"https://", "invalid url", "invalid url"},
        {"", "invalid url", "invalid url"},
        {"http://127.0.0.1:{A}/" + std::string(2100, 'a'), "A 127.0.0.1:{A} /a*2100", "A 127.0.0.1:{A} /a*2100"},
        {"http://127.0.0.1:{A}/" + std::string(40000, 'a'), "A 127.0.0.1:{A} /a*40000", "A 127.0.0.1:{A} /a*40000"},
        {"http://127.0.0.1:{A}/" + std::string(70000, 'a'), "status 414", "the server answered 414"},
    };
    return cases;
}

// `text` with every {NAME} replaced by its value.
inline std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto& [name, value] : values)
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    return text;
}

// Sends each case through `send`, which gives the failure text, or "status"
// and the status when it got an answer that the fake did not log, and checks
// what happened against `expected` of the case. Cases that need a listener the
// fake could not open are left out.
inline void checkUrlCases(FakeService& fake, const std::function<std::string(const std::string& url)>& send,
                          std::string UrlCase::*expected)
{
    const std::string a = std::to_string(fake.portA());
    const std::string b = std::to_string(fake.portB());
    const std::vector<std::pair<std::string, std::string>> ports = {{"{A+65536}", std::to_string(fake.portA() + 65536)},
                                                                    {"{A}", a},
                                                                    {"{B}", b},
                                                                    {"{C}", std::to_string(fake.securePort())}};
    for (const UrlCase& c : urlCases()) {
        if ((c.url.find("{C}") != std::string::npos && fake.securePort() == 0) ||
            (c.url.find("[::1]") != std::string::npos && !fake.hasIpv6()))
            continue;
        SCOPED_TRACE(c.url.substr(0, 80));
        fake.reset();
        const std::string failure = send(replaced(c.url, ports));
        const std::vector<LoggedRequest> log = fake.log();
        std::string seen = failure;
        if (!log.empty()) {
            const std::string target = log[0].path.size() > 80
                                           ? log[0].path.substr(0, 1) + "a*" + std::to_string(log[0].path.size() - 1)
                                           : log[0].path;
            seen = log[0].listener + " " + replaced(log[0].host, {{":" + a, ":{A}"}, {":" + b, ":{B}"}}) + " " + target;
        }
        EXPECT_EQ(seen, c.*expected);
    }
}

} // namespace kestrava::test
