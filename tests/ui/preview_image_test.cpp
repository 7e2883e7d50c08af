#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "agent/ui/preview_image.h"

namespace kestrava {
namespace {

TEST(PreviewImage, CheckerboardScalingAndBlend)
{
    // A 2 x 1 image in a 6 x 6 area: drawn 6 x 3, rows 1 to 3.
    const std::vector<std::uint8_t> rgba{255, 0, 0, 255, 0, 0, 0, 128};
    const std::vector<std::uint32_t> bitmap = composePreview(6, 6, 2, rgba, 2, 1);
    ASSERT_EQ(bitmap.size(), 36u);
    EXPECT_EQ(bitmap[0], 0xFAFAFAu);         // light top-left cell
    EXPECT_EQ(bitmap[2], 0xDCDCDCu);         // its neighbour
    EXPECT_EQ(bitmap[6 * 1 + 0], 0xFF0000u); // opaque replaces
    EXPECT_EQ(bitmap[6 * 3 + 2], 0xFF0000u);
    // alpha 128 of black over grey 250 (cell (1,0) is odd, so 220 at x 2..3).
    EXPECT_EQ(bitmap[6 * 1 + 3], 0x6E6E6Eu); // (220 * 127 + 127) / 255 = 110
    EXPECT_EQ(bitmap[6 * 1 + 4], 0x7D7D7Du); // (250 * 127 + 127) / 255 = 125
    EXPECT_EQ(bitmap[6 * 4 + 0], 0xFAFAFAu); // below the image
    EXPECT_EQ(bitmap[6 * 5 + 5], 0xFAFAFAu);

    // Pixels of the wrong size leave the checkerboard alone.
    EXPECT_EQ(composePreview(6, 6, 2, rgba, 2, 2), composePreview(6, 6, 2, {}, 0, 0));
    EXPECT_TRUE(composePreview(0, 6, 2, {}, 0, 0).empty());
}

} // namespace
} // namespace kestrava
