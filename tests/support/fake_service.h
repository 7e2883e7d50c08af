#pragma once
// Test-side handle on the fake web service (fake_service.py), which ctest
// starts as a fixture: its ports, its control API and its request log.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sync/http_client.h"

namespace kestrava::test {

struct LoggedRequest {
    std::string listener; // "A" or "B"
    std::string method;
    std::string path;
    std::string host;
    std::string userAgent;
    std::string contentType;
    std::string authorization;
    std::string bodySha256;
    std::size_t bodyLength = 0;
};

// How the fake answers one route; see fake_service.py for each option.
struct Route {
    std::string method = "GET";
    std::string path;
    int status = 200;
    std::string body;
    std::string location; // sent when not empty
    std::string sha256;   // sent when sendSha256
    bool sendSha256 = false;
    std::vector<std::string> headers; // "Name:Value"
    long long fill = -1;              // body of that many 'a' bytes instead of `body`
    std::string length = "exact";     // exact, none, short, long, chunked
    double stall = 0;                 // seconds before any answer
    double stallBody = 0;
    double trickle = 0; // seconds between the body's bytes
    bool drop = false;
    int times = -1; // -1: until reset
};

class FakeService {
public:
    FakeService()
    {
        std::ifstream in(KESTRAVA_FAKE_SERVICE_PORTS);
        int pid = 0;
        in >> portA_ >> portB_ >> pid >> portC_ >> ipv6_;
        if (!in) ADD_FAILURE() << "fake service not running: no " << KESTRAVA_FAKE_SERVICE_PORTS;
        reset();
    }

    // Origins of the two listeners, and listener A under another host name.
    std::string baseA() const { return "http://127.0.0.1:" + std::to_string(portA_); }
    std::string baseB() const { return "http://127.0.0.1:" + std::to_string(portB_); }
    std::string baseLocalhost() const { return "http://localhost:" + std::to_string(portA_); }
    // Listener A on its IPv6 loopback address, when the fake could bind it.
    bool hasIpv6() const { return ipv6_ != 0; }
    std::string baseIpv6() const { return "http://[::1]:" + std::to_string(portA_); }
    int portA() const { return portA_; }
    int portB() const { return portB_; }

    // The https listener, with a self-signed certificate for localhost only;
    // 0 when the fake could not make one.
    int securePort() const { return portC_; }
    std::string baseSecure() const { return "https://localhost:" + std::to_string(portC_); }

    void reset() { control("reset"); }

    void route(const Route& r)
    {
        std::string q = "method=" + escape(r.method) + "&path=" + escape(r.path) +
                        "&status=" + std::to_string(r.status) + "&length=" + r.length;
        if (!r.location.empty()) q += "&location=" + escape(r.location);
        if (r.sendSha256) q += "&sha256=" + escape(r.sha256);
        for (const std::string& h : r.headers)
            q += "&header=" + escape(h);
        if (r.fill >= 0) q += "&fill=" + std::to_string(r.fill);
        if (r.stall > 0) q += "&stall=" + std::to_string(r.stall);
        if (r.stallBody > 0) q += "&stall_body=" + std::to_string(r.stallBody);
        if (r.trickle > 0) q += "&trickle=" + std::to_string(r.trickle);
        if (r.drop) q += "&drop=1";
        if (r.times >= 0) q += "&times=" + std::to_string(r.times);
        control("route?" + q, r.body);
    }

    // Requests whose path begins with `prefix` are answered `seconds` late;
    // past the client's deadline, never.
    void delay(const std::string& prefix, double seconds)
    {
        control("delay?prefix=" + escape(prefix) + "&seconds=" + std::to_string(seconds));
    }
    void addToken(const std::string& token) { control("token?value=" + escape(token)); }
    void nextSignInToken(const std::string& token) { control("signin?token=" + escape(token)); }
    void setClaim(const std::string& requestId, const std::string& state, const std::string& token = "")
    {
        control("claim?request=" + escape(requestId) + "&state=" + state + "&token=" + escape(token));
    }
    void publishSpray(const std::string& name, const std::string& bytes, const std::string& sha256 = "")
    {
        control("spray?name=" + name + "&sha256=" + sha256, bytes);
    }
    void setBlocklist(const std::vector<std::string>& hashes)
    {
        std::string body;
        for (const std::string& h : hashes)
            body += h + "\n";
        control("blocklist", body);
    }
    std::string uploaded() { return control("uploaded"); }

    std::vector<LoggedRequest> log()
    {
        std::vector<LoggedRequest> entries;
        std::istringstream lines(control("log"));
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> f;
            std::size_t start = 0;
            for (;;) {
                const std::size_t tab = line.find('\t', start);
                f.push_back(line.substr(start, tab - start));
                if (tab == std::string::npos) break;
                start = tab + 1;
            }
            if (f.size() != 9) continue;
            entries.push_back(
                {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], static_cast<std::size_t>(std::stoull(f[8]))});
        }
        return entries;
    }

    static std::string escape(const std::string& text)
    {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
        return out;
    }

private:
    std::string control(const std::string& what, const std::string& body = "")
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
        const http::Response r = http::request(baseA() + "/_control/" + what, "POST", {bytes, body.size()},
                                               "application/octet-stream", "", false);
        if (!r.ok || r.status != 200)
            ADD_FAILURE() << "fake service control " << what << ": " << r.status << " " << r.error;
        return r.body;
    }

    int portA_ = 0;
    int portB_ = 0;
    int portC_ = 0;
    int ipv6_ = 0;
};

} // namespace kestrava::test
