// At most one error box at a time: later texts wait in order, and a text
// already open or waiting is not added again.

#include <gtest/gtest.h>

#include "agent/error_boxes.h"
#include "agent/shell_calls.h"
#include "tests/program/window_fixture.h"

namespace kestrava::test {
namespace {

class ErrorBoxesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ShellCalls shell = systemShellCalls();
        shell.messageBox = [this](HWND, const std::wstring& text, UINT type) {
            EXPECT_EQ(type, static_cast<UINT>(MB_ICONERROR));
            shown.push_back(text);
            ++depth;
            maxDepth = std::max(maxDepth, depth);
            if (whileOpen) whileOpen(text);
            --depth;
            return IDOK;
        };
        setShellCalls(std::move(shell));
    }
    void TearDown() override { setShellCalls(systemShellCalls()); }

    ErrorBoxes boxes;
    HWND owner = GetDesktopWindow();
    std::vector<std::wstring> shown;
    int depth = 0;
    int maxDepth = 0;
    std::function<void(const std::wstring&)> whileOpen;
};

TEST_F(ErrorBoxesTest, ThreeMessagesGiveThreeBoxesOneAfterTheOther)
{
    boxes.show(owner, {L"one", L"two", L"three"});
    EXPECT_EQ(shown, (std::vector<std::wstring>{L"one", L"two", L"three"}));
    EXPECT_EQ(maxDepth, 1);
}

TEST_F(ErrorBoxesTest, MessagesArrivingWhileABoxIsOpenWaitAndRepeatsAreDropped)
{
    whileOpen = [&](const std::wstring& text) {
        if (text != L"failed") return;
        // The failure repeats on every tick while its box is open.
        boxes.show(owner, {L"failed"});
        boxes.show(owner, {L"failed", L"other"});
        boxes.show(owner, {L"other"});
        boxes.show(owner, {L"third"});
    };
    boxes.show(owner, {L"failed"});
    EXPECT_EQ(shown, (std::vector<std::wstring>{L"failed", L"other", L"third"}));
    EXPECT_EQ(maxDepth, 1) << "no box opens inside another";

    whileOpen = nullptr;
    boxes.show(owner, {L"failed"});
    EXPECT_EQ(shown.size(), 4u) << "once closed, the same text may be shown again";
}

TEST_F(ErrorBoxesTest, IdenticalTextsInOneUpdateShowOnce)
{
    boxes.show(owner, {L"same", L"same", L"next"});
    EXPECT_EQ(shown, (std::vector<std::wstring>{L"same", L"next"}));
}

TEST_F(ErrorBoxesTest, ClearDropsWhatWaits)
{
    whileOpen = [&](const std::wstring&) {
        boxes.show(owner, {L"later"});
        boxes.clear(); // the owner is being destroyed
    };
    boxes.show(owner, {L"first"});
    EXPECT_EQ(shown, std::vector<std::wstring>{L"first"});
}

// Through the main window: an update's messages reach the error boxes, and a
// failure that repeats every tick while its box is open adds no box.
TEST_F(MainWindowTest, RepeatingFailureShowsOneBoxAndADifferentOneFollows)
{
    startAgent();
    int refreshes = 0;
    world.onRefresh = [&refreshes] {
        ++refreshes;
        throw std::runtime_error(refreshes <= 3 ? "Steam library unreadable" : "something else");
    };
    answerBox = [&](const std::wstring& text) {
        if (text == L"Steam library unreadable")
            for (int i = 0; i < 3; ++i) {
                world.tick();
                pumpMessages(); // the box's own loop dispatches the updates
            }
        return IDOK;
    };
    world.tick();
    pumpMessages();
    EXPECT_EQ(boxes, (std::vector<std::wstring>{L"Steam library unreadable", L"something else"}));
    for (UINT type : boxTypes)
        EXPECT_EQ(type, static_cast<UINT>(MB_ICONERROR));
    world.onRefresh = nullptr;
}

} // namespace
} // namespace kestrava::test
