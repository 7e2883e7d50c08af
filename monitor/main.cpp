// KestravaMonitor.exe: the monitor service, or with `--listen` a console
// reader of its pipe.
#include <windows.h>

#include <cwchar>

#include "monitor/listen.h"
#include "monitor/service.h"

int wmain(int argc, wchar_t** argv)
{
    using namespace kestrava::monitor;
    if (argc == 2 && std::wcscmp(argv[1], L"--listen") == 0) return runListenMode();
    return static_cast<int>(runServiceDispatcher());
}
