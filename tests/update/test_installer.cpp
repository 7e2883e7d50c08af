// Stands in for an update's installer: writes "installed" to the file that the
// environment variable KESTRAVA_TEST_INSTALLER_MARKER names.
#include <cstdio>
#include <cstdlib>

int main()
{
    const char* marker = std::getenv("KESTRAVA_TEST_INSTALLER_MARKER");
    if (!marker) return 1;
    std::FILE* file = std::fopen(marker, "wb");
    if (!file) return 2;
    std::fputs("installed", file);
    return std::fclose(file) == 0 ? 0 : 3;
}
