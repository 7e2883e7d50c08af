#include "monitor/name_queue.h"

#include <algorithm>

namespace kestrava::monitor {

void NameQueue::push(const std::string& name)
{
    const bool queued =
        std::any_of(entries_.begin(), entries_.end(), [&](const QueuedName& entry) { return entry.name == name; });
    if (queued) return;
    entries_.push_back({++sequenceCounter_, name});
    if (entries_.size() > kMaxQueuedNames) entries_.pop_front();
    changed_.notify_all();
}

std::vector<QueuedName> NameQueue::collectAfter(std::uint64_t cursor) const
{
    // Sequences grow from front to back: skip the old ones, copy the rest.
    auto first = std::find_if(entries_.begin(), entries_.end(),
                              [&](const QueuedName& entry) { return entry.sequence > cursor; });
    return {first, entries_.end()};
}

} // namespace kestrava::monitor
