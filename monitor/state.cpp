#include "monitor/state.h"

namespace kestrava::monitor {

UniqueHandle createStopEvent() { return UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

bool MonitorState::stopRequested() const { return WaitForSingleObject(stopEvent.get(), 0) == WAIT_OBJECT_0; }

void MonitorState::requestStop()
{
    SetEvent(stopEvent.get());
    queueChanged.notify_all();
}

} // namespace kestrava::monitor
