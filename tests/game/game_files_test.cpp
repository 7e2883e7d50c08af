#include <gtest/gtest.h>

#include <windows.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "agent/base/handle.h"
#include "agent/game/game_files.h"
#include "agent/game/spray_index.h"
#include "tests/support/game_fixture.h"

namespace kestrava {
namespace {

using test::bytesOf;
using test::folderEntries;
using test::makeVtf;
using test::ScratchFolder;
using test::writeFile;

constexpr std::uint32_t kWesternCodePage = 1252;
constexpr std::uint32_t kJapaneseCodePage = 932;

std::error_code windowsError(int code) { return {code, std::system_category()}; }

// Holds a file open without sharing, so renaming over it or deleting it fails.
class ExclusiveLock {
public:
    explicit ExclusiveLock(const std::filesystem::path& path)
        : handle(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr))
    {}
    bool locked() const { return static_cast<bool>(handle); }

private:
    UniqueKernelHandle handle;
};

void makeReadOnly(const std::filesystem::path& path)
{
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
}

struct ToWideCase {
    std::string text;
    std::uint32_t codePage;
    std::wstring wide; // empty: the conversion fails with 1113
};

TEST(CodePage, NarrowToPath)
{
    const ToWideCase cases[] = {
        {"plain/a.vtf", kWesternCodePage, L"plain/a.vtf"},
        {"caf\xe9\x80", kWesternCodePage, L"caf\u00e9\u20ac"},
        {"\x82\xa0", kJapaneseCodePage, L"\u3042"},
        {"a\x81", kJapaneseCodePage, L""},
        {"\xe3\x81\x82", CP_UTF8, L"\u3042"},
        {"\xe3\x81", CP_UTF8, L""},
    };
    for (const auto& c : cases) {
        if (c.wide.empty()) {
            try {
                pathFromCodePage(c.text, c.codePage);
                ADD_FAILURE() << "converted " << c.text;
            } catch (const std::system_error& e) {
                EXPECT_EQ(e.code(), windowsError(ERROR_NO_UNICODE_TRANSLATION)) << c.text;
            }
        } else {
            EXPECT_EQ(pathFromCodePage(c.text, c.codePage).native(), c.wide) << c.text;
        }
    }
    EXPECT_TRUE(pathFromCodePage("", kJapaneseCodePage).empty());
}

TEST(CodePage, WideToNarrowRefusesUnrepresentableCharacters)
{
    EXPECT_EQ(narrowFromWide(L"caf\u00e9", kWesternCodePage), "caf\xe9");
    EXPECT_EQ(narrowFromWide(L"\u3042", kJapaneseCodePage), "\x82\xa0");
    EXPECT_EQ(narrowFromWide(L"\u3042", CP_UTF8), "\xe3\x81\x82");
    for (const auto& [text, codePage] : {std::pair{L"\u03a9", kWesternCodePage}, std::pair{L"\u0100", kWesternCodePage},
                                         std::pair{L"\u00e9", kJapaneseCodePage}}) {
        try {
            narrowFromWide(text, codePage);
            ADD_FAILURE() << "converted in " << codePage;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), windowsError(ERROR_NO_UNICODE_TRANSLATION));
            EXPECT_EQ(std::string(e.what()), e.code().message());
        }
    }
}

TEST(ReadFileToString, WholeFileBinaryAndSharedWithWriters)
{
    ScratchFolder dir;
    EXPECT_EQ(readFileToString(dir / "missing.txt"), "");
    const std::string content("a\r\nb\0c\x1a"
                              "d",
                              8);
    writeFile(dir / "f.bin", content);
    // A writer that shares reading must not stop the reader.
    UniqueKernelHandle writer(CreateFileW((dir / "f.bin").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer);
    EXPECT_EQ(readFileToString(dir / "f.bin"), content);
    writer.reset();
    EXPECT_EQ(readFileToString(dir.path()), ""); // a folder cannot be read
}

TEST(WriteFileAtomically, ReplacesTargetAndLeavesNoTemporaryFile)
{
    ScratchFolder dir;
    std::error_code ec;
    ASSERT_TRUE(writeFileAtomically(dir / "t.dat", asBytes("first"), ec)) << ec.message();
    ASSERT_TRUE(writeFileAtomically(dir / "t.dat", asBytes("second, longer"), ec)) << ec.message();
    EXPECT_FALSE(ec);
    EXPECT_EQ(readFileToString(dir / "t.dat"), "second, longer");
    ASSERT_TRUE(writeFileAtomically(dir / "t.dat", asBytes(""), ec));
    EXPECT_EQ(readFileToString(dir / "t.dat"), "");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::filesystem::path>{"t.dat"});
}

TEST(WriteFileAtomically, FailuresKeepTargetAndLeaveNoTemporaryFile)
{
    ScratchFolder dir;
    std::error_code ec;
    EXPECT_FALSE(writeFileAtomically(dir / "missing" / "t.dat", asBytes("x"), ec));
    EXPECT_EQ(ec, windowsError(ERROR_PATH_NOT_FOUND));

    writeFile(dir / "t.dat", "old");
    {
        ExclusiveLock lock(dir / "t.dat");
        ASSERT_TRUE(lock.locked());
        EXPECT_FALSE(writeFileAtomically(dir / "t.dat", asBytes("new"), ec));
        EXPECT_TRUE(ec);
        EXPECT_EQ(ec.category(), std::system_category());
    }
    EXPECT_EQ(readFileToString(dir / "t.dat"), "old");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::filesystem::path>{"t.dat"});
}

TEST(WriteNewFile, CreatesOnlyNewFiles)
{
    ScratchFolder dir;
    std::error_code ec;
    ASSERT_TRUE(writeNewFile(dir / "n.dat", asBytes("new"), ec));
    EXPECT_EQ(readFileToString(dir / "n.dat"), "new");

    EXPECT_FALSE(writeNewFile(dir / "n.dat", asBytes("other"), ec));
    EXPECT_EQ(ec, windowsError(ERROR_FILE_EXISTS));
    EXPECT_EQ(readFileToString(dir / "n.dat"), "new");

    EXPECT_FALSE(writeNewFile(dir / "missing" / "n.dat", asBytes("x"), ec));
    EXPECT_EQ(ec, windowsError(ERROR_PATH_NOT_FOUND));
}

TEST(CachedSprayPath, FolderOfTheFirstTwoDigits)
{
    EXPECT_EQ(cachedSprayPath("C:\\tf", "ab12cd34"),
              std::filesystem::path("C:\\tf\\download\\user_custom\\ab\\ab12cd34.dat"));
}

TEST(DeleteCachedSpray, BadNamesAreRefusedAndTouchNothing)
{
    ScratchFolder tf;
    const char* names[] = {"AB12CD34", "abc", "abcdefgh", "ab12cd345", "../../x", ""};
    for (const char* name : names) {
        writeFile(tf / "download" / "user_custom" / "ab" / "ab12cd34.dat", "x");
        std::error_code ec;
        EXPECT_FALSE(deleteCachedSpray(tf.path(), name, ec)) << name;
        EXPECT_EQ(ec, std::make_error_code(std::errc::invalid_argument)) << name;
        EXPECT_TRUE(std::filesystem::exists(tf / "download" / "user_custom" / "ab" / "ab12cd34.dat"));
    }
}

// Both files of one cached spray: the cache file and the game's temp VTF.
class CachedSprayFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(cacheFile, "x");
        writeFile(tempVtf, "y");
    }
    ScratchFolder tf;
    const std::filesystem::path cacheFile = cachedSprayPath(tf.path(), "ab12cd34");
    const std::filesystem::path tempVtf = tf / "materials" / "temp" / "ab12cd34.vtf";
};

TEST_F(CachedSprayFiles, DeletesBothAlsoReadOnlyAndAbsenceIsSuccess)
{
    makeReadOnly(cacheFile);
    std::error_code ec;
    EXPECT_TRUE(deleteCachedSpray(tf.path(), "ab12cd34", ec)) << ec.message();
    EXPECT_FALSE(std::filesystem::exists(cacheFile));
    EXPECT_FALSE(std::filesystem::exists(tempVtf));

    EXPECT_TRUE(deleteCachedSpray(tf.path(), "ab12cd34", ec));
    EXPECT_FALSE(ec);
    EXPECT_TRUE(deleteCachedSpray(tf / "no-such-folder", "00000000", ec));
}

TEST_F(CachedSprayFiles, FirstFailureIsReportedAndSecondFileStillDeleted)
{
    std::error_code ec;
    {
        ExclusiveLock lock(cacheFile);
        ASSERT_TRUE(lock.locked());
        EXPECT_FALSE(deleteCachedSpray(tf.path(), "ab12cd34", ec));
        EXPECT_EQ(ec.category(), std::system_category());
    }
    EXPECT_TRUE(std::filesystem::exists(cacheFile));
    EXPECT_FALSE(std::filesystem::exists(tempVtf));
}

struct ConfigCase {
    const char* what;
    std::string config;
    std::filesystem::path relative; // empty: no spray
};

TEST(ConfiguredSprayPath, ValuesInsideTheGameFolderOnly)
{
    const ConfigCase cases[] = {
        {"quoted", "cl_logofile \"materials/vgui/logos/ui/a.vtf\"\n", "materials/vgui/logos/ui/a.vtf"},
        {"capitals, backslashes", "CL_LOGOFILE materials\\vgui\\logos\\a.vtf\n", "materials/vgui/logos/a.vtf"},
        {"last wins", "cl_logofile a.vtf\ncl_logofile b.vtf", "b.vtf"},
        {"empty quoted clears", "cl_logofile a.vtf\ncl_logofile \"\"", ""},
        {"climb out first", "cl_logofile \"../x.vtf\"", ""},
        {"climb out between", "cl_logofile \"materials/../../x.vtf\"", ""},
        {"two dots prefix is a name", "cl_logofile \"..x/a.vtf\"", "..x/a.vtf"},
        {"quoted drive letter", "cl_logofile \"C:\\x.vtf\"", ""},
        {"quoted host", "cl_logofile \"\\\\host\\share\\x.vtf\"", ""},
        {"leading slash", "cl_logofile \"/x.vtf\"", ""},
        {"leading backslash", "cl_logofile \"\\x.vtf\"", ""},
        {"unquoted drive letter", "cl_logofile C:\\x.vtf", "C"},
        {"unquoted double slash", "cl_logofile a.vtf\ncl_logofile //x.vtf", "a.vtf"},
        {"western letter", "cl_logofile \"logos/\xe9t\xe9.vtf\"", L"logos/\u00e9t\u00e9.vtf"},
        {"NUL cuts the name to the folder above", std::string("cl_logofile \"a/..\0x.vtf\"", 24), ""},
    };
    ScratchFolder tf;
    for (const auto& c : cases) {
        writeFile(tf / "cfg" / "config.cfg", c.config);
        const auto got = configuredSprayPath(tf.path(), kWesternCodePage);
        if (c.relative.empty()) {
            EXPECT_TRUE(got.empty()) << c.what << ": " << got.string();
        } else {
            EXPECT_EQ(got, tf.path() / c.relative) << c.what;
        }
    }
}

TEST(ConfiguredSprayPath, NoConfigOrNoFolderGivesNoPath)
{
    ScratchFolder tf;
    EXPECT_TRUE(configuredSprayPath(tf.path()).empty());
    EXPECT_TRUE(configuredSprayPath({}).empty());
}

TEST(ConfiguredSprayPath, UnconvertibleBytesFailWithTheConversionError)
{
    ScratchFolder tf;
    writeFile(tf / "cfg" / "config.cfg", "cl_logofile \"a\x81.vtf\"\n");
    try {
        configuredSprayPath(tf.path(), kJapaneseCodePage);
        FAIL() << "no conversion error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), windowsError(ERROR_NO_UNICODE_TRANSLATION));
    }
}

TEST(DeleteConfiguredSpray, MessagesAndDeletion)
{
    ScratchFolder tf;
    std::string error;
    EXPECT_FALSE(deleteConfiguredSpray({}, &error));
    EXPECT_EQ(error, "Team Fortress 2 was not found");
    EXPECT_FALSE(deleteConfiguredSpray(tf.path(), &error));
    EXPECT_EQ(error, "No spray is configured in TF2");
    EXPECT_FALSE(deleteConfiguredSpray(tf.path(), nullptr));

    writeFile(tf / "cfg" / "config.cfg", "cl_logofile \"materials/vgui/logos/a.vtf\"\n");
    const auto spray = tf / "materials" / "vgui" / "logos" / "a.vtf";
    writeFile(spray, makeVtf(4, 4));
    makeReadOnly(spray);
    error.clear();
    EXPECT_TRUE(deleteConfiguredSpray(tf.path(), &error));
    EXPECT_FALSE(std::filesystem::exists(spray));
    EXPECT_TRUE(deleteConfiguredSpray(tf.path(), &error)); // already gone
    EXPECT_EQ(error, "");

    writeFile(spray, "x");
    {
        ExclusiveLock lock(spray);
        EXPECT_FALSE(deleteConfiguredSpray(tf.path(), &error));
        EXPECT_EQ(error, "Could not delete the configured spray");
    }
}

TEST(BuildSprayMaterial, ExactBytes)
{
    const std::string expected = "\"UnlitGeneric\"\n"
                                 "{\n"
                                 "\t\"$basetexture\" \"vgui/logos/My spray_1-a.b\"\n"
                                 "\t\"$translucent\" \"1\"\n"
                                 "\t\"$ignorez\" \"1\"\n"
                                 "\t\"$vertexcolor\" \"1\"\n"
                                 "\t\"$vertexalpha\" \"1\"\n"
                                 "}\n";
    EXPECT_EQ(buildSprayMaterial("My spray_1-a.b"), expected);
    EXPECT_EQ(buildSprayMaterial("x").size(), 126u);
}

TEST(BuildSprayMaterial, InvalidNames)
{
    const std::string names[] = {"", ".", "..", "a+b", "a/b", "a\\b", "a\"b", "\xe9", std::string("a\0b", 3), "a\tb"};
    for (const auto& name : names) {
        try {
            buildSprayMaterial(name);
            ADD_FAILURE() << "accepted " << name;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid material name");
        }
    }
    EXPECT_NO_THROW(buildSprayMaterial("..."));
}

TEST(FileHasContent, SizeAndBytes)
{
    ScratchFolder dir;
    writeFile(dir / "f", "abc");
    writeFile(dir / "empty", "");
    EXPECT_TRUE(fileHasContent(dir / "f", asBytes("abc")));
    EXPECT_FALSE(fileHasContent(dir / "f", asBytes("abd")));
    EXPECT_FALSE(fileHasContent(dir / "f", asBytes("ab")));
    EXPECT_TRUE(fileHasContent(dir / "empty", asBytes("")));
    EXPECT_FALSE(fileHasContent(dir / "missing", asBytes("")));
}

struct RefusedExport {
    const char* what;
    std::filesystem::path target; // relative to the scratch folder unless absent
    std::string bytes;
    std::string error;
    std::uint32_t codePage = kWesternCodePage;
};

TEST(ExportSprayFiles, RefusedExports)
{
    ScratchFolder dir;
    const std::string vtf = makeVtf(8, 8, 1, 4);
    std::string brokenMip = vtf;
    brokenMip.resize(brokenMip.size() - 1); // the largest mip level is cut short
    const RefusedExport cases[] = {
        {"capital extension", dir / "a.VTF", vtf, "Choose a VTF filename"},
        {"other extension", dir / "a.vmt", vtf, "Choose a VTF filename"},
        {"only a dot first", dir / ".vtf", vtf, "Choose a VTF filename"},
        {"bare file name", "a.vtf", vtf, "Choose a VTF filename"},
        {"empty buffer", dir / "a.vtf", "", "Sprays must be no larger than 512 KiB (524,288 bytes)"},
        {"one byte too large", dir / "a.vtf", std::string(524289, 'x'),
         "Sprays must be no larger than 512 KiB (524,288 bytes)"},
        {"not a VTF", dir / "a.vtf", std::string(100, 'x'), "That file is not a valid VTF"},
        {"2049 wide", dir / "a.vtf", makeVtf(2049, 1), "That file is not a valid VTF"},
        {"mip cannot be decoded", dir / "a.vtf", brokenMip, "That file is not a valid VTF"},
        {"plus sign", dir / "a+b.vtf", vtf, "Invalid material name"},
        {"stem is a dot", dir / "..vtf", vtf, "Invalid material name"},
        {"representable non-ASCII", dir / L"caf\u00e9.vtf", vtf, "Invalid material name"},
        {"unrepresentable letter", dir / L"\u03a9.vtf", vtf,
         std::system_category().message(ERROR_NO_UNICODE_TRANSLATION)},
    };
    for (const auto& c : cases) {
        std::string error = "stale";
        EXPECT_FALSE(exportSprayFiles(bytesOf(c.bytes), c.target, error, c.codePage)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    EXPECT_TRUE(folderEntries(dir.path()).empty());
}

TEST(ExportSprayFiles, WritesVtfAndVmtIntoNewFolders)
{
    ScratchFolder dir;
    const std::string vtf = makeVtf(16, 8, 2, 5);
    const auto target = dir / "materials" / "vgui" / "logos" / "My Spray.vtf";
    std::string error = "stale";
    ASSERT_TRUE(exportSprayFiles(bytesOf(vtf), target, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(readFileToString(target), vtf);
    EXPECT_EQ(readFileToString(dir / "materials" / "vgui" / "logos" / "My Spray.vmt"), buildSprayMaterial("My Spray"));
}

TEST(ExportSprayFiles, SecondIdenticalExportWritesNothing)
{
    ScratchFolder dir;
    const std::string vtf = makeVtf(8, 8);
    const auto target = dir / "s.vtf";
    std::string error;
    ASSERT_TRUE(exportSprayFiles(bytesOf(vtf), target, error)) << error;
    // Read-only files would make any write fail: nothing may be written.
    makeReadOnly(target);
    makeReadOnly(dir / "s.vmt");
    EXPECT_TRUE(exportSprayFiles(bytesOf(vtf), target, error)) << error;
    EXPECT_EQ(readFileToString(target), vtf);
}

TEST(ExportSprayFiles, ExistingVtfGetsItsMissingVmt)
{
    ScratchFolder dir;
    const std::string vtf = makeVtf(8, 8);
    writeFile(dir / "s.vtf", vtf);
    std::string error;
    ASSERT_TRUE(exportSprayFiles(bytesOf(vtf), dir / "s.vtf", error)) << error;
    EXPECT_EQ(readFileToString(dir / "s.vmt"), buildSprayMaterial("s"));
}

TEST(ExportSprayFiles, ConflictsAreRefusedAndLeftAlone)
{
    struct Conflict {
        const char* existing; // the file already there with other content
        const char* other;    // the file the export must not write
    };
    const Conflict cases[] = {{"s.vtf", "s.vmt"}, {"s.vmt", "s.vtf"}};
    const std::string vtf = makeVtf(8, 8);
    for (const auto& c : cases) {
        ScratchFolder dir;
        writeFile(dir / c.existing, "other content");
        std::string error;
        EXPECT_FALSE(exportSprayFiles(bytesOf(vtf), dir / "s.vtf", error)) << c.existing;
        EXPECT_EQ(error, "That name is already used by another spray. Choose a different name.");
        EXPECT_EQ(readFileToString(dir / c.existing), "other content");
        EXPECT_FALSE(std::filesystem::exists(dir / c.other)) << c.existing;
    }
}

// Creation fails for the VMT only, as on a full disk.
bool failVmtWrites(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::error_code& ec)
{
    if (path.extension() == ".vmt") {
        ec = std::make_error_code(std::errc::no_space_on_device);
        return false;
    }
    return writeNewFile(path, bytes, ec);
}

TEST(ExportSprayFiles, FailedVmtWriteRemovesTheVtfOfTheSameCall)
{
    ScratchFolder dir;
    const std::string vtf = makeVtf(8, 8);
    const std::string vmt = buildSprayMaterial("s");
    std::string error;
    EXPECT_FALSE(
        writeSprayFilePair(dir / "s.vtf", bytesOf(vtf), false, dir / "s.vmt", vmt, false, error, failVmtWrites));
    EXPECT_EQ(error, "Could not write the VMT");
    EXPECT_TRUE(folderEntries(dir.path()).empty());

    // A VTF that was there before stays.
    writeFile(dir / "s.vtf", vtf);
    EXPECT_FALSE(
        writeSprayFilePair(dir / "s.vtf", bytesOf(vtf), true, dir / "s.vmt", vmt, false, error, failVmtWrites));
    EXPECT_EQ(readFileToString(dir / "s.vtf"), vtf);
}

TEST(ExportSprayFiles, FailedVtfWriteStopsBeforeTheVmt)
{
    ScratchFolder dir;
    const std::string vmt = buildSprayMaterial("s");
    std::string error;
    EXPECT_FALSE(writeSprayFilePair(dir / "missing" / "s.vtf", asBytes("x"), false, dir / "s.vmt", vmt, false, error,
                                    writeNewFile));
    EXPECT_EQ(error, "Could not write the VTF");
    EXPECT_TRUE(folderEntries(dir.path()).empty());
}

TEST(SprayIndexFile, MissingFileLoadsEmptyAndEmptyIndexSavesEmptyFile)
{
    ScratchFolder dir;
    EXPECT_TRUE(SprayIndex::load(dir / "index.tsv").entries().empty());
    ASSERT_TRUE(SprayIndex().save(dir / "index.tsv"));
    EXPECT_EQ(readFileToString(dir / "index.tsv"), "");
}

TEST(SprayIndexFile, SaveWritesCrLfLinesAndLoadsBack)
{
    ScratchFolder dir;
    const std::string hash(64, 'e');
    SprayIndex index;
    index.put({hash, "3dbedbca", 0x352441c2, 3, 0});
    index.put({hash, "00000001", 1, 2, -3});
    ASSERT_TRUE(index.save(dir / "index.tsv"));
    EXPECT_EQ(readFileToString(dir / "index.tsv"),
              hash + " 00000001 00000001 2 -3\r\n" + hash + " 3dbedbca 352441c2 3 0\r\n");
    EXPECT_EQ(SprayIndex::load(dir / "index.tsv").entries(), index.entries());
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::filesystem::path>{"index.tsv"});
}

// A save that cannot complete must keep the previous index whole: a cached
// spray without its entry would never be purged by the blocklist.
TEST(SprayIndexFile, FailedSaveKeepsThePreviousIndex)
{
    ScratchFolder dir;
    const std::string hash(64, 'e');
    SprayIndex before;
    before.put({hash, "3dbedbca", 0x352441c2, 3, 0});
    ASSERT_TRUE(before.save(dir / "index.tsv"));
    const std::string saved = readFileToString(dir / "index.tsv");

    SprayIndex after;
    {
        ExclusiveLock lock(dir / "index.tsv");
        ASSERT_TRUE(lock.locked());
        EXPECT_FALSE(after.save(dir / "index.tsv"));
    }
    EXPECT_EQ(readFileToString(dir / "index.tsv"), saved);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::filesystem::path>{"index.tsv"});
    EXPECT_FALSE(SprayIndex().save(dir / "missing" / "index.tsv"));
}

std::uint64_t fileIdentity(const std::filesystem::path& path)
{
    const UniqueKernelHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                              nullptr, OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = file && GetFileInformationByHandle(file.get(), &info);
    return ok ? (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow : 0;
}

// The save puts a new, complete file in place instead of truncating and
// rewriting the old one, so no moment exists where the index is cut short.
TEST(SprayIndexFile, SaveReplacesTheFileInsteadOfTruncatingIt)
{
    ScratchFolder dir;
    SprayIndex index;
    index.put({std::string(64, 'e'), "3dbedbca", 0x352441c2, 3, 0});
    ASSERT_TRUE(index.save(dir / "index.tsv"));
    const std::uint64_t before = fileIdentity(dir / "index.tsv");
    ASSERT_NE(before, 0u);
    writeFile(dir / "index.tsv", index.format()); // truncating in place keeps the file
    ASSERT_EQ(fileIdentity(dir / "index.tsv"), before);
    ASSERT_TRUE(SprayIndex().save(dir / "index.tsv"));
    EXPECT_NE(fileIdentity(dir / "index.tsv"), before);
    EXPECT_EQ(readFileToString(dir / "index.tsv"), "");
}

} // namespace
} // namespace kestrava
