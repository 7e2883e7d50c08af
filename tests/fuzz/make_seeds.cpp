// Writes the fuzz targets' seed files: fuzz_seeds <corpus folder>.
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/tga_builder.h"
#include "tests/support/vtf_builder.h"

namespace {

// Builds an input field by field, in the order the targets read it.
struct Seed {
    // Bytes are kept in the order they were appended, and fuzz::Input reads them back from the
    // front.
    kit::Bytes bytes;
    // Each appender returns *this, so fields chain in reading order.
    Seed& u8(unsigned v)
    {
        bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // Writes the low byte first, matching fuzz::Input::u16: u16(0x1234) appends 0x34 and then
    // 0x12, and bits above 16 are dropped.
    Seed& u16(unsigned v) { return u8(v).u8(v >> 8); }
    // The wider writers split into halves, low half first, which is the order Input::u32 and
    // Input::u64 reassemble.
    Seed& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Seed& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32)); }
    Seed& text(const std::string& t)
    {
        bytes.insert(bytes.end(), t.begin(), t.end());
        return *this;
    }
    Seed& raw(const kit::Bytes& b)
    {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
};

// Compresses at level 3 into a buffer of ZSTD_compressBound size, then shrinks the buffer to the
// length ZSTD_compress reports.
std::string zstdFrame(const std::string& content)
{
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    frame.resize(ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), 3));
    return frame;
}

void write(const std::filesystem::path& path, const kit::Bytes& bytes)
{
    // Creates the target's folder first, so seeds can be written into a fresh corpus root.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The text overload copies the string's full length, so NUL bytes placed inside a std::string are
// written too.
void write(const std::filesystem::path& path, const std::string& text)
{
    write(path, kit::Bytes(text.begin(), text.end()));
}

} // namespace

int main(int argc, char** argv)
{
    // Exactly one argument, the corpus root, is accepted; anything else prints the usage line and
    // exits with 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    using kit::test::VtfLayout;
    namespace f = kit::format;
    // n numbers the seed files within a folder and is reset before each new folder that uses it.
    int n = 0;
    auto vtf = [&](VtfLayout l) {
        write(root / "vtf" / ("seed" + std::to_string(n++) + ".vtf"), kit::test::buildVtf(l));
    };
    // Six minor versions times five formats gives 30 seeds, each 8 by 4 with two mips and two
    // frames. The Dxt1 seeds also set lowFormat to Dxt1, with lowWidth and lowHeight of 4.
    for (std::uint32_t minor = 0; minor <= 5; ++minor) {
        for (kit::ImageFormat format : {f::Rgba8888, f::Dxt1, f::Dxt5, f::Bgra4444, f::Rgb888}) {
            VtfLayout l;
            l.minor = minor;
            l.format = format;
            l.width = 8;
            l.height = 4;
            l.mips = 2;
            l.frames = 2;
            if (format == f::Dxt1) {
                l.lowFormat = f::Dxt1;
                l.lowWidth = l.lowHeight = 4;
            }
            vtf(l);
        }
    }
    // An env-map layout in Dxt3 is written at the default minor and again at minor 5; its other
    // fields keep their defaults.
    VtfLayout cube;
    cube.flags = kit::kVtfFlagEnvMap;
    cube.format = f::Dxt3;
    vtf(cube);
    cube.minor = 5;
    vtf(cube);
    // A layout with depth 4 and three mips at minor 3.
    VtfLayout volume;
    volume.minor = 3;
    volume.depth = 4;
    volume.mips = 3;
    volume.format = f::Bgra5551;
    vtf(volume);
    // Edges of 6 and 10 are not multiples of 4.
    VtfLayout oneBit;
    oneBit.format = f::Dxt1OneBitAlpha;
    oneBit.width = 6;
    oneBit.height = 10;
    vtf(oneBit);

    // 5 by 3 pixels times 4 bytes gives 60 bytes. The first 20 are 40, and the rest are i*7
    // truncated to a byte: index 20 gives 140, and index 40 gives 280, which becomes 24.
    kit::Bytes rgba(5 * 3 * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<std::uint8_t>(i < 20 ? 40 : i * 7);
    // The eight buildTga seeds take seed0 to seed7, and the tga lambda below continues numbering
    // from seed8 without a reset.
    n = 0;
    // Two bit depths, RLE off and on, and top off and on give eight seeds.
    for (int bits : {24, 32})
        for (bool rle : {false, true})
            for (bool top : {false, true})
                write(root / "tga" / ("seed" + std::to_string(n++) + ".tga"),
                      kit::test::buildTga(rgba, 5, 3, bits, rle, top));
    // Colour-mapped, right-to-left, 16-bit with an attribute bit, and grey layouts.
    const auto tga = [&](std::uint8_t type, std::uint8_t depth, std::uint8_t descriptor, const kit::Bytes& pixels,
                         std::uint8_t mapBits = 0, kit::Bytes map = {}, std::uint16_t mapFirst = 0) {
        // Every hand-built TGA is 3 by 2 with an idLength of 2, and mapType is 1 only when map
        // bytes are passed.
        kit::test::TgaLayout l;
        l.imageType = type;
        l.depth = depth;
        l.descriptor = descriptor;
        l.width = 3;
        l.height = 2;
        l.mapType = map.empty() ? 0 : 1;
        l.mapFirst = mapFirst;
        l.mapBits = mapBits;
        l.map = std::move(map);
        l.idLength = 2;
        write(root / "tga" / ("seed" + std::to_string(n++) + ".tga"), kit::test::buildTgaFile(l, pixels));
    };
    tga(1, 8, 0x20, {5, 6, 7, 7, 6, 5}, 24, {10, 20, 30, 40, 50, 60, 70, 80, 90}, 5);
    tga(9, 8, 0x31, {0x82, 5, 0x02, 6, 5, 6}, 16, {0x00, 0xFC, 0xE0, 0x03}, 5);
    tga(1, 16, 0x10, {0x2C, 1, 0x2D, 1, 0x2C, 1, 0x2D, 1, 0x2C, 1, 0x2D, 1}, 32, {1, 2, 3, 4, 5, 6, 7, 8}, 300);
    tga(2, 24, 0x10, {0, 0, 255, 0, 255, 0, 255, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    tga(10, 16, 0x31, {0x81, 0x00, 0xFC, 0x03, 0x00, 0x7C, 0x1F, 0x80, 0xE0, 0x03, 0xFF, 0x7F});
    tga(2, 15, 0x00, {0x00, 0x7C, 0x1F, 0x00, 0xE0, 0x03, 0xFF, 0x7F, 0, 0, 0x10, 0x42});
    tga(3, 8, 0x20, {0, 50, 100, 150, 200, 250});
    tga(11, 16, 0x38, {0x85, 60, 128});

    // The first two seeds contain the "path" and "AppState" keys that the KeyValues target looks
    // up. The others cover a comment line, unquoted tokens, a quoted value with escape sequences,
    // and text that ends inside an open quote with blocks still open.
    const char* texts[] = {
        ("\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n"
         "\t\t\"apps\"\n\t\t{\n\t\t\t\"440\"\t\t\"123\"\n\t\t}\n\t}\n\t\"ContentStatsID\"\t\"-1\"\n}\n"),
        "\"AppState\"\n{\n\t\"appid\"\t\t\"440\"\n\t\"name\"\t\t\"Team Fortress 2\"\n\t\"installdir\"\t\t\"Team "
        "Fortress 2\"\n}\n",
        "\xEF\xBB\xBF// comment\nkey value\nblock { inner \"a\\tb\\\"c\" }\n",
        "\"a\" { \"b\" { \"c\" \"unterminated",
    };
    // The KeyValues seeds restart at seed0 in their own folder.
    n = 0;
    for (const char* text : texts)
        write(root / "keyvalues" / ("seed" + std::to_string(n++) + ".txt"), std::string(text));

    // seeds writes raw bytes with no extension, and texts2 writes strings as .txt. Each call
    // numbers its files from seed0 with its own counter.
    auto seeds = [&](const char* target, const std::vector<kit::Bytes>& all) {
        int i = 0;
        for (const kit::Bytes& b : all)
            write(root / target / ("seed" + std::to_string(i++)), b);
    };
    auto texts2 = [&](const char* target, const std::vector<std::string>& all) {
        int i = 0;
        for (const std::string& t : all)
            write(root / target / ("seed" + std::to_string(i++) + ".txt"), t);
    };

    // Cut count and positions, then the pipe stream.
    seeds("line_decoder", {
                              Seed()
                                  .u8(3)
                                  .u8(4)
                                  .u8(13)
                                  .u8(30)
                                  .text("ab12cd34\nAB12CD34\nab12cd3\nab12cd345\n\n0123abcd\r\nfedcba98\n")
                                  .bytes,
                              Seed().u8(0).text("00000000\n11111111\nffff").bytes,
                              Seed().u8(1).u8(4).text("ab12\ncd34\x00\xff\n01234567\n").bytes,
                          });

    // The config_file seeds put cl_logofile in mixed case, with both slash kinds, both line
    // endings, with and without quotes, after a semicolon, inside a bind and after a comment
    // marker. Paths include .., drive letters, leading slashes, and empty or unterminated quotes.
    texts2("config_file",
           {
               "cl_logofile \"materials/vgui/logos/ui/a.vtf\"\n",
               "CL_LOGOFILE materials\\vgui\\logos\\a.vtf\r\nname \"x\"\r\ncl_logofile b.vtf",
               "echo hi; cl_logofile b.vtf\nbind k \"cl_logofile c.vtf\"\n// cl_logofile d.vtf\n",
               "cl_logofile \"a;b.vtf\"\ncl_logofile a;b.vtf\ncl_logofile // note\n",
               "cl_logofile \"../x.vtf\"\ncl_logofile \"a/../../x\"\ncl_logofile \"C:/x.vtf\"\ncl_logofile C:/x.vtf\n",
               "cl_logofile \"//host/share/x\"\ncl_logofile \"/x\"\ncl_logofile \"...\"\ncl_logofile \"..a/b\"\n",
               "cl_logofile \"\"\ncl_logofile \"open\n{ } ( ) ' : \"q\"x\n",
           });

    // A 64-character field of 'a's is shared by the spray_index and blocklist seeds.
    const std::string hash(64, 'a');
    // Traced through the model, the second line of the first seed reads 0x1F as crc 31 and 12ab as
    // size 12, with modified -5. In the second seed, zz and 100000000 fail and "h n 1 1" has only
    // four fields. The -1 line gives crc 4294967295 and the lowest int64, and the tab-separated
    // line is accepted. In the third seed, 18446744073709551616 overflows and 0X reads as 0.
    texts2("spray_index",
           {
               hash + " 3dbedbca 352441c2 3 0\r\n" + std::string(64, 'b') + " ab12cd34 0x1F 12ab -5\n",
               "h n zz 1 0\nh n 100000000 1 0\nh n 1 1\nh n -1 +2 -9223372036854775808 extra\n\th2\tn2  1\v2\f3\n",
               "h n 1 18446744073709551615 9223372036854775807\nh n 1 18446744073709551616 0\nh m 0X 1 1",
           });

    // The URL seeds cover a query and fragment, a numeric host, ports 65535 and 65536, bracketed
    // IPv6 hosts, userinfo with a second @, an uppercase scheme with a spaced oversize port, and
    // inputs with no scheme.
    texts2("url", {
                      "https://api.kestrava.invalid/v1/sprays/by-name/ab12cd34?x=1#f",
                      "http://127.0.0.1:8080",
                      "http://h:65535/x",
                      "https://[::1]:65536",
                      "http://[2001:db8::a]:443/blob/x",
                      "http://user:pw@h:80@evil:0081/x",
                      "HTTPS://h: +99999999999/x",
                      "[::1]x:1/%zz\r\n",
                      "h?q",
                  });

    // The NUL bytes stay in place because std::string(1, '\0') and the string overload of write
    // both keep the full length. One of the listed hashes is in uppercase.
    texts2("blocklist",
           {
               hash + " 3dbedbca 352441c2 3 0\n" + std::string(64, 'c') + " 11111111 1 1 0" + std::string(1, '\0') +
                   "{\"revoked\":[\"" + hash + "\",\"" + std::string(64, 'C') + "\"]}",
               std::string(1, '\0') + "\"a\\\"b\" \"\" \"open",
               "[\"x\"]\"",
           });

    // Mode, the asked name and the announced hash when not derived, then the body.
    const std::string spray = [] {
        // Builds a 300-byte body that starts with VTF and a NUL, then bytes i*13 mod 251 for i
        // from 4 to 299; for example, i equal to 4 gives 52.
        std::string b("VTF\0", 4);
        for (int i = 4; i < 300; ++i)
            b += static_cast<char>(i * 13 % 251);
        return b;
    }();
    std::string legacy("\x27\xB5\x2F\xFD\x20\x0C\x40\x00\x0Clegacy spray\xC0\x00\x00", 20);
    // Most seeds are a mode byte followed by a raw or zstd-compressed body. In the sixth, the name
    // and the hash are each preceded by their length: 8 for "../../x1" and 64 for the 'f' run.
    seeds("download_body",
          {
              Seed().u8(1 | 2 | 4 | 16).text(spray).bytes,
              Seed().u8(1 | 4 | 32).text(spray).bytes,
              Seed().u8(4 | 16).text(zstdFrame(spray)).bytes,
              Seed().u8(4 | 32).text(spray).bytes,
              Seed().u8(4 | 8 | 16).text(zstdFrame(spray)).bytes,
              Seed().u8(0).u8(8).text("../../x1").u8(64).text(std::string(64, 'f')).text(zstdFrame(spray)).bytes,
              Seed().u8(4 | 16).text(legacy).bytes,
              Seed().u8(4 | 32).text(std::string("VTF\0", 4)).bytes,
          });

    // Canvas, range, failing and cancelled frame, then the script of frames:
    // placement, disposal, transparency, palette, the indexes it draws, seed.
    auto gif = [](unsigned w, unsigned h, unsigned count, unsigned transparency, unsigned start, unsigned end,
                  unsigned failAt, unsigned cancelAt) {
        // The parameters sit at fixed offsets: w, h and count follow a leading zero, and
        // transparency, start, end, failAt and cancelAt follow three 32-bit values.
        Seed s;
        s.u8(0).u8(w).u8(h).u8(count).u8(1).u8(3).u32(0xFF000000).u32(0x10FF0000).u32(0xFF00FF00);
        s.u8(transparency).u8(start).u8(end).u8(failAt).u8(cancelAt).u8(3);
        // Where w or h is 0, this field falls back to 6 or 5, so only the leading fields carry the
        // zero.
        s.u8(0)
            .u8(0)
            .u8(w ? w : 6)
            .u8(h ? h : 5)
            .u8(1)
            .u8(0)
            .u8(0)
            .u8(2)
            .u32(0xFF0000FF)
            .u32(0x00FFFFFF)
            .u8(0)
            .u8(1)
            .u8(4)
            .u8(7);
        s.u8(2).u8(1).u8(30).u8(3).u8(2).u8(1).u8(1).u8(1).u32(0xFF00FF00).u8(1).u8(0).u8(1).u8(1);
        s.u8(1)
            .u8(1)
            .u8(4)
            .u8(4)
            .u8(3)
            .u8(1)
            .u8(2)
            .u8(3)
            .u32(0xFFFFFF00)
            .u32(0)
            .u32(0x12345678)
            .u8(2)
            .u8(2)
            .u8(0)
            .u8(3);
        return s.bytes;
    };
    // The variants differ from the first seed by a count of 10 with range 1 to 5, failAt 2,
    // cancelAt 1, start above end, and a zero canvas. The last seed is written by hand instead of
    // through the lambda.
    seeds("gif_compose",
          {
              gif(8, 6, 4, 0, 0, 0, 255, 255),
              gif(8, 6, 10, 1, 1, 5, 255, 255),
              gif(3, 3, 3, 0, 0, 0, 255, 255),
              gif(8, 6, 4, 0, 0, 0, 2, 255),
              gif(8, 6, 4, 0, 0, 0, 255, 1),
              gif(8, 6, 4, 0, 7, 6, 255, 255),
              gif(0, 0, 5, 0, 0, 0, 255, 255),
              gif(0, 4, 3, 1, 0, 0, 255, 2),
              Seed().u8(0xFF).u32(16385).u32(2).u32(3).u32(0).u8(0).u8(0).u8(0).u8(0).u8(255).u8(255).u8(0).bytes,
          });

    // Where to cut, the mode, then a GIF's own bytes or a script of blocks.
    const std::string gifBytes =
        std::string("GIF89a\x02\x00\x01\x00\x80\x00\x00", 13) + std::string(6, '\x10') +
        std::string("\x21\xF9\x04\x09\x0A\x00\x01\x00", 8) +
        std::string("\x21\xFE\x03"
                    "abc\x00",
                    7) +
        std::string("\x2C\x00\x00\x00\x00\x02\x00\x01\x00\x81", 10) + std::string(12, '\x20') +
        std::string("\x02\x02\x44\x01\x00", 5) + std::string("\x21\xF9\x04\x0D\x00\x00\x03\x00", 8) +
        std::string("\x2C\x00\x00\x00\x00\x02\x00\x01\x00\x00", 10) + std::string("\x02\x02\x44\x01\x00\x3B", 6);
    // The first two seeds share gifBytes and differ only in the cut, either the largest u32 or 40.
    // The later seeds use mode 1 with a short block script.
    seeds("gif_controls",
          {
              Seed().u32(0xFFFFFFFF).u8(0).text(gifBytes).bytes,
              Seed().u32(40).u8(0).text(gifBytes).bytes,
              // Screen with a table, three images: a control then a comment,
              // a plain text after a control, a short control.
              Seed()
                  .u32(0xFFFFFFFF)
                  .u8(1)
                  .u8(0x81)
                  .u8(3)
                  .u8(2)
                  .u8(0)
                  .u8(0x09)
                  .u8(4)
                  .u8(1)
                  .u8(2)
                  .u8(3)
                  .u8(1)
                  .u8(2)
                  .u8(0x82)
                  .u8(2)
                  .u8(0x7F)
                  .u8(1)
                  .u8(5)
                  .text("12345")
                  .bytes,
              Seed().u32(77).u8(1).u8(0).u8(5).u8(3).u8(0).u8(5).u8(9).u8(1).u8(0).u8(4).u8(1).u8(0x87).u8(1).bytes,
          });

    // Range, a file name, source size, seek, end and rate, then the sampler.
    auto video = [](unsigned speedPick, const std::string& name, unsigned samplerEnd, unsigned pitchKind,
                    unsigned lengthKind, bool twoDimensional) {
        // The name is written after a one-byte length, so any name up to 255 bytes fits. Fixed
        // fields follow, including 1920 and 1080 as u16, a u64 of 100000000, and u32 values 30 and
        // 1.
        Seed s;
        s.u8(0).u8(0).u8(speedPick).u8(static_cast<unsigned>(name.size())).text(name);
        s.u8(0).u16(1920).u8(0).u16(1080).u8(6).u8(8).u8(7).u8(1).u64(100000000).u8(0).u32(30).u32(1).u8(1);
        s.u8(3).u8(2).u8(samplerEnd).u8(30).u8(255).u8(255).u8(0).u8(4);
        // One entry is written per ts value of 0, 1, 3 and 9, and only the last writes 20 instead
        // of 1. lengthKind is appended only when twoDimensional is false, so entries are one byte
        // shorter in two-dimensional seeds.
        for (unsigned ts : {0u, 1u, 3u, 9u}) {
            s.u8(8).u8(0).u8(ts).u8(0).u8(ts == 9 ? 20 : 1).u8(twoDimensional).u8(pitchKind);
            if (!twoDimensional) s.u8(lengthKind);
        }
        return s.bytes;
    };
    // The names vary the extension's case, put a dot only in the folder, and use a name that is
    // nothing but an extension.
    seeds("import_range", {
                              video(5, "clip.GIF", 9, 0, 0, false),
                              video(3, "a.Jpeg", 0, 0x81, 0, false),
                              video(2, "x.webp", 8, 1, 1, false),
                              video(5, "dir.v/noext", 7, 3, 0, true),
                              video(5, ".tga", 9, 2, 0, false),
                              Seed().u8(12).u8(0).u8(5).u8(0).u8(1).u32(16385).u8(1).u32(3).u8(13).u8(14).bytes,
                          });

    // Options, the progress call that cancels, frames, then custom mip images.
    auto encode = [](unsigned widthPick, unsigned heightPick, unsigned format, unsigned sampling, unsigned switches,
                     unsigned cancelAt, unsigned customLevel) {
        // Eight option bytes come first, then two frame records whose values depend on seed. A
        // flag byte follows, and a customLevel of 0xFF means the flag is 0 and no custom mip
        // records follow.
        Seed s;
        s.u8(widthPick).u8(heightPick).u8(format).u8(sampling).u8(2).u8(switches).u8(cancelAt).u8(2);
        for (unsigned seed : {1u, 2u})
            s.u8(0).u8(20 + seed).u8(12).u32(0xFF2040E0).u32(0x80FF8000).u32(0x00000000 + seed).u8(seed);
        s.u8(customLevel == 0xFF ? 0 : 1);
        if (customLevel != 0xFF)
            s.u8(customLevel)
                .u8(2)
                .u8(0)
                .u8(9)
                .u8(7)
                .u32(0xFFFFFFFF)
                .u32(0xFF000000)
                .u32(0)
                .u8(5)
                .u8(0)
                .u8(5)
                .u8(5)
                .u32(0x7F7F7F7F)
                .u32(0xFF0000FF)
                .u32(1)
                .u8(9);
        return s.bytes;
    };
    std::vector<kit::Bytes> encodes;
    // Seven seeds, one for each format from 0 to 6, all with switches 1|2|16 and no custom mip.
    for (unsigned format = 0; format < 7; ++format)
        encodes.push_back(encode(0, 0, format, 0, 1 | 2 | 16, 0, 0xFF));
    encodes.push_back(encode(0, 0, 0, 2, 1 | 2, 0, 1));
    encodes.push_back(encode(0, 0, 2, 1, 1, 2, 0));
    encodes.push_back(encode(130 + 64, 130 + 63, 2, 0, 0, 0, 0xFF));
    encodes.push_back(encode(130 + 63, 0, 5, 3, 2 | 16, 0, 0xFF));
    encodes.push_back(encode(240, 0, 0, 0, 0, 0, 0xFF));
    encodes.push_back(encode(246, 0, 0, 0, 1 | 2, 0, 0xFF));
    // Follows encode's option layout with switches 13. The eighth byte, which is 2 in encode where
    // two frame records follow, is 1 here with a single record, and a 0 custom-mip flag ends the
    // seed.
    encodes.push_back(Seed()
                          .u8(0)
                          .u8(132)
                          .u8(2)
                          .u8(0)
                          .u8(2)
                          .u8(1 | 0x0C)
                          .u8(0)
                          .u8(1)
                          .u8(0xFF)
                          .u8(8)
                          .u8(8)
                          .u32(0xFF00FF00)
                          .u32(0xFF0000FF)
                          .u32(0xFFFFFFFF)
                          .u8(1)
                          .u8(0)
                          .bytes);
    seeds("encode", encodes);
    return 0;
}
