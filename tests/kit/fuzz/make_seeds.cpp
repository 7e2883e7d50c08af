// Writes the fuzz targets' seed files: kit_fuzz_seeds <corpus folder>.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/kit/tga_builder.h"
#include "tests/kit/vtf_builder.h"

namespace {

// Creates the parent folder first, so nested corpus folders such as vtf and tga exist before the
// file is opened; the temporary stream is flushed and closed at the end of the statement.
void write(const std::filesystem::path& path, const kit::Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void write(const std::filesystem::path& path, const std::string& text) {
  write(path, kit::Bytes(text.begin(), text.end()));
}

}  // namespace

// Returns 2 when the corpus folder argument is missing or extra, and 0 once every seed is written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kit_fuzz_seeds <corpus folder>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  using kit::test::VtfLayout;
  namespace f = kit::format;
  // One counter names the seeds in every folder and is reset to zero before each new folder, so
  // each folder starts at seed0.
  int n = 0;
  auto vtf = [&](VtfLayout l) { write(root / "vtf" / ("seed" + std::to_string(n++) + ".vtf"), kit::test::buildVtf(l)); };
  // Six minor versions times five formats gives 30 seeds, seed0 to seed29.
  for (std::uint32_t minor = 0; minor <= 5; ++minor) {
    for (kit::ImageFormat format : {f::Rgba8888, f::Dxt1, f::Dxt5, f::Bgra4444, f::Rgb888}) {
      VtfLayout l;
      l.minor = minor;
      l.format = format;
      l.width = 8;
      l.height = 4;
      l.mips = 2;
      l.frames = 2;
      // Only the Dxt1 seeds carry a 4 by 4 low-resolution image.
      if (format == f::Dxt1) {
        l.lowFormat = f::Dxt1;
        l.lowWidth = l.lowHeight = 4;
      }
      vtf(l);
    }
  }
  // The same cube layout is written twice, first with the default minor and then with minor 5.
  VtfLayout cube;
  cube.flags = kit::kVtfFlagEnvMap;
  cube.format = f::Dxt3;
  vtf(cube);
  cube.minor = 5;
  vtf(cube);
  VtfLayout volume;
  volume.minor = 3;
  volume.depth = 4;
  volume.mips = 3;
  volume.format = f::Bgra5551;
  vtf(volume);
  // A 6 by 10 image is not a whole number of 4 by 4 blocks in either direction.
  VtfLayout oneBit;
  oneBit.format = f::Dxt1OneBitAlpha;
  oneBit.width = 6;
  oneBit.height = 10;
  vtf(oneBit);

  // 5 by 3 pixels at four bytes each is 60 bytes; the first 20 are 40 and the rest are i times 7
  // kept to 8 bits, so i = 40 gives 280, stored as 24.
  kit::Bytes rgba(5 * 3 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i < 20 ? 40 : i * 7);
  n = 0;
  // Bit depth, RLE and top origin make eight seeds, seed0 to seed7, and the lambda below continues
  // from seed8.
  for (int bits : {24, 32})
    for (bool rle : {false, true})
      for (bool top : {false, true})
        write(root / "tga" / ("seed" + std::to_string(n++) + ".tga"), kit::test::buildTga(rgba, 5, 3, bits, rle, top));
  // Colour-mapped, right-to-left, 16-bit with an attribute bit, and grey layouts.
  const auto tga = [&](std::uint8_t type, std::uint8_t depth, std::uint8_t descriptor, const kit::Bytes& pixels,
                       std::uint8_t mapBits = 0, kit::Bytes map = {}, std::uint16_t mapFirst = 0) {
    kit::test::TgaLayout l;
    l.imageType = type;
    l.depth = depth;
    l.descriptor = descriptor;
    l.width = 3;
    l.height = 2;
    // The colour map type is 1 only when map entries are supplied.
    l.mapType = map.empty() ? 0 : 1;
    l.mapFirst = mapFirst;
    l.mapBits = mapBits;
    l.map = std::move(map);
    l.idLength = 2;
    write(root / "tga" / ("seed" + std::to_string(n++) + ".tga"), kit::test::buildTgaFile(l, pixels));
  };
  tga(1, 8, 0x20, {5, 6, 7, 7, 6, 5}, 24, {10, 20, 30, 40, 50, 60, 70, 80, 90}, 5);
  // Header 0x82 repeats index 5 three times and raw header 0x02 adds 6, 5, 6, filling six pixels.
  tga(9, 8, 0x31, {0x82, 5, 0x02, 6, 5, 6}, 16, {0x00, 0xFC, 0xE0, 0x03}, 5);
  // Little-endian index pairs 0x2C,1 and 0x2D,1 are 300 and 301, which point into the map that
  // starts at 300.
  tga(1, 16, 0x10, {0x2C, 1, 0x2D, 1, 0x2C, 1, 0x2D, 1, 0x2C, 1, 0x2D, 1}, 32, {1, 2, 3, 4, 5, 6, 7, 8}, 300);
  tga(2, 24, 0x10, {0, 0, 255, 0, 255, 0, 255, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  tga(10, 16, 0x31, {0x81, 0x00, 0xFC, 0x03, 0x00, 0x7C, 0x1F, 0x80, 0xE0, 0x03, 0xFF, 0x7F});
  tga(2, 15, 0x00, {0x00, 0x7C, 0x1F, 0x00, 0xE0, 0x03, 0xFF, 0x7F, 0, 0, 0x10, 0x42});
  tga(3, 8, 0x20, {0, 50, 100, 150, 200, 250});
  tga(11, 16, 0x38, {0x85, 60, 128});

  const char* texts[] = {
      ("\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n"
      "\t\t\"apps\"\n\t\t{\n\t\t\t\"440\"\t\t\"123\"\n\t\t}\n\t}\n\t\"ContentStatsID\"\t\"-1\"\n}\n"),
      "\"AppState\"\n{\n\t\"appid\"\t\t\"440\"\n\t\"name\"\t\t\"Team Fortress 2\"\n\t\"installdir\"\t\t\"Team Fortress 2\"\n}\n",
      "\xEF\xBB\xBF// comment\nkey value\nblock { inner \"a\\tb\\\"c\" }\n",
      "\"a\" { \"b\" { \"c\" \"unterminated",
  };
  n = 0;
  // Each text is copied up to its first null byte.
  for (const char* text : texts) write(root / "keyvalues" / ("seed" + std::to_string(n++) + ".txt"), std::string(text));
  return 0;
}
