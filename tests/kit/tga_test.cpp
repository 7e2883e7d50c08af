#include <gtest/gtest.h>

#include "platform/kit/kit.h"
#include "tests/kit/tga_builder.h"

namespace kit {
namespace {

Bytes picture(std::uint16_t w, std::uint16_t h) {
  Bytes out(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &out[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x < w / 2 ? 10 : 200);  // runs for the RLE packets
      p[1] = static_cast<std::uint8_t>(y * 20);
      p[2] = static_cast<std::uint8_t>(x * y);
      p[3] = static_cast<std::uint8_t>(255 - y);
    }
  return out;
}

struct TgaCase {
  int bits;
  bool rle;
  bool topOrigin;
};

class TgaDecode : public ::testing::TestWithParam<TgaCase> {};

TEST_P(TgaDecode, GivesRgbaRowsTopToBottom) {
  const std::uint16_t w = 7, h = 5;
  Bytes expected = picture(w, h);
  if (GetParam().bits == 24)
    for (std::size_t i = 3; i < expected.size(); i += 4) expected[i] = 255;
  const Bytes file = testing::buildTga(picture(w, h), w, h, GetParam().bits, GetParam().rle, GetParam().topOrigin);
  ImageFormat f = 42;
  std::int32_t width = -1, height = -1, frames = -1;
  const Bytes pixels = decodeImageFile(file, f, width, height, frames);
  EXPECT_EQ(f, format::Rgba8888);
  EXPECT_EQ(width, w);
  EXPECT_EQ(height, h);
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(pixels, expected);
  EXPECT_EQ(imageDataLength(f, width, height, 1) * frames, pixels.size());
}

INSTANTIATE_TEST_SUITE_P(RawAndRleBothOrigins, TgaDecode,
                         ::testing::Values(TgaCase{32, false, false}, TgaCase{32, false, true},
                                           TgaCase{32, true, false}, TgaCase{32, true, true},
                                           TgaCase{24, false, false}, TgaCase{24, true, true}));

// A 2 x 1 colour-mapped TGA: 8-bit indices into two 24-bit entries, the map
// preceded by as many bytes as its first entry's index.
Bytes indexedTga(std::uint8_t firstEntry) {
  const std::uint8_t header[18] = {0, 1, 1, firstEntry, 0, 2, 0, 24, 0, 0, 0, 0, 2, 0, 1, 0, 8, 0x20};
  const std::uint8_t mapAndIndices[8] = {30, 20, 10, 60, 50, 40, 1, 0};  // BGR entries, then pixels
  Bytes out(sizeof header + firstEntry + sizeof mapAndIndices, 0xEE);
  for (std::size_t i = 0; i < sizeof header; ++i) out[i] = header[i];
  for (std::size_t i = 0; i < sizeof mapAndIndices; ++i) out[sizeof header + firstEntry + i] = mapAndIndices[i];
  return out;
}

TEST(TgaDecode, ReadsColourMappedImagesWhoseMapStartsPastEntryZero) {
  for (std::uint8_t firstEntry : {0, 3}) {
    ImageFormat f;
    std::int32_t w, h, n;
    EXPECT_EQ(decodeImageFile(indexedTga(firstEntry), f, w, h, n), (Bytes{40, 50, 60, 255, 10, 20, 30, 255}))
        << int(firstEntry);
  }
}

TEST(TgaDecode, RefusesWhatIsNotADecodableTga) {
  const Bytes good = testing::buildTga(picture(4, 4), 4, 4, 32, false, false);
  Bytes tooWide = testing::buildTga(picture(1, 1), 1, 1, 32, true, false);
  tooWide[12] = 0x01;
  tooWide[13] = 0x40;  // 16,385
  Bytes hugeWithoutPixels = testing::buildTga(picture(1, 1), 1, 1, 32, false, false);
  hugeWithoutPixels[13] = hugeWithoutPixels[15] = 0x40;  // 16,384 x 16,384 declared, one pixel present
  Bytes zeroHeight = good;
  zeroHeight[14] = 0;
  Bytes truncated = good;
  truncated.resize(truncated.size() - 1);
  Bytes rleTruncated = testing::buildTga(picture(4, 4), 4, 4, 32, true, true);
  rleTruncated.resize(rleTruncated.size() - 1);
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0};
  Bytes badBits = good;
  badBits[16] = 13;
  Bytes indexedTruncated = indexedTga(3);
  indexedTruncated.pop_back();
  const Bytes cases[] = {{},       Bytes(10, 0), tooWide, hugeWithoutPixels, zeroHeight, truncated, rleTruncated,
                         png,      badBits,      indexedTruncated};
  for (const Bytes& file : cases) {
    ImageFormat f = 0;
    std::int32_t w = 9, h = 9, n = 9;
    EXPECT_TRUE(decodeImageFile(file, f, w, h, n).empty());
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(f, format::None);
  }
}

TEST(TgaDecode, AcceptsTheLargestEdge) {
  const Bytes row(std::size_t{kMaxDecodedEdge} * 4, 255);
  const Bytes file = testing::buildTga(row, kMaxDecodedEdge, 1, 32, true, true);
  ImageFormat f;
  std::int32_t w, h, n;
  EXPECT_EQ(decodeImageFile(file, f, w, h, n).size(), row.size());
  EXPECT_EQ(w, kMaxDecodedEdge);
}

}  // namespace
}  // namespace kit
