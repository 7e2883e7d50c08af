#include "agent/ui/preview_image.h"

#include <algorithm>

namespace kestrava {

std::vector<std::uint32_t> composePreview(int w, int h, int cell, std::span<const std::uint8_t> rgba, int mw, int mh)
{
    constexpr std::uint32_t kDark = 0xDC;
    constexpr std::uint32_t kLight = 0xFA;
    if (w <= 0 || h <= 0) return {};
    cell = std::max(cell, 1);
    const auto greyAt = [cell](int x, int y) { return (x / cell + y / cell) % 2 ? kDark : kLight; };

    std::vector<std::uint32_t> bitmap(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            bitmap[static_cast<std::size_t>(y) * w + x] = greyAt(x, y) * 0x010101u;
    }
    if (mw <= 0 || mh <= 0 || rgba.size() != static_cast<std::size_t>(mw) * static_cast<std::size_t>(mh) * 4) {
        return bitmap;
    }

    const double scale = std::min(static_cast<double>(h) / mh, static_cast<double>(w) / mw);
    const int dw = std::max(1, static_cast<int>(mw * scale));
    const int dh = std::max(1, static_cast<int>(mh * scale));
    const int ox = (w - dw) / 2;
    const int oy = (h - dh) / 2;
    for (int j = 0; j < dh; ++j) {
        const int y = oy + j;
        if (y < 0 || y >= h) continue;
        const std::int64_t sy = static_cast<std::int64_t>(mh) * j / dh;
        for (int k = 0; k < dw; ++k) {
            const int x = ox + k;
            if (x < 0 || x >= w) continue;
            const std::int64_t sx = static_cast<std::int64_t>(mw) * k / dw;
            const std::uint8_t* source = rgba.data() + (sy * mw + sx) * 4;
            const std::uint32_t a = source[3];
            const std::uint32_t g = greyAt(x, y);
            std::uint32_t pixel = 0;
            for (int c = 0; c < 3; ++c)
                pixel = (pixel << 8) | ((source[c] * a + g * (255 - a) + 127) / 255);
            bitmap[static_cast<std::size_t>(y) * w + x] = pixel;
        }
    }
    return bitmap;
}

} // namespace kestrava
