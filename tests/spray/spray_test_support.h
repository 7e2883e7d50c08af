// Frames, options and error capture shared by the spray tests.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "spray/encode_plan.h"

namespace sprayui::test {

inline RgbaFrame solidFrame(std::uint16_t width, std::uint16_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                            std::uint8_t a = 255)
{
    RgbaFrame frame{width, height, {}};
    frame.pixels.reserve(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
        frame.pixels.insert(frame.pixels.end(), {r, g, b, a});
    return frame;
}

inline EncodeOptions optionsFor(SprayFormat format, bool mipmaps, std::uint16_t width = 0, std::uint16_t height = 0)
{
    EncodeOptions options;
    options.format = format;
    options.mipmaps = mipmaps;
    options.width = width;
    options.height = height;
    return options;
}

// The text of the runtime error the call throws, or "(no error)".
inline std::string errorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(no error)";
}

} // namespace sprayui::test
