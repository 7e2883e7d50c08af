#include "tests/support/paced_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string_view>

namespace kestrava::test {
namespace {

constexpr char kStatusLine[] = "HTTP/1.1 200 OK\r\n";
constexpr char kBodyHeaders[] = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                "Content-Length: 10000\r\n\r\n";
constexpr char kChunkedHeaders[] = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                   "Transfer-Encoding: chunked\r\n\r\n";

bool sendAll(SOCKET socket, std::string_view bytes)
{
    while (!bytes.empty()) {
        const int sent = send(socket, bytes.data(), static_cast<int>(bytes.size()), 0);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads until the blank line that ends the request's headers.
bool readRequestHeaders(SOCKET socket)
{
    std::string received;
    char buffer[4096];
    while (received.find("\r\n\r\n") == std::string::npos) {
        const int got = recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        received.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

} // namespace

PacedServer::PacedServer(Pace pace, std::chrono::milliseconds interval) : pace_(pace), interval_(interval)
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        port_ = 0;
    else
        port_ = ntohs(address.sin_port);
    listener_ = listener;
    acceptor_ = std::thread(&PacedServer::acceptLoop, this);
}

PacedServer::~PacedServer()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const std::uintptr_t connection : connections_)
            shutdown(static_cast<SOCKET>(connection), SD_BOTH);
    }
    stopped_.notify_all();
    closesocket(static_cast<SOCKET>(listener_));
    acceptor_.join();
    for (std::thread& worker : workers_)
        worker.join();
    for (const std::uintptr_t connection : connections_)
        closesocket(static_cast<SOCKET>(connection));
    WSACleanup();
}

std::string PacedServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int PacedServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void PacedServer::acceptLoop()
{
    for (;;) {
        const SOCKET connection = accept(static_cast<SOCKET>(listener_), nullptr, nullptr);
        if (connection == INVALID_SOCKET) return;
        std::lock_guard lock(mutex_);
        connections_.push_back(connection);
        if (stopping_) {
            shutdown(connection, SD_BOTH);
            return;
        }
        workers_.emplace_back(&PacedServer::serve, this, connection);
    }
}

bool PacedServer::pause(std::chrono::milliseconds time)
{
    std::unique_lock lock(mutex_);
    return !stopped_.wait_for(lock, time, [this] { return stopping_; });
}

void PacedServer::serve(std::uintptr_t handle)
{
    const auto socket = static_cast<SOCKET>(handle);
    if (!readRequestHeaders(socket)) return;
    {
        std::lock_guard lock(mutex_);
        ++requests_;
    }
    switch (pace_) {
    case Pace::Silent:
        pause(std::chrono::hours(1));
        break;
    case Pace::TrickleHeaders:
        if (!sendAll(socket, kStatusLine) || !sendAll(socket, "X-Slow: ")) return;
        while (pause(interval_) && sendAll(socket, "a")) {}
        break;
    case Pace::TrickleBody:
        if (!sendAll(socket, kBodyHeaders)) return;
        while (pause(interval_) && sendAll(socket, "a")) {}
        break;
    case Pace::TrickleChunks:
        if (!sendAll(socket, kChunkedHeaders)) return;
        while (pause(interval_) && sendAll(socket, "1\r\na\r\n")) {}
        break;
    case Pace::SilentChunks:
        if (sendAll(socket, kChunkedHeaders)) pause(std::chrono::hours(1));
        break;
    }
}

} // namespace kestrava::test
