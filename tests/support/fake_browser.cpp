// Stands in for the user's web browser in the sign-in tests: registered as the
// handler of http URLs, it requests the page it is given, as a browser would.
#include "agent/base/text.h"
#include "sync/http_client.h"

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) return 2;
    const kestrava::http::Response page = kestrava::http::sendGet(kestrava::wideToUtf8(argv[1]), "");
    return page.ok && page.status == 200 ? 0 : 1;
}
