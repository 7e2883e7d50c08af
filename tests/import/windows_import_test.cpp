#include <gtest/gtest.h>

#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "spray/import/file_prefix_stream.h"
#include "spray/import/import_input.h"
#include "spray/import/mf_import.h"
#include "spray/import/wic_import.h"
#include "spray/limits.h"
#include "tests/support/many_frame_gif.h"
#include "tests/support/media_fixtures.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace sprayui {
namespace {

using Microsoft::WRL::ComPtr;
using test::Bytes;
using test::errorOf;
using test::GifFrameSpec;
using test::patternRgba;
using test::TempFolder;

using test::kBlue;
using test::kClear;
using test::kGreen;
using test::kRed;
using test::Pixel;
using test::pixelAt;
const std::vector<std::uint32_t> kPalette{0x000000, 0xFF0000, 0x00FF00, 0x0000FF};

void appendBytes(void* context, void* data, int size)
{
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
}

Bytes pngFile(std::uint32_t width, std::uint32_t height, const Bytes& rgba)
{
    Bytes out;
    stbi_write_png_to_func(appendBytes, &out, int(width), int(height), 4, rgba.data(), int(width * 4));
    return out;
}

// Every test runs on a thread initialised for the multithreaded apartment,
// as the editor's decode thread is.
class WindowsImportTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0); }
    void TearDown() override { CoUninitialize(); }

    FrameList import(const std::filesystem::path& path, ImportRange range = {})
    {
        return importInput(path, range, cancel);
    }

    std::atomic<bool> cancel{false};
    TempFolder folder;
};

TEST_F(WindowsImportTest, StillImagesDecodeToStraightRgba)
{
    const Bytes rgba = patternRgba(7, 5, 3);
    const FrameList png = import(folder.write("pic.PNG", pngFile(7, 5, rgba)));
    ASSERT_EQ(png.size(), 1u);
    EXPECT_EQ(png[0].width, 7);
    EXPECT_EQ(png[0].height, 5);
    EXPECT_EQ(png[0].pixels, rgba);

    const Bytes opaque = patternRgba(6, 4, 8, true);
    Bytes bmp;
    stbi_write_bmp_to_func(appendBytes, &bmp, 6, 4, 4, opaque.data());
    const FrameList fromBmp = import(folder.write("pic.bmp", bmp));
    ASSERT_EQ(fromBmp.size(), 1u);
    EXPECT_EQ(fromBmp[0].pixels, opaque);

    Bytes solid(16 * 8 * 4);
    for (size_t i = 0; i < solid.size(); i += 4)
        std::memcpy(&solid[i], "\xC8\x32\x64\xFF", 4);
    Bytes jpeg;
    stbi_write_jpg_to_func(appendBytes, &jpeg, 16, 8, 4, solid.data(), 95);
    const FrameList fromJpeg = import(folder.write("pic.Jpeg", jpeg));
    ASSERT_EQ(fromJpeg.size(), 1u);
    EXPECT_EQ(fromJpeg[0].width, 16);
    EXPECT_EQ(fromJpeg[0].height, 8);
    const Pixel p = pixelAt(fromJpeg[0], 5, 5);
    EXPECT_NEAR(p[0], 200, 6);
    EXPECT_NEAR(p[1], 50, 6);
    EXPECT_NEAR(p[2], 100, 6);
    EXPECT_EQ(p[3], 255);
}

TEST_F(WindowsImportTest, TgaFilesTakeTheImageFilePath)
{
    const Bytes rgba = patternRgba(3, 2, 5);
    const FrameList frames = import(folder.write("pic.TGA", test::tgaFile(3, 2, rgba, true, false)), {2, 3, 1});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].pixels, rgba);
}

// A JPEG as a phone writes it: an EXIF segment whose orientation tag says how
// the stored image must turn to stand upright.
Bytes jpegWithOrientation(std::uint32_t width, std::uint32_t height, const Bytes& rgba, std::uint16_t orientation)
{
    Bytes jpeg;
    stbi_write_jpg_to_func(appendBytes, &jpeg, int(width), int(height), 4, rgba.data(), 100);
    const Bytes exif{0xFF,
                     0xE1,
                     0,
                     34,
                     'E',
                     'x',
                     'i',
                     'f',
                     0,
                     0, // APP1, length 34
                     'I',
                     'I',
                     42,
                     0,
                     8,
                     0,
                     0,
                     0, // little-endian TIFF, IFD0 at 8
                     1,
                     0, // one entry
                     0x12,
                     0x01,
                     3,
                     0,
                     1,
                     0,
                     0,
                     0, // orientation, one SHORT
                     static_cast<std::uint8_t>(orientation),
                     0,
                     0,
                     0,
                     0,
                     0,
                     0,
                     0}; // its value; no next IFD
    jpeg.insert(jpeg.begin() + 2, exif.begin(), exif.end());
    return jpeg;
}

// Quadrants red, green (top), blue, white (bottom) of a 32 x 16 image.
Bytes quadrants()
{
    Bytes rgba;
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 32; ++x) {
            const Pixel p = y < 8 ? (x < 16 ? kRed : kGreen) : (x < 16 ? kBlue : Pixel{255, 255, 255, 255});
            rgba.insert(rgba.end(), p.begin(), p.end());
        }
    return rgba;
}

bool closeTo(const Pixel& a, const Pixel& b)
{
    for (size_t i = 0; i < 4; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > 24) return false;
    return true;
}

TEST_F(WindowsImportTest, JpegOrientationTurnsThePhotoUpright)
{
    const Pixel white{255, 255, 255, 255};
    const struct {
        std::uint16_t orientation;
        std::uint16_t width, height;
        Pixel topLeft, bottomRight;
    } cases[] = {
        {1, 32, 16, kRed, white},
        {6, 16, 32, kBlue, kGreen}, // turned a quarter clockwise
        {8, 16, 32, kGreen, kBlue}, // turned a quarter anticlockwise
        {3, 32, 16, white, kRed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        const FrameList frames =
            import(folder.write("photo.jpg", jpegWithOrientation(32, 16, quadrants(), c.orientation)));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].width, c.width);
        EXPECT_EQ(frames[0].height, c.height);
        EXPECT_TRUE(closeTo(pixelAt(frames[0], 3, 3), c.topLeft));
        EXPECT_TRUE(closeTo(pixelAt(frames[0], c.width - 4, c.height - 4), c.bottomRight));
    }
}

// Users name their files in any script, also outside the ANSI code page.
TEST_F(WindowsImportTest, ImportsFilesWhoseNamesLeaveTheAnsiCodePage)
{
    const Bytes rgba = patternRgba(3, 2, 7);
    const auto writeWide = [&](const wchar_t* name, const Bytes& bytes) {
        const std::filesystem::path file = folder.path() / name;
        const HANDLE handle =
            CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(handle, bytes.data(), DWORD(bytes.size()), &written, nullptr));
        CloseHandle(handle);
        return file;
    };
    const struct {
        const wchar_t* name;
        Bytes bytes;
    } cases[] = {
        {L"\u0441\u043f\u0440\u0435\u0439-\u4e2d\u6587.tga", test::tgaFile(3, 2, rgba, false, true)},
        {L"\u0441\u043f\u0440\u0435\u0439-\u4e2d\u6587.png", pngFile(3, 2, rgba)},
    };
    for (const auto& c : cases) {
        const FrameList frames = import(writeWide(c.name, c.bytes));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].pixels, rgba);
    }
}

TEST_F(WindowsImportTest, StillImageEdgesAreBounded)
{
    const FrameList wide = import(folder.write("wide.png", pngFile(16384, 1, Bytes(16384 * 4, 9))));
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide[0].width, 16384);
    EXPECT_EQ(errorOf([&] { import(folder.write("wider.png", pngFile(16385, 1, Bytes(16385 * 4, 9)))); }),
              "Image exceeds the 128 MiB decoded limit");
    EXPECT_EQ(errorOf([&] { import(folder.write("junk.png", Bytes(100, 'j'))); }), "Could not open image");

    // 16,384 x 2,048 decodes to exactly 128 MiB.
    Bytes largest;
    stbi_write_bmp_to_func(appendBytes, &largest, 16384, 2048, 3, Bytes(16384 * 2048 * 3, 0x40).data());
    const FrameList full = import(folder.write("largest.bmp", largest));
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].pixels.size(), kDecodedLimit);
    EXPECT_EQ(pixelAt(full[0], 16383, 2047), (Pixel{0x40, 0x40, 0x40, 255}));
    EXPECT_EQ(errorOf([&] { import(folder.path() / "missing.bmp"); }), "Could not open image");
}

// Users and browsers rename images: a file named .gif is imported as what it
// holds, with the limits and messages of that kind of image.
TEST_F(WindowsImportTest, OtherImagesNamedGifImportAsWhatTheyAre)
{
    const Bytes rgba = patternRgba(7, 5, 3);
    const Bytes opaque = patternRgba(6, 4, 8, true);
    Bytes bmp;
    stbi_write_bmp_to_func(appendBytes, &bmp, 6, 4, 4, opaque.data());
    const Bytes grey(16 * 8 * 4, 0x80);
    Bytes jpeg;
    stbi_write_jpg_to_func(appendBytes, &jpeg, 16, 8, 4, grey.data(), 95);
    const Bytes tgaRgba = patternRgba(3, 2, 5);
    const struct {
        const char* name;
        Bytes bytes;
        std::uint32_t width, height;
        Bytes pixels; // empty: a lossy image, checked near its colour
    } images[] = {
        {"png", pngFile(7, 5, rgba), 7, 5, rgba},
        {"bmp", bmp, 6, 4, opaque},
        {"jpeg", jpeg, 16, 8, {}},
        {"tga", test::tgaFile(3, 2, tgaRgba, true, false), 3, 2, tgaRgba},
    };
    for (const auto& c : images) {
        SCOPED_TRACE(c.name);
        const FrameList frames = import(folder.write(std::string(c.name) + ".gif", c.bytes));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].width, c.width);
        EXPECT_EQ(frames[0].height, c.height);
        if (!c.pixels.empty())
            EXPECT_EQ(frames[0].pixels, c.pixels);
        else
            EXPECT_TRUE(closeTo(pixelAt(frames[0], 5, 5), Pixel{0x80, 0x80, 0x80, 255}));
    }

    Bytes cutTga = test::tgaFile(4, 4, patternRgba(4, 4, 1), false, true);
    cutTga.resize(30);
    const struct {
        const char* name;
        Bytes bytes;
        const char* error;
    } refusals[] = {
        {"wide png", pngFile(16385, 1, Bytes(16385 * 4, 9)), "Image exceeds the 128 MiB decoded limit"},
        {"wide tga", test::tgaFile(16385, 1, Bytes(16385 * 4, 9), false, true),
         "Image exceeds the 128 MiB decoded limit"},
        {"cut tga", cutTga, "Unsupported image or decoded input exceeds 128 MiB"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { import(folder.write(std::string(c.name) + ".gif", c.bytes)); }), c.error);
    }
}

// A damaged image named .gif fails as the same file does under its own name.
TEST_F(WindowsImportTest, DamagedImagesNamedGifFailAsUnderTheirOwnNames)
{
    const Bytes png = pngFile(8, 8, patternRgba(8, 8, 2));
    Bytes jpeg;
    const Bytes grey(16 * 8 * 4, 0x80);
    stbi_write_jpg_to_func(appendBytes, &jpeg, 16, 8, 4, grey.data(), 95);
    const auto cut = [](const Bytes& bytes, std::size_t size) { return Bytes(bytes.begin(), bytes.begin() + size); };
    const auto junkAfter = [](const Bytes& bytes, std::size_t size) {
        Bytes out(200, 'j');
        std::copy_n(bytes.begin(), size, out.begin());
        return out;
    };
    const struct {
        const char* name;
        const char* extension;
        Bytes bytes;
    } cases[] = {
        {"png signature alone", ".png", cut(png, 8)},           {"png cut in its header", ".png", cut(png, 20)},
        {"png signature then junk", ".png", junkAfter(png, 8)}, {"jpeg start alone", ".jpg", cut(jpeg, 3)},
        {"jpeg cut in its headers", ".jpg", cut(jpeg, 40)},     {"jpeg start then junk", ".jpg", junkAfter(jpeg, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string own = errorOf([&] { import(folder.write(std::string("own") + c.extension, c.bytes)); });
        EXPECT_EQ(own.rfind("Could not", 0), 0u) << own;
        EXPECT_EQ(errorOf([&] { import(folder.write("renamed.gif", c.bytes)); }), own);
    }
}

// The frames are counted from the file's blocks before the decoder opens it:
// the decoder reads every frame at open, for minutes with hundreds of
// thousands of them.
TEST_F(WindowsImportTest, GifRangeOfMoreFramesThanTheLimitIsRefusedAtOnce)
{
    const std::vector<GifFrameSpec> frames(kMaxFrames + 1, GifFrameSpec{0, 0, 1, 1, {1}});
    const auto path = folder.write("many.gif", test::gifFile(1, 1, kPalette, 0, frames));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf([&] { import(path); }), "GIF range exceeds the 128 MiB decoded limit; shorten its range");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "before the decoder opens it";
}

// The limit is on the frames a range outputs: a short range of a file of more
// frames than that imports.
TEST_F(WindowsImportTest, ShortRangeOfAGifOfMoreFramesThanTheLimitImports)
{
    std::vector<GifFrameSpec> frames(kMaxFrames + 1, GifFrameSpec{0, 0, 1, 1, {1}});
    frames[3].indexes = {2};
    const auto path = folder.write("many.gif", test::gifFile(1, 1, kPalette, 0, frames));
    const auto started = std::chrono::steady_clock::now();
    const FrameList head = import(path, {0, 10, 1});
    std::printf("frames 0 to 10 of %zu: %.1f s\n", frames.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    ASSERT_EQ(head.size(), 10u);
    EXPECT_EQ(pixelAt(head[2], 0, 0), kRed);
    EXPECT_EQ(pixelAt(head[3], 0, 0), kGreen);
}

// A short range near the start of a GIF of millions of frames: the decoder
// is given the frames the range needs, not the minutes of frames after them.
TEST_F(WindowsImportTest, ShortRangeOfAGifOfMillionsOfFramesOpensAtOnce)
{
    constexpr std::uint64_t kFrames = 3'000'000;
    const std::filesystem::path path = folder.path() / "millions.gif";
    ASSERT_GT(test::writeManyFrameGif(path, kFrames), kFrames * 20);
    // Nothing interrupts the decoder's open: it runs on a thread of its own,
    // which a failing run leaves behind at the deadline.
    std::promise<FrameList> imported;
    std::future<FrameList> done = imported.get_future();
    const auto started = std::chrono::steady_clock::now();
    std::thread([path, imported = std::move(imported)]() mutable {
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const std::atomic<bool> never{false};
        try {
            imported.set_value(importInput(path, {0, 10, 1}, never));
        } catch (...) {
            imported.set_exception(std::current_exception());
        }
        if (SUCCEEDED(com)) CoUninitialize();
    }).detach();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "frames 0 to 10 of " << kFrames << " frames still decoding after 60 s";
    std::printf("frames 0 to 10 of %llu: %.1f s\n", static_cast<unsigned long long>(kFrames),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    const FrameList head = done.get();
    ASSERT_EQ(head.size(), 10u);
    for (const RgbaFrame& frame : head) {
        EXPECT_EQ(frame.width, 1);
        EXPECT_EQ(pixelAt(frame, 0, 0), (Pixel{255, 255, 255, 255}));
    }
}

// Twelve frames with what editors write between them: an application
// extension, comments, control extensions of every disposal, transparency,
// local colour tables, frames placed anywhere on the canvas.
std::vector<GifFrameSpec> framesWithExtensions()
{
    const Bytes loop = test::gifExtension(0xFF, {"NETSCAPE2.0", std::string{1, 0, 0}});
    const Bytes comment = test::gifExtension(0xFE, {"frame notes", std::string(200, 'n')});
    std::vector<GifFrameSpec> frames(12);
    for (std::uint8_t i = 0; i < frames.size(); ++i) {
        GifFrameSpec& frame = frames[i];
        const std::uint16_t at = i % 3;
        frame = {at, static_cast<std::uint16_t>(2 - at), 2, 2, {std::uint8_t(i % 4), 1, 2, std::uint8_t(3 - i % 4)}};
        frame.control = i % 4 != 1;
        frame.disposal = std::uint8_t(i % 4);
        frame.transparent = i % 3 == 0;
        frame.transparentIndex = 2;
        if (i % 5 == 2) frame.localPalette = {0xFFFFFF, 0x808080, 0x00FFFF, 0xFF00FF};
        if (i == 0) frame.extensions.push_back(loop);
        if (i % 2 == 1) frame.extensions.push_back(comment);
    }
    return frames;
}

// The frames of a range equal those of the whole file, and only the bytes up
// to its last frame are read: a file cut short after it (a download that
// stopped) imports the range as the whole file would.
TEST_F(WindowsImportTest, GifRangeFramesEqualTheWholeFilesWhateverFollowsThem)
{
    const std::vector<GifFrameSpec> frames = framesWithExtensions();
    const auto whole = folder.write("whole.gif", test::gifFile(4, 4, kPalette, 1, frames));
    const FrameList all = import(whole);
    ASSERT_EQ(all.size(), frames.size());
    const struct {
        const char* name;
        ImportRange range;
    } cases[] = {
        {"the first frame", {0, 1, 1}},         {"from the start", {0, 4, 1}},  {"the middle", {3, 7, 1}},
        {"one frame inside", {6, 7, 1}},        {"up to the last", {8, 12, 1}}, {"the last frame", {11, 12, 1}},
        {"all, ending at the end", {0, 12, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto first = static_cast<std::size_t>(c.range.start);
        const auto last = static_cast<std::size_t>(c.range.end);
        const FrameList expected(all.begin() + first, all.begin() + last);
        EXPECT_EQ(import(whole, c.range), expected);

        // The file up to the range's last frame, then the next frame's control
        // extension and half its image: no trailer, nothing whole after it.
        // Written again for each range: an import keeps no handle on it.
        Bytes cut = test::gifFile(4, 4, kPalette, 1, std::vector<GifFrameSpec>(frames.begin(), frames.begin() + last));
        cut.pop_back();
        const Bytes next = test::gifFile(4, 4, kPalette, 1, {frames[last % frames.size()]});
        cut.insert(cut.end(), next.begin() + 13 + 3 * 4, next.end() - 4);
        FrameList fromCut;
        EXPECT_EQ(errorOf([&] { fromCut = import(folder.write("cut.gif", cut), c.range); }), "(no error)");
        EXPECT_EQ(fromCut, expected);
    }
}

// What a decoder reads of a file's first bytes and our tail: reads across
// the seam, seeks from every origin, the end, and nothing more once the owner
// has gone, whoever still holds the stream.
TEST_F(WindowsImportTest, FilePrefixStreamReadsTheFilesFirstBytesThenTheTail)
{
    Bytes content(200'000);
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    const auto path = folder.write("content.bin", content);
    constexpr std::uint64_t kLength = 150'000;
    const Bytes tail{0x3B, 0x00, 0x3B};
    Bytes expected(content.begin(), content.begin() + kLength);
    expected.insert(expected.end(), tail.begin(), tail.end());

    ComPtr<IStream> held;
    {
        const FilePrefix prefix(path, kLength, tail);
        IStream* stream = prefix.stream();
        ASSERT_NE(stream, nullptr);
        held = stream;
        const auto readAt = [&](std::int64_t offset, DWORD origin, ULONG count) {
            ULARGE_INTEGER at{};
            EXPECT_EQ(stream->Seek(LARGE_INTEGER{.QuadPart = offset}, origin, &at), S_OK);
            Bytes out(count, 0xEE);
            ULONG read = 0;
            const HRESULT hr = stream->Read(out.data(), count, &read);
            EXPECT_EQ(hr, read == count ? S_OK : S_FALSE);
            out.resize(read);
            return std::pair(at.QuadPart, out);
        };
        const auto slice = [&](std::uint64_t from, std::uint64_t to) {
            return Bytes(expected.begin() + static_cast<std::ptrdiff_t>(from),
                         expected.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(to, expected.size())));
        };
        EXPECT_EQ(readAt(0, STREAM_SEEK_SET, 150'003), std::pair(std::uint64_t{0}, expected)) << "whole, in one read";
        EXPECT_EQ(readAt(149'998, STREAM_SEEK_SET, 4), std::pair(std::uint64_t{149'998}, slice(149'998, 150'002)))
            << "across the seam";
        EXPECT_EQ(readAt(-2, STREAM_SEEK_END, 10), std::pair(std::uint64_t{150'001}, slice(150'001, 150'003)))
            << "to the end";
        EXPECT_EQ(readAt(-150'000, STREAM_SEEK_CUR, 3), std::pair(std::uint64_t{3}, slice(3, 6))) << "back";
        EXPECT_EQ(readAt(70'000, STREAM_SEEK_CUR, 3), std::pair(std::uint64_t{70'006}, slice(70'006, 70'009)))
            << "forward";
        EXPECT_EQ(readAt(5, STREAM_SEEK_END, 3), std::pair(std::uint64_t{150'008}, Bytes{})) << "past the end";
        EXPECT_EQ(stream->Seek(LARGE_INTEGER{.QuadPart = -1}, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
        STATSTG stat{};
        EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
        EXPECT_EQ(stat.cbSize.QuadPart, expected.size());
        EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
        EXPECT_EQ(errorOf([&] { folder.write("content.bin", {}); }), "cannot write fixture content.bin")
            << "writers wait while the stream reads";

        EXPECT_EQ(FilePrefix(path, content.size() + 1, tail).stream(), nullptr) << "a file shorter than the length";
        EXPECT_EQ(FilePrefix(folder.path() / "missing.bin", 0, tail).stream(), nullptr);
    }
    EXPECT_EQ(errorOf([&] { folder.write("content.bin", {}); }), "(no error)") << "the file is closed";
    std::uint8_t byte = 0;
    ULONG read = 1;
    EXPECT_EQ(held->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(held->Read(&byte, 1, &read), S_FALSE);
    EXPECT_EQ(read, 0u);
}

TEST_F(WindowsImportTest, GifFramesAreComposedWithTheirMetadata)
{
    // 4 x 4 canvas, background index 1 (red). Frame 0 has no control
    // extension, so the uncovered canvas shows the background.
    std::vector<GifFrameSpec> frames(4);
    frames[0] = {0, 0, 2, 2, {3, 3, 3, 3}};
    // Frame 1: disposal 2 with the background as its transparent index, and
    // one transparent pixel that keeps what is below it.
    frames[1] = {1, 1, 2, 2, {2, 1, 2, 2}, true, 2, true, 1};
    // Frame 2: disposal 3, gone again in frame 3.
    frames[2] = {0, 3, 4, 1, {3, 3, 3, 3}, true, 3, false, 0};
    frames[3] = {3, 0, 1, 1, {2}, true, 0, false, 0, 0};
    const auto path = folder.write("anim.GIF", test::gifFile(4, 4, kPalette, 1, frames));

    const FrameList out = import(path);
    ASSERT_EQ(out.size(), 4u);
    for (const auto& f : out) {
        EXPECT_EQ(f.width, 4);
        EXPECT_EQ(f.height, 4);
    }
    EXPECT_EQ(pixelAt(out[0], 0, 0), kBlue);
    EXPECT_EQ(pixelAt(out[0], 3, 3), kRed);
    EXPECT_EQ(pixelAt(out[1], 1, 1), kGreen);
    EXPECT_EQ(pixelAt(out[1], 2, 1), kRed) << "a transparent pixel keeps the background below";
    EXPECT_EQ(pixelAt(out[1], 0, 0), kBlue);
    EXPECT_EQ(pixelAt(out[2], 1, 1), kClear) << "disposal 2 left a transparent hole";
    EXPECT_EQ(pixelAt(out[2], 2, 3), kBlue) << "frame 2 shows in its own output";
    EXPECT_EQ(pixelAt(out[3], 2, 3), kRed) << "disposal 3 restored the canvas";
    EXPECT_EQ(pixelAt(out[3], 3, 0), kGreen);
    EXPECT_EQ(pixelAt(out[3], 1, 1), kClear);

    const FrameList middle = import(path, {1, 3, 1});
    ASSERT_EQ(middle.size(), 2u);
    EXPECT_EQ(middle[0].pixels, out[1].pixels);
    EXPECT_EQ(middle[1].pixels, out[2].pixels);

    for (const ImportRange bad : {ImportRange{4, 0, 1}, ImportRange{0, 5, 1}, ImportRange{1.5, 0, 1}}) {
        EXPECT_EQ(errorOf([&] { import(path, bad); }), "GIF start and end must be valid whole frame indexes");
    }
}

TEST_F(WindowsImportTest, GifWithTransparentFirstFrameKeepsTheCanvasClear)
{
    std::vector<GifFrameSpec> frames(1);
    frames[0] = {1, 1, 1, 1, {2}, true, 0, true, 0};
    const FrameList out = import(folder.write("t.gif", test::gifFile(3, 3, kPalette, 1, frames)));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(pixelAt(out[0], 0, 0), kClear);
    EXPECT_EQ(pixelAt(out[0], 1, 1), kGreen);
}

TEST_F(WindowsImportTest, GifFrameDelaysDoNotChangeTheFrameCount)
{
    std::vector<GifFrameSpec> frames(2);
    frames[0] = {0, 0, 1, 1, {2}, true, 0, false, 0, 0};
    frames[1] = {0, 0, 1, 1, {3}, true, 0, false, 0, 100};
    EXPECT_EQ(import(folder.write("d.gif", test::gifFile(1, 1, kPalette, 0, frames))).size(), 2u);
}

// Viewers clip a frame that reaches past the logical screen, and a logical
// screen of 0 x 0 takes the frames' extent.
TEST_F(WindowsImportTest, GifFramesPastTheScreenAreClippedAndAZeroScreenTakesTheirExtent)
{
    std::vector<GifFrameSpec> frames(1);
    frames[0] = {2, 0, 2, 1, {2, 3}};
    const FrameList clipped = import(folder.write("o.gif", test::gifFile(3, 3, kPalette, 0, frames)));
    ASSERT_EQ(clipped.size(), 1u);
    EXPECT_EQ(clipped[0].width, 3);
    EXPECT_EQ(pixelAt(clipped[0], 2, 0), kGreen);
    EXPECT_EQ(errorOf([&] { import(folder.write("j.gif", Bytes(40, 'g'))); }), "Could not open GIF");

    frames = {{0, 0, 2, 2, {3, 3, 3, 3}}, {1, 1, 2, 2, {2, 2, 2, 2}}};
    const auto zero = folder.write("zero.gif", test::gifFile(0, 0, kPalette, 1, frames));
    const FrameList extent = import(zero);
    ASSERT_EQ(extent.size(), 2u);
    EXPECT_EQ(extent[1].width, 3);
    EXPECT_EQ(extent[1].height, 3);
    EXPECT_EQ(pixelAt(extent[1], 0, 0), kBlue);
    EXPECT_EQ(pixelAt(extent[1], 2, 2), kGreen);
    EXPECT_EQ(pixelAt(extent[1], 2, 0), kRed);
    // Also the extent of the frames after a range.
    EXPECT_EQ(import(zero, {0, 1, 1}), FrameList{extent[0]});
}

// Disposal 2 clears a transparent frame's rectangle whatever its transparent
// index (a video converter reserves one colour for it), and restores the
// background colour after an opaque frame.
TEST_F(WindowsImportTest, GifDisposalClearsTransparentFramesToTransparentBlack)
{
    std::vector<GifFrameSpec> frames(4);
    frames[0] = {0, 0, 3, 1, {3, 3, 3}};
    frames[1] = {1, 0, 1, 1, {2}, true, 2, true, 0};
    frames[2] = {2, 0, 1, 1, {2}, true, 2, false, 0};
    frames[3] = {0, 0, 1, 1, {2}};
    const FrameList out = import(folder.write("dispose.gif", test::gifFile(3, 1, kPalette, 1, frames)));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(pixelAt(out[1], 1, 0), kGreen);
    EXPECT_EQ(pixelAt(out[2], 1, 0), kClear);
    EXPECT_EQ(pixelAt(out[2], 2, 0), kGreen);
    EXPECT_EQ(pixelAt(out[3], 1, 0), kClear);
    EXPECT_EQ(pixelAt(out[3], 2, 0), kRed);
}

// An optimiser writes frames with a 32-entry local colour table whose
// transparent index is 32: those pixels must show the frame below.
TEST_F(WindowsImportTest, GifTransparentIndexPastTheLocalTableShowsTheFrameBelow)
{
    std::vector<GifFrameSpec> frames(2);
    frames[0] = {0, 0, 2, 1, {3, 3}};
    frames[1] = {0, 0, 2, 1, {32, 0}, true, 1, true, 32};
    frames[1].localPalette.assign(32, 0xFFFFFF);
    // Past the local table a decoder may look into the global one: make its
    // entry 32 an opaque colour.
    std::vector<std::uint32_t> global(64, 0xFFFF00);
    std::copy(kPalette.begin(), kPalette.end(), global.begin());
    const FrameList out = import(folder.write("local.gif", test::gifFile(2, 1, global, 0, frames)));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(pixelAt(out[1], 0, 0), kBlue);
    EXPECT_EQ(pixelAt(out[1], 1, 0), (Pixel{255, 255, 255, 255}));
}

// An animation as an image editor writes it with background disposal: a
// global table on the first frame, then a 4-entry local table per frame whose
// transparent index 2 is black like its neighbours. Each frame is a disc on a
// transparent field, cleared again by its disposal. Editors put a comment or a
// colour profile after each frame's control extension; a decoder may then
// not report that control extension.
TEST_F(WindowsImportTest, GifFramesKeepTheirControlExtensionWhateverFollowsIt)
{
    constexpr std::uint16_t kEdge = 128;
    const std::vector<std::uint32_t> global{0x000000, 0xFF0000, 0x00FF00, 0x0000FF,
                                            0x000000, 0xFFFF00, 0x00FFFF, 0xFFFFFF};
    const std::uint32_t colours[8] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0xFFFFFF, 0x808080};
    const struct {
        const char* name;
        Bytes extension;
    } followers[] = {
        {"nothing", {}},
        {"a comment", test::gifExtension(0xFE, {"made with an editor"})},
        {"a colour profile", test::gifExtension(0xFF, {"ICCRGBG1012", std::string(40, 'p')})},
    };
    for (const auto& follower : followers) {
        SCOPED_TRACE(follower.name);
        std::vector<GifFrameSpec> frames(8);
        std::vector<std::uint32_t> discPixels(8, 0);
        for (std::uint32_t i = 0; i < 8; ++i) {
            const bool first = i == 0;
            const std::uint8_t field = first ? 4 : 2;
            GifFrameSpec& frame = frames[i];
            frame = {0, 0, kEdge, kEdge, Bytes(kEdge * kEdge, field), true, 2, true, field};
            if (!first) frame.localPalette = {0x000000, colours[i], 0x000000, 0x000000};
            if (!follower.extension.empty()) frame.extensions = {follower.extension};
            // A disc that moves and grows from frame to frame.
            const int cx = 40 + int(i) * 6, cy = 60, r = 20 + int(i) * 2;
            for (int y = 0; y < kEdge; ++y)
                for (int x = 0; x < kEdge; ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) {
                        frame.indexes[std::size_t(y) * kEdge + x] = 1;
                        ++discPixels[i];
                    }
        }
        const FrameList out = import(folder.write("discs.gif", test::gifFile(kEdge, kEdge, global, 0, frames)));
        ASSERT_EQ(out.size(), 8u);
        for (std::uint32_t i = 0; i < 8; ++i) {
            SCOPED_TRACE(i);
            std::uint32_t transparent = 0;
            for (std::size_t at = 3; at < out[i].pixels.size(); at += 4)
                transparent += out[i].pixels[at] == 0 ? 1 : 0;
            // The disposal of the frame before cleared everything: only the disc shows.
            EXPECT_EQ(transparent, kEdge * kEdge - discPixels[i]);
            const std::uint32_t rgb = i == 0 ? global[1] : colours[i];
            EXPECT_EQ(pixelAt(out[i], 40 + i * 6, 60),
                      (Pixel{std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb), 255}));
        }
    }
}

TEST_F(WindowsImportTest, MetadataReaderGivesValuesOrTheFallback)
{
    std::vector<GifFrameSpec> frames(2);
    frames[0] = {0, 0, 1, 1, {2}};
    frames[1] = {1, 2, 1, 1, {2}, true, 3, true, 2};
    const auto path = folder.write("m.gif", test::gifFile(5, 6, kPalette, 3, frames));

    ComPtr<IWICImagingFactory> factory;
    ASSERT_GE(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                               reinterpret_cast<void**>(factory.GetAddressOf())),
              0);
    ComPtr<IWICBitmapDecoder> decoder;
    ASSERT_GE(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                 &decoder),
              0);
    ComPtr<IWICMetadataQueryReader> container;
    ASSERT_GE(decoder->GetMetadataQueryReader(&container), 0);
    EXPECT_EQ(readMetadataInt(container.Get(), L"/logscrdesc/Width", 99), 5u);
    EXPECT_EQ(readMetadataInt(container.Get(), L"/logscrdesc/Height", 99), 6u);
    EXPECT_EQ(readMetadataInt(container.Get(), L"/logscrdesc/BackgroundColorIndex", 99), 3u);
    EXPECT_EQ(readMetadataInt(container.Get(), L"/logscrdesc/NoSuchField", 99), 99u);
    EXPECT_EQ(readMetadataInt(nullptr, L"/logscrdesc/Width", 42), 42u);

    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICMetadataQueryReader> reader;
    ASSERT_GE(decoder->GetFrame(0, &frame), 0);
    ASSERT_GE(frame->GetMetadataQueryReader(&reader), 0);
    EXPECT_EQ(readMetadataInt(reader.Get(), L"/grctlext/Disposal", 7), 7u) << "no control extension";
    frame.Reset();
    reader.Reset();
    ASSERT_GE(decoder->GetFrame(1, &frame), 0);
    ASSERT_GE(frame->GetMetadataQueryReader(&reader), 0);
    EXPECT_EQ(readMetadataInt(reader.Get(), L"/imgdesc/Left", 0), 1u);
    EXPECT_EQ(readMetadataInt(reader.Get(), L"/imgdesc/Top", 0), 2u);
    EXPECT_EQ(readMetadataInt(reader.Get(), L"/grctlext/Disposal", 0), 3u);
    EXPECT_EQ(readMetadataInt(reader.Get(), L"/grctlext/TransparencyFlag", 0), 1u);
    EXPECT_EQ(readMetadataInt(reader.Get(), L"/grctlext/TransparentColorIndex", 0), 2u);
}

std::vector<Bytes> solidFrames(std::uint32_t width, std::uint32_t height, std::initializer_list<Pixel> colours)
{
    std::vector<Bytes> frames;
    for (const Pixel& c : colours) {
        Bytes rgba(std::uint64_t{width} * height * 4);
        for (size_t i = 0; i < rgba.size(); i += 4)
            std::memcpy(&rgba[i], c.data(), 4);
        // Mark the top-left pixel so that row order shows.
        rgba[0] = 1;
        rgba[1] = 2;
        rgba[2] = 3;
        frames.push_back(rgba);
    }
    return frames;
}

TEST_F(WindowsImportTest, VideoIsSampledEveryStep)
{
    const Pixel grey{128, 128, 128, 255};
    const auto path = folder.write("clip.avi", test::aviFile(8, 6, 5, solidFrames(8, 6, {kRed, kGreen, kBlue, grey})));
    const struct {
        const char* name;
        ImportRange range;
        std::vector<Pixel> colours;
    } cases[] = {
        {"every frame", {0, 0, 1}, {kRed, kGreen, kBlue, grey}},
        {"from a start", {0.4, 0, 1}, {kBlue, grey}},
        {"up to an end", {0, 0.4, 1}, {kRed, kGreen}},
        {"every other frame", {0, 0, 2}, {kRed, kBlue}},
        {"twice per frame", {0, 0, 0.5}, {kRed, kRed, kGreen, kGreen, kBlue, kBlue, grey, grey}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameList frames = import(path, c.range);
        ASSERT_EQ(frames.size(), c.colours.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].width, 8);
            EXPECT_EQ(frames[i].height, 6);
            EXPECT_EQ(pixelAt(frames[i], 4, 4), c.colours[i]) << i;
            EXPECT_EQ(pixelAt(frames[i], 0, 0), (Pixel{1, 2, 3, 255})) << "rows come top to bottom";
        }
    }
    EXPECT_EQ(errorOf([&] { import(path, {5, 0, 1}); }), "No video frames in the selected range");
    // A huge but finite range is refused cleanly, never converted out of range.
    const std::string huge = errorOf([&] { import(path, {1e300, 0, 1}); });
    EXPECT_TRUE(huge == "No video frames in the selected range" || huge == "Could not seek to video start") << huge;
    const FrameList toHugeEnd = import(path, {0, 1e300, 1});
    EXPECT_EQ(toHugeEnd.size(), 4u);
}

TEST_F(WindowsImportTest, VideoIsShrunkForLongRanges)
{
    // One frame lasting a second: at speed 5 one frame is expected and the
    // source size kept; at speed 0.01, 500 are expected, so edges of at most 64.
    const auto path = folder.write("long.avi", test::aviFile(128, 64, 1, solidFrames(128, 64, {kGreen})));
    const FrameList one = import(path, {0, 0, 5});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].width, 128);
    EXPECT_EQ(one[0].height, 64);

    const FrameList many = import(path, {0, 0, 0.01});
    ASSERT_EQ(many.size(), 500u);
    EXPECT_EQ(many[0].width, 64);
    EXPECT_EQ(many[0].height, 32);
    EXPECT_EQ(pixelAt(many[499], 40, 20), kGreen);
}

TEST_F(WindowsImportTest, UnreadableInputsFailWithTheirMessages)
{
    EXPECT_EQ(errorOf([&] { import(folder.write("clip.webp", Bytes(64, 'w'))); }),
              "Windows cannot decode this video; install its codec or choose another format");
    EXPECT_EQ(errorOf([&] { import(folder.write("noextension", Bytes(64, 'w'))); }),
              "Windows cannot decode this video; install its codec or choose another format");
    const auto png = folder.write("pic.png", pngFile(2, 2, patternRgba(2, 2, 0)));
    EXPECT_EQ(errorOf([&] { import(folder.write("empty.Tga", {})); }), "Could not read image, or input exceeds 64 MiB");
    EXPECT_EQ(errorOf([&] { import(png, {-1, 0, 1}); }), "Invalid import range or speed");
    EXPECT_EQ(errorOf([&] { import(png, {0, 0, 101}); }), "Invalid import range or speed");
    cancel = true;
    EXPECT_EQ(errorOf([&] { import(png); }), "Cancelled");
}

} // namespace
} // namespace sprayui
