#include "tests/sprayui/editor_fixtures.h"

#include <atomic>
#include <cstring>
#include <fstream>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace sprayui::test {
namespace {

void appendBytes(void* context, void* data, int size)
{
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
}

} // namespace

Bytes pngFile(std::uint32_t width, std::uint32_t height, const Bytes& rgba)
{
    Bytes out;
    stbi_write_png_to_func(appendBytes, &out, static_cast<int>(width), static_cast<int>(height), 4, rgba.data(),
                           static_cast<int>(width * 4));
    return out;
}

Bytes solidRgba(std::uint32_t width, std::uint32_t height, Pixel colour)
{
    Bytes rgba(std::uint64_t{width} * height * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        std::memcpy(&rgba[i], colour.data(), 4);
    return rgba;
}

std::filesystem::path writeSolidBmp(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                    Pixel colour)
{
    const std::uint32_t imageBytes = width * height * 4;
    Bytes header;
    header.push_back('B');
    header.push_back('M');
    append32(header, 54 + imageBytes);
    append32(header, 0);
    append32(header, 54);
    append32(header, 40);
    append32(header, width);
    append32(header, static_cast<std::uint32_t>(-static_cast<std::int32_t>(height)));
    append16(header, 1);
    append16(header, 32);
    for (int i = 0; i < 6; ++i)
        append32(header, 0);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    const std::uint8_t bgra[4] = {colour[2], colour[1], colour[0], 0};
    std::vector<std::uint8_t> row(std::size_t{width} * 4);
    for (std::size_t i = 0; i < row.size(); i += 4)
        std::memcpy(&row[i], bgra, 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
    }
    return path;
}

Bytes blinkingGif(std::uint16_t width, std::uint16_t height, std::size_t count)
{
    std::vector<GifFrameSpec> frames;
    for (std::size_t i = 0; i < count; ++i) {
        GifFrameSpec frame;
        frame.width = width;
        frame.height = height;
        frame.indexes.assign(std::size_t{width} * height, static_cast<std::uint8_t>(1 + i % 3));
        frame.control = true;
        frames.push_back(frame);
    }
    return gifFile(width, height, {0x000000, 0xE03030, 0x30A040, 0x3050E0}, 0, frames);
}

EncodedSpray encodedSpray(const FrameList& frames, const EncodeOptions& options)
{
    const std::atomic<bool> cancel{false};
    return encodeSpray(frames, {}, options, cancel, {});
}

} // namespace sprayui::test
