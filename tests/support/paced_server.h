#pragma once
// A loopback HTTP server that answers every request in one hostile pace:
// never, with its response headers one byte at a time, or with its body one
// byte at a time or not at all, announced by length or chunked. For the tests
// and benchmarks of deadlines and stops.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrava::test {

enum class Pace {
    Silent,         // reads the request and sends nothing
    TrickleHeaders, // the status line, then one header byte per interval, without end
    TrickleBody,    // whole headers announcing 10,000 bytes, then one body byte per interval
    TrickleChunks,  // whole headers of a chunked body, then one chunk of one byte per interval
    SilentChunks,   // whole headers of a chunked body, then nothing
};

class PacedServer {
public:
    PacedServer(Pace pace, std::chrono::milliseconds interval = std::chrono::seconds(1));
    ~PacedServer(); // closes every connection
    PacedServer(const PacedServer&) = delete;
    PacedServer& operator=(const PacedServer&) = delete;

    std::string url(const std::string& path = "/") const;
    // Requests whose headers arrived so far.
    int requests() const;

private:
    void acceptLoop();
    void serve(std::uintptr_t socket);
    bool pause(std::chrono::milliseconds time); // false once the server stops

    const Pace pace_;
    const std::chrono::milliseconds interval_;
    std::uintptr_t listener_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    int requests_ = 0;
    std::vector<std::uintptr_t> connections_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

} // namespace kestrava::test
