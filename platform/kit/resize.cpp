#include "platform/kit/image.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb_image_resize.h>

namespace kit {
namespace {

// The callers number filters and edge modes differently from this resampler.
bool resamplerFilter(std::int32_t filter, stbir_filter& out)
{
    switch (filter) {
    case resize_filter::Default:
        out = STBIR_FILTER_DEFAULT;
        return true;
    case resize_filter::Box:
        out = STBIR_FILTER_BOX;
        return true;
    case resize_filter::Triangle:
        out = STBIR_FILTER_TRIANGLE;
        return true;
    case resize_filter::CubicBSpline:
        out = STBIR_FILTER_CUBICBSPLINE;
        return true;
    case resize_filter::CatmullRom:
        out = STBIR_FILTER_CATMULLROM;
        return true;
    case resize_filter::Mitchell:
        out = STBIR_FILTER_MITCHELL;
        return true;
    default:
        return false;
    }
}

bool resamplerEdge(std::int32_t edge, stbir_edge& out)
{
    switch (edge) {
    case resize_edge::Clamp:
        out = STBIR_EDGE_CLAMP;
        return true;
    case resize_edge::Reflect:
        out = STBIR_EDGE_REFLECT;
        return true;
    case resize_edge::Wrap:
        out = STBIR_EDGE_WRAP;
        return true;
    case resize_edge::Zero:
        out = STBIR_EDGE_ZERO;
        return true;
    default:
        return false;
    }
}

Bytes nearestNeighbour(ByteSpan data, std::uint32_t w, std::uint32_t nw, std::uint32_t h, std::uint32_t nh)
{
    Bytes out(std::size_t{nw} * nh * 4);
    for (std::uint32_t y = 0; y < nh; ++y) {
        const std::uint64_t sy = (std::uint64_t{y} * 2 + 1) * h / (std::uint64_t{nh} * 2);
        for (std::uint32_t x = 0; x < nw; ++x) {
            const std::uint64_t sx = (std::uint64_t{x} * 2 + 1) * w / (std::uint64_t{nw} * 2);
            const std::uint8_t* src = &data[(sy * w + sx) * 4];
            std::copy(src, src + 4, &out[(std::size_t{y} * nw + x) * 4]);
        }
    }
    return out;
}

} // namespace

Bytes resizeImage(ByteSpan data, ImageFormat f, std::uint16_t width, std::uint16_t newWidth, std::uint16_t height,
                  std::uint16_t newHeight, bool srgb, bool premultiplied, std::int32_t filter, std::int32_t edge)
{
    if (f != format::Rgba8888 || width == 0 || height == 0 || newWidth == 0 || newHeight == 0) return {};
    if (data.size() != std::size_t{width} * height * 4) return {};
    stbir_edge edgeMode;
    if (!resamplerEdge(edge, edgeMode)) return {};
    stbir_filter filterKind = STBIR_FILTER_DEFAULT;
    if (filter != resize_filter::Point && !resamplerFilter(filter, filterKind)) return {};
    if (width == newWidth && height == newHeight) return Bytes(data.begin(), data.end());
    if (filter == resize_filter::Point) return nearestNeighbour(data, width, newWidth, height, newHeight);
    Bytes out(std::size_t{newWidth} * newHeight * 4);
    const int ok =
        stbir_resize_uint8_generic(data.data(), width, height, width * 4, out.data(), newWidth, newHeight, newWidth * 4,
                                   4, 3, premultiplied ? STBIR_FLAG_ALPHA_PREMULTIPLIED : 0, edgeMode, filterKind,
                                   srgb ? STBIR_COLORSPACE_SRGB : STBIR_COLORSPACE_LINEAR, nullptr);
    if (!ok) return {};
    return out;
}

} // namespace kit
