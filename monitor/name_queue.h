#pragma once
// The bounded, duplicate-free queue of cache names that the pipe threads
// stream to readers. Every member is called with the service's state mutex
// held.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kestrava::monitor {

inline constexpr size_t kMaxQueuedNames = 100;

struct QueuedName {
    std::uint64_t sequence = 0;
    std::string name;

    bool operator==(const QueuedName&) const = default;
};

class NameQueue {
public:
    // Pushes notify all waiters on `changed`.
    explicit NameQueue(std::condition_variable& changed) : changed_(changed) {}

    // Appends a name not yet queued under the next sequence number; the
    // oldest entry goes when more than kMaxQueuedNames are held.
    void push(const std::string& name);
    // Drops every entry; sequence numbers keep growing.
    void clear() { entries_.clear(); }
    // Copies of the entries newer than `cursor`, oldest first.
    std::vector<QueuedName> collectAfter(std::uint64_t cursor) const;
    // Sequence of the newest entry, 0 when the queue is empty.
    std::uint64_t newestSequence() const { return entries_.empty() ? 0 : entries_.back().sequence; }
    std::uint64_t sequenceCounter() const { return sequenceCounter_; }
    bool empty() const { return entries_.empty(); }

private:
    std::condition_variable& changed_;
    std::deque<QueuedName> entries_;
    std::uint64_t sequenceCounter_ = 0;
};

} // namespace kestrava::monitor
