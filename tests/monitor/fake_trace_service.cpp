// The monitor service with its trace calls faked, so that it runs under the
// service control manager until it is stopped.
#include <windows.h>

#include "monitor/service.h"
#include "tests/monitor/fake_trace.h"

int wmain()
{
    kestrava::monitor::test::FakeTraceScope fakes;
    return static_cast<int>(kestrava::monitor::runServiceDispatcher());
}
