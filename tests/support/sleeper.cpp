// A stand-in process for tests: copied under the game's program name and
// started, it sleeps for the given number of seconds (default 300).
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    const long seconds = argc > 1 ? wcstol(argv[1], nullptr, 10) : 300;
    Sleep(static_cast<DWORD>(seconds) * 1000);
    return 0;
}
