// The resources kestrava.exe carries: icon, notices, update feed and key,
// version block and manifest.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "resources/resource.h"

namespace kestrava::test {
namespace {

class ProgramResources : public ::testing::Test {
protected:
    void SetUp() override
    {
        module = LoadLibraryExW(KESTRAVA_EXE, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override { FreeLibrary(module); }

    std::string_view bytes(const wchar_t* type, const wchar_t* name) const
    {
        const HRSRC found = FindResourceExW(module, type, name, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
        if (!found) return {};
        const void* data = LockResource(LoadResource(module, found));
        return std::string_view(static_cast<const char*>(data), SizeofResource(module, found));
    }

    HMODULE module = nullptr;
};

#pragma pack(push, 2)
struct IconGroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST_F(ProgramResources, IconGroupHoldsFourImagesAt32BitsWithAPng)
{
    const std::string_view group = bytes(RT_GROUP_ICON, MAKEINTRESOURCEW(IDI_APP));
    ASSERT_EQ(group.size(), 6 + 4 * sizeof(IconGroupEntry));
    const auto* entries = reinterpret_cast<const IconGroupEntry*>(group.data() + 6);
    const int edges[] = {16, 32, 48, 256};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(entries[i].width == 0 ? 256 : entries[i].width, edges[i]);
        EXPECT_EQ(entries[i].bitCount, 32);
        const std::string_view image = bytes(RT_ICON, MAKEINTRESOURCEW(entries[i].id));
        ASSERT_EQ(image.size(), entries[i].bytes);
        const bool png = image.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8);
        EXPECT_EQ(png, edges[i] == 256) << edges[i];
    }
}

TEST_F(ProgramResources, NoticesAreUtf8WithoutMarkOrTerminator)
{
    const std::string_view notices = bytes(RT_RCDATA, MAKEINTRESOURCEW(IDR_NOTICES));
    ASSERT_GT(notices.size(), 1000u);
    EXPECT_NE(notices.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(notices.back(), '\0');
    EXPECT_EQ(notices.find("\r"), std::string_view::npos);
    for (const char* licence : {"libzstd-dev", "libstb-dev", "libsodium23", "mingw-w64-common", "gcc-mingw-w64-base",
                                "GCC RUNTIME LIBRARY EXCEPTION", "ISC"})
        EXPECT_NE(notices.find(licence), std::string_view::npos) << licence;
}

TEST_F(ProgramResources, FeedUrlAndKeyAreBareAscii)
{
    const std::string_view feed = bytes(L"APPCAST", L"FEEDURL");
    EXPECT_EQ(feed, KESTRAVA_UPDATE_FEED_URL);
    EXPECT_EQ(feed.substr(0, 8), "https://");
    EXPECT_EQ(feed.substr(feed.size() - 12), "/appcast.xml");
    const std::string_view key = bytes(L"EDDSA", L"EDDSAPUB");
    EXPECT_EQ(key, KESTRAVA_UPDATE_PUBLIC_KEY);
    EXPECT_EQ(key.size(), 44u);
    EXPECT_EQ(key.back(), '=');
}

TEST_F(ProgramResources, ManifestAsksForPerMonitorDpiAndCommonControls6)
{
    const std::string_view manifest = bytes(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID);
    ASSERT_FALSE(manifest.empty());
    EXPECT_EQ(manifest.substr(0, 3), "\xEF\xBB\xBF");
    for (const char* part :
         {"name=\"Kestrava.Agent\" version=\"1.2.2.0\" processorArchitecture=\"amd64\"",
          "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", "publicKeyToken=\"6595b64144ccf1df\"",
          "level=\"asInvoker\" uiAccess=\"false\"", ">true/pm</dpiAware>", ">permonitorv2</dpiAwareness>",
          "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
        EXPECT_NE(manifest.find(part), std::string_view::npos) << part;
}

TEST(ProgramVersion, BlockNames1Point2Point2)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(KESTRAVA_EXE, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(KESTRAVA_EXE, 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(2, 1));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 2));
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(2, 1));
    EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 2));
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    const struct {
        const wchar_t* name;
        const wchar_t* value;
    } strings[] = {
        {L"CompanyName", L"Quorvane"},  {L"FileDescription", L"Kestrava agent"}, {L"FileVersion", L"1.2.2"},
        {L"InternalName", L"kestrava"}, {L"OriginalFilename", L"kestrava.exe"},  {L"ProductName", L"Kestrava"},
        {L"ProductVersion", L"1.2.2"}};
    for (const auto& s : strings) {
        wchar_t* value = nullptr;
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + s.name;
        ASSERT_TRUE(VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) << s.name;
        EXPECT_STREQ(value, s.value);
    }
    wchar_t* copyright = nullptr;
    EXPECT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\LegalCopyright",
                               reinterpret_cast<void**>(&copyright), &length));
    DWORD* translation = nullptr;
    ASSERT_TRUE(
        VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    EXPECT_EQ(*translation, MAKELONG(0x0409, 1200));
}

} // namespace
} // namespace kestrava::test
