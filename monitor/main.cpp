// KestravaMonitor.exe: the monitor service, or with `--listen` a console
// reader of its pipe.
#include <windows.h>

#include <cwchar>

#include "monitor/service.h"

int wmain(int argc, wchar_t** argv)
{
    using namespace kestrava::monitor;
    if (argc == 2 && std::wcscmp(argv[1], L"--listen") == 0) return runListenMode();

    wchar_t serviceName[std::size(kServiceName)];
    std::wmemcpy(serviceName, kServiceName, std::size(kServiceName));
    const SERVICE_TABLE_ENTRYW table[] = {{serviceName, serviceMain}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherW(table)) return 0;
    return static_cast<int>(GetLastError());
}
