#include <gtest/gtest.h>

#include <fstream>

#include "agent/game/hashes.h"
#include "tests/sprayui/editor_fixtures.h"
#include "tests/sprayui/editor_harness.h"

namespace sprayui::test {
namespace {

// Runs a step once from inside whatever message loop the thread runs next.
class NextLoopStep {
public:
    explicit NextLoopStep(std::function<void()> step) : step(std::move(step))
    {
        current = this;
        timer = SetTimer(nullptr, 0, 100, onTimer);
        guard = SetTimer(nullptr, 0, 60000, onGuard);
    }
    ~NextLoopStep()
    {
        KillTimer(nullptr, timer);
        KillTimer(nullptr, guard);
        current = nullptr;
    }
    NextLoopStep(const NextLoopStep&) = delete;
    NextLoopStep& operator=(const NextLoopStep&) = delete;

    bool ran = false;

private:
    static void CALLBACK onTimer(HWND, UINT, UINT_PTR, DWORD)
    {
        if (!current || current->ran) return;
        current->ran = true;
        KillTimer(nullptr, current->timer);
        current->step();
    }

    // A step that failed half-way would leave the editor open for good.
    static void CALLBACK onGuard(HWND, UINT, UINT_PTR, DWORD)
    {
        if (!current) return;
        KillTimer(nullptr, current->guard);
        ADD_FAILURE() << "the editor was still open after a minute";
        if (const HWND window = FindWindowW(kEditorClassName, nullptr)) DestroyWindow(window);
    }

    static inline NextLoopStep* current = nullptr;
    std::function<void()> step;
    UINT_PTR timer = 0;
    UINT_PTR guard = 0;
};

class CreateCommandTest : public ::testing::Test {
protected:
    void SetUp() override { owner = createOwner(); }
    void TearDown() override { DestroyWindow(owner); }

    void create(const std::optional<kestrava::StatusSnapshot>& shown)
    {
        runCreateCommand(
            owner, shown, [this] { ++refreshes; }, dialogs);
    }

    TempFolder folder;
    HWND owner = nullptr;
    int refreshes = 0;
    EditorDialogs dialogs{[](HWND) { return std::vector<std::filesystem::path>{}; },
                          [](HWND, const std::filesystem::path&, const std::filesystem::path&) {
                              return std::optional<std::filesystem::path>{};
                          }};
};

TEST_F(CreateCommandTest, WithoutGameFolderShowsAnErrorAndOpensNothing)
{
    const std::optional<kestrava::StatusSnapshot> cases[] = {std::nullopt, kestrava::StatusSnapshot{}};
    for (const auto& shown : cases) {
        MessageBoxAnswer box;
        create(shown);
        EXPECT_EQ(box.boxes, 1);
        EXPECT_EQ(box.title, L"Kestrava");
        EXPECT_EQ(box.text, L"Team Fortress 2 was not found.");
        EXPECT_EQ(refreshes, 0);
        EXPECT_EQ(FindWindowW(kEditorClassName, nullptr), nullptr);
    }
}

TEST_F(CreateCommandTest, OpensTheEditorModallyThenRefreshes)
{
    kestrava::StatusSnapshot shown;
    shown.gameDir = folder.path() / "tf";
    bool ownerEnabledMeanwhile = true;
    std::filesystem::path editorGameDir;
    NextLoopStep step([&] {
        const HWND window = FindWindowW(kEditorClassName, nullptr);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(IsWindowVisible(window));
        EXPECT_EQ(GetWindow(window, GW_OWNER), owner);
        ownerEnabledMeanwhile = IsWindowEnabled(owner) != FALSE;
        editorGameDir = reinterpret_cast<Editor*>(GetWindowLongPtrW(window, GWLP_USERDATA))->gameDir;
        PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0); // through the editor's dialog keys
    });
    create(shown);
    EXPECT_TRUE(step.ran);
    EXPECT_FALSE(ownerEnabledMeanwhile);
    EXPECT_EQ(editorGameDir, shown.gameDir);
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(FindWindowW(kEditorClassName, nullptr), nullptr);
}

TEST_F(CreateCommandTest, ExportIntoTheGameClosesTheEditorThenRefreshes)
{
    kestrava::StatusSnapshot shown;
    shown.gameDir = folder.path() / "tf";
    const auto input = folder.write("pic.png", pngFile(32, 32, solidRgba(32, 32, kGreen)));
    dialogs.chooseInputFiles = [&](HWND) { return std::vector<std::filesystem::path>{input}; };
    dialogs.chooseExportPath = [](HWND, const std::filesystem::path&, const std::filesystem::path& defaultPath) {
        return std::optional<std::filesystem::path>(defaultPath);
    };
    Bytes exported;
    NextLoopStep step([&] {
        const HWND window = FindWindowW(kEditorClassName, nullptr);
        ASSERT_NE(window, nullptr);
        const Editor& editor = *reinterpret_cast<Editor*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        SendMessageW(window, WM_COMMAND, IDC_EDITOR_LOAD, 0);
        ASSERT_TRUE(pumpUntil([&] { return editor.output.has_value(); }));
        exported = editor.output->vtf;
        SetFocus(GetDlgItem(window, IDC_EDITOR_FRAME_LIST));
        PostMessageW(GetDlgItem(window, IDC_EDITOR_FRAME_LIST), WM_KEYDOWN, VK_RETURN, 0); // Enter exports
    });
    create(shown);
    EXPECT_TRUE(step.ran);
    ASSERT_FALSE(exported.empty());
    const auto logos = shown.gameDir / "materials" / "vgui" / "logos";
    const std::string name = kestrava::sha256Hex(exported);
    std::ifstream vtf(logos / (name + ".vtf"), std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(vtf), {}), exported);
    EXPECT_TRUE(std::filesystem::exists(logos / (name + ".vmt")));
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(FindWindowW(kEditorClassName, nullptr), nullptr);
}

TEST_F(CreateCommandTest, QuitWhileOpenEndsTheEditorAndReachesTheCaller)
{
    kestrava::StatusSnapshot shown;
    shown.gameDir = folder.path() / "tf";
    NextLoopStep step([] { PostQuitMessage(7); });
    create(shown);
    EXPECT_TRUE(step.ran);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(FindWindowW(kEditorClassName, nullptr), nullptr);
    EXPECT_TRUE(IsWindowEnabled(owner));
    MSG message{};
    ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, 7u);
}

std::vector<HWND> editorWindows()
{
    std::vector<HWND> found;
    for (HWND w = FindWindowExW(nullptr, nullptr, kEditorClassName, nullptr); w;
         w = FindWindowExW(nullptr, w, kEditorClassName, nullptr))
        found.push_back(w);
    return found;
}

// Whatever enables the owner meanwhile (under Wine, any dialog owned by it
// that ends), the owner is disabled again; a Create command while the editor
// is open brings it forward and opens no second one.
TEST_F(CreateCommandTest, OneEditorAtATimeWithItsOwnerDisabledThroughout)
{
    kestrava::StatusSnapshot shown;
    shown.gameDir = folder.path() / "tf";
    bool ownerDisabledAgain = false;
    std::size_t editorsAfterSecondCreate = 0;
    int refreshesAfterSecondCreate = -1;
    bool editorInFront = false;
    kestrava::test::LoopScript script(
        {
            {[] { return editorWindows().size() == 1; }, [&] { EnableWindow(owner, TRUE); }},
            {[] { return true; },
             [&] {
                 ownerDisabledAgain = !IsWindowEnabled(owner);
                 SetForegroundWindow(owner);
                 create(shown);
                 editorsAfterSecondCreate = editorWindows().size();
                 refreshesAfterSecondCreate = refreshes;
                 editorInFront = GetForegroundWindow() == editorWindows().front();
                 PostMessageW(editorWindows().front(), WM_CLOSE, 0, 0);
             },
             100},
        },
        [] { return editorWindows().empty(); },
        [] {
            for (const HWND window : editorWindows())
                DestroyWindow(window);
        });
    create(shown);
    EXPECT_TRUE(ownerDisabledAgain);
    EXPECT_EQ(editorsAfterSecondCreate, 1u);
    EXPECT_EQ(refreshesAfterSecondCreate, 0);
    EXPECT_TRUE(editorInFront);
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(IsWindowEnabled(owner));
}

} // namespace
} // namespace sprayui::test
