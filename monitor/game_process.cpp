#include "monitor/game_process.h"

#include <string>
#include <string_view>

namespace kestrava::monitor {
namespace {

constexpr size_t kImageNameBufferUnits = 32768;

bool isGameImage(std::wstring_view imagePath)
{
    const size_t slash = imagePath.find_last_of(L"\\/");
    const std::wstring_view baseName = slash == std::wstring_view::npos ? imagePath : imagePath.substr(slash + 1);
    return CompareStringOrdinal(baseName.data(), static_cast<int>(baseName.size()), kGameImageName, -1, TRUE) ==
           CSTR_EQUAL;
}

} // namespace

bool GameProcessTracker::accept(std::uint32_t pid)
{
    if (process_ && pid_ == pid && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) return true;

    UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return false;
    std::wstring image(kImageNameBufferUnits, L'\0');
    DWORD length = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, image.data(), &length) ||
        !isGameImage(std::wstring_view(image.data(), length))) {
        return false;
    }
    pid_ = pid;
    process_ = std::move(process);
    queue_.clear();
    return true;
}

void GameProcessTracker::pollExit()
{
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) {
        release();
        queue_.clear();
    }
}

void GameProcessTracker::release()
{
    process_.reset();
    pid_ = 0;
}

} // namespace kestrava::monitor
