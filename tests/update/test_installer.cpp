// Stands in for an update's installer: writes "installed" to the file that the
// environment variable KESTRAVA_TEST_INSTALLER_MARKER names. Built a second
// time as another program that writes "impostor" there instead.
#include <cstdio>
#include <cstdlib>

#ifndef KESTRAVA_TEST_MARKER_TEXT
#define KESTRAVA_TEST_MARKER_TEXT "installed"
#endif

int main()
{
    const char* marker = std::getenv("KESTRAVA_TEST_INSTALLER_MARKER");
    if (!marker) return 1;
    std::FILE* file = std::fopen(marker, "wb");
    if (!file) return 2;
    std::fputs(KESTRAVA_TEST_MARKER_TEXT, file);
    return std::fclose(file) == 0 ? 0 : 3;
}
