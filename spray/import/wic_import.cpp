#include "spray/import/wic_import.h"

#include <wrl/client.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/kit/kit.h"
#include "spray/import/file_prefix_stream.h"
#include "spray/import/gif_compose.h"
#include "spray/import/gif_controls.h"
#include "spray/import/image_file.h"
#include "spray/import/orientation.h"
#include "spray/limits.h"

namespace sprayui {
namespace {

using Microsoft::WRL::ComPtr;

void check(HRESULT hr, const char* message)
{
    if (FAILED(hr)) throw std::runtime_error(message);
}

ComPtr<IWICImagingFactory> createFactory()
{
    ComPtr<IWICImagingFactory> factory;
    check(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                           reinterpret_cast<void**>(factory.GetAddressOf())),
          "Could not initialize the Windows image decoder");
    return factory;
}

// Empty when WIC reads no such image.
ComPtr<IWICBitmapDecoder> tryOpenDecoder(IWICImagingFactory* factory, const std::filesystem::path& path)
{
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                  &decoder))) {
        decoder.Reset();
    }
    return decoder;
}

// A decoder of the stream; empty when WIC reads no image there.
ComPtr<IWICBitmapDecoder> tryOpenDecoder(IWICImagingFactory* factory, IStream* stream)
{
    ComPtr<IWICBitmapDecoder> decoder;
    if (stream == nullptr ||
        FAILED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder))) {
        decoder.Reset();
    }
    return decoder;
}

ComPtr<IWICBitmapDecoder> openDecoder(IWICImagingFactory* factory, const std::filesystem::path& path,
                                      const char* message)
{
    ComPtr<IWICBitmapDecoder> decoder = tryOpenDecoder(factory, path);
    if (!decoder) throw std::runtime_error(message);
    return decoder;
}

// Straight RGBA of a whole frame into `rgba` (width * height * 4 bytes).
void copyRgba(IWICImagingFactory* factory, IWICBitmapSource* frame, std::uint32_t width, std::span<std::uint8_t> rgba,
              const char* convertMessage, const char* readMessage)
{
    ComPtr<IWICFormatConverter> converter;
    check(factory->CreateFormatConverter(&converter), convertMessage);
    check(converter->Initialize(frame, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                WICBitmapPaletteTypeCustom),
          convertMessage);
    check(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(rgba.size()), rgba.data()), readMessage);
}

ComPtr<IWICMetadataQueryReader> metadataOf(IWICBitmapFrameDecode* frame)
{
    ComPtr<IWICMetadataQueryReader> reader;
    if (FAILED(frame->GetMetadataQueryReader(&reader))) reader.Reset();
    return reader;
}

bool hasMetadata(IWICMetadataQueryReader* reader, const wchar_t* name)
{
    if (reader == nullptr) return false;
    PROPVARIANT value;
    PropVariantInit(&value);
    const bool found = SUCCEEDED(reader->GetMetadataByName(name, &value));
    PropVariantClear(&value);
    return found;
}

// The palette of a decoder (the global one) or of a frame as 0xAARRGGBB;
// empty when it cannot be read.
template <typename Owner>
std::vector<std::uint32_t> paletteOf(IWICImagingFactory* factory, Owner* owner)
{
    ComPtr<IWICPalette> palette;
    std::vector<std::uint32_t> colours(256);
    UINT count = 0;
    if (FAILED(factory->CreatePalette(&palette)) || FAILED(owner->CopyPalette(palette.Get())) ||
        FAILED(palette->GetColors(static_cast<UINT>(colours.size()), colours.data(), &count))) {
        return {};
    }
    colours.resize(count);
    return colours;
}

// Holds the frame last taken so that its pixels can follow its placement.
class WicGifFrames {
public:
    // `frameCount` frames of the file at `path` are decoded.
    WicGifFrames(IWICImagingFactory* factory, IWICBitmapDecoder* decoder, const std::filesystem::path& path,
                 std::uint32_t frameCount)
        : factory_(factory), decoder_(decoder), path_(path), frameCount_(frameCount)
    {}

    GifFrameInfo frame(std::uint32_t index)
    {
        frame_.Reset();
        check(decoder_->GetFrame(index, &frame_), "Could not decode GIF frame");
        const ComPtr<IWICMetadataQueryReader> reader = metadataOf(frame_.Get());
        GifFrameInfo info;
        info.left = readMetadataInt(reader.Get(), L"/imgdesc/Left", 0);
        info.top = readMetadataInt(reader.Get(), L"/imgdesc/Top", 0);
        const GifControl control = controlOf(reader.Get(), index);
        info.disposal = control.disposal;
        info.transparencyFlag = control.transparencyFlag;
        info.transparentIndex = control.transparentIndex;
        UINT width = 0;
        UINT height = 0;
        check(frame_->GetSize(&width, &height), "Could not read GIF frame dimensions");
        info.width = width;
        info.height = height;
        info.palette = paletteOf(factory_, frame_.Get());
        return info;
    }

    // The frame's graphic control extension from its metadata, else from the
    // file. Wine's decoder files a control extension that another extension
    // (a comment, a colour profile) follows under that other kind, so its
    // metadata then shows none.
    GifControl controlOf(IWICMetadataQueryReader* reader, std::uint32_t index)
    {
        if (hasMetadata(reader, L"/grctlext")) {
            return {readMetadataInt(reader, L"/grctlext/Disposal", 0),
                    readMetadataInt(reader, L"/grctlext/TransparencyFlag", 0),
                    readMetadataInt(reader, L"/grctlext/TransparentColorIndex", 0)};
        }
        if (!fileControls_) {
            std::ifstream file(path_, std::ios::binary);
            fileControls_ = readGifControls(file, frameCount_);
        }
        if (index < fileControls_->size() && (*fileControls_)[index]) return *(*fileControls_)[index];
        return {};
    }

    // The indexes as stored: what a decoder makes of an index past the
    // colour table differs, so they are expanded by the composer.
    void framePixels(std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> indexes)
    {
        WICPixelFormatGUID format{};
        check(frame_->GetPixelFormat(&format), "Could not convert GIF pixels");
        if (format != GUID_WICPixelFormat8bppIndexed) throw std::runtime_error("Could not convert GIF pixels");
        const WICRect rect{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
        check(frame_->CopyPixels(&rect, width, static_cast<UINT>(indexes.size()), indexes.data()),
              "Could not read GIF pixels");
    }

private:
    IWICImagingFactory* factory_;
    IWICBitmapDecoder* decoder_;
    std::filesystem::path path_;
    std::uint32_t frameCount_;
    ComPtr<IWICBitmapFrameDecode> frame_;
    std::optional<std::vector<std::optional<GifControl>>> fileControls_;
};

FrameList stillImageOf(IWICImagingFactory* factory, IWICBitmapDecoder* decoder, const std::filesystem::path& path)
{
    ComPtr<IWICBitmapFrameDecode> frame;
    check(decoder->GetFrame(0, &frame), "Image has no frames");
    UINT width = 0;
    UINT height = 0;
    check(frame->GetSize(&width, &height), "Could not read image size");
    if (width == 0 || height == 0 || width > kMaxInputEdge || height > kMaxInputEdge ||
        std::uint64_t{width} * height * 4 > kDecodedLimit) {
        throw std::runtime_error("Image exceeds the 128 MiB decoded limit");
    }
    std::vector<std::uint8_t> pixels(std::uint64_t{width} * height * 4, 0);
    copyRgba(factory, frame.Get(), width, pixels, "Could not convert image", "Could not read image pixels");
    // Phones store portrait photos sideways and say so in the EXIF
    // orientation. It is read from the file: not every WIC JPEG decoder
    // exposes the EXIF segment.
    FrameList frames;
    frames.push_back(
        orientFrame(RgbaFrame{static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), std::move(pixels)},
                    photoOrientation(path)));
    return frames;
}

// A TGA has no signature: a header whose image type and pixel depth the
// format defines is taken for one.
bool holdsTgaHeader(const std::filesystem::path& path)
{
    std::array<std::uint8_t, 18> header{};
    std::ifstream file(path, std::ios::binary);
    return file.read(reinterpret_cast<char*>(header.data()), header.size()) && header[2] != 0 &&
           kit::tgaHeaderCanBeTga(header);
}

// Whether the file starts as a PNG, JPEG or BMP file does.
bool holdsStillImageSignature(const std::filesystem::path& path)
{
    constexpr std::array<std::uint8_t, 8> kPng{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    constexpr std::array<std::uint8_t, 3> kJpeg{0xFF, 0xD8, 0xFF};
    constexpr std::array<std::uint8_t, 2> kBmp{'B', 'M'};
    std::array<std::uint8_t, kPng.size()> start{};
    std::ifstream file(path, std::ios::binary);
    file.read(reinterpret_cast<char*>(start.data()), start.size());
    const auto startsWith = [&start, read = file.gcount()](const auto& signature) {
        return read >= static_cast<std::streamsize>(signature.size()) &&
               std::equal(signature.begin(), signature.end(), start.begin());
    };
    return startsWith(kPng) || startsWith(kJpeg) || startsWith(kBmp);
}

// A file named .gif that holds another image (users and browsers rename
// files) is imported as what it holds, and fails as it would under its own
// name. PNG, JPEG and BMP go the still-image way; a TGA goes the TGA way
// whether or not WIC reads TGA (Wine's does, Windows' does not). `decoder` is
// empty when WIC could not open the file.
FrameList importOtherImage(IWICImagingFactory* factory, IWICBitmapDecoder* decoder, const GUID& containerFormat,
                           const std::filesystem::path& path)
{
    const bool stillImage =
        decoder != nullptr &&
        (containerFormat == GUID_ContainerFormatPng || containerFormat == GUID_ContainerFormatJpeg ||
         containerFormat == GUID_ContainerFormatBmp || containerFormat == GUID_ContainerFormatGif);
    if (!stillImage && holdsTgaHeader(path)) return importImageFile(path);
    if (decoder == nullptr) {
        throw std::runtime_error(holdsStillImageSignature(path) ? "Could not open image" : "Could not open GIF");
    }
    return stillImageOf(factory, decoder, path);
}

// WIC reads every frame of a GIF when it opens the file, beyond the reach of
// Cancel, so it is given no more of the file than the range needs.
std::optional<std::uint64_t> gifPrefixForRange(const std::filesystem::path& path, const ImportRange& range)
{
    std::ifstream file(path, std::ios::binary);
    return gifPrefixForRange(file, range);
}

} // namespace

std::uint32_t readMetadataInt(IWICMetadataQueryReader* reader, const wchar_t* name, std::uint32_t fallback)
{
    if (reader == nullptr) return fallback;
    PROPVARIANT value;
    PropVariantInit(&value);
    std::uint32_t result = fallback;
    if (SUCCEEDED(reader->GetMetadataByName(name, &value))) {
        switch (value.vt) {
        case VT_UI1:
            result = value.bVal;
            break;
        case VT_UI2:
            result = value.uiVal;
            break;
        case VT_UI4:
            result = value.ulVal;
            break;
        case VT_BOOL:
            result = value.boolVal != 0 ? 1 : 0;
            break;
        default:
            break;
        }
    }
    PropVariantClear(&value);
    return result;
}

FrameList importStillImage(const std::filesystem::path& path)
{
    const ComPtr<IWICImagingFactory> factory = createFactory();
    const ComPtr<IWICBitmapDecoder> decoder = openDecoder(factory.Get(), path, "Could not open image");
    return stillImageOf(factory.Get(), decoder.Get(), path);
}

FrameList importGif(const std::filesystem::path& path, const ImportRange& range, const std::atomic<bool>& cancel)
{
    const std::optional<std::uint64_t> prefix = gifPrefixForRange(path, range);
    const ComPtr<IWICImagingFactory> factory = createFactory();
    // Outlives the decoder and its frames.
    std::optional<FilePrefix> head;
    if (prefix) head.emplace(path, *prefix, std::vector<std::uint8_t>{kGifTrailer});
    const ComPtr<IWICBitmapDecoder> decoder =
        head ? tryOpenDecoder(factory.Get(), head->stream()) : tryOpenDecoder(factory.Get(), path);
    GUID containerFormat{};
    if (!decoder || FAILED(decoder->GetContainerFormat(&containerFormat)) ||
        containerFormat != GUID_ContainerFormatGif) {
        return importOtherImage(factory.Get(), decoder.Get(), containerFormat, path);
    }
    ComPtr<IWICMetadataQueryReader> container;
    if (FAILED(decoder->GetMetadataQueryReader(&container))) container.Reset();
    UINT frameCount = 0;
    check(decoder->GetFrameCount(&frameCount), "Could not read GIF frame count");
    ComPtr<IWICBitmapFrameDecode> first;
    check(decoder->GetFrame(0, &first), "GIF has no frames");
    UINT firstWidth = 0;
    UINT firstHeight = 0;
    check(first->GetSize(&firstWidth, &firstHeight), "Could not read GIF dimensions");
    WICPixelFormatGUID firstFormat{};
    if (FAILED(first->GetPixelFormat(&firstFormat)) || firstFormat != GUID_WICPixelFormat8bppIndexed) {
        return importOtherImage(factory.Get(), decoder.Get(), containerFormat, path);
    }

    GifCanvasInfo canvas;
    canvas.width = readMetadataInt(container.Get(), L"/logscrdesc/Width", firstWidth);
    canvas.height = readMetadataInt(container.Get(), L"/logscrdesc/Height", firstHeight);
    canvas.frameCount = frameCount;
    canvas.backgroundIndex = readMetadataInt(container.Get(), L"/logscrdesc/BackgroundColorIndex", 0);
    canvas.palette = paletteOf(factory.Get(), decoder.Get());

    WicGifFrames frames(factory.Get(), decoder.Get(), path, frameCount);
    canvas.firstFrameTransparency = frames.controlOf(metadataOf(first.Get()).Get(), 0).transparencyFlag;
    const GifSource source{
        [&frames](std::uint32_t index) { return frames.frame(index); },
        [&frames](std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> indexes) {
            frames.framePixels(width, height, indexes);
        },
    };
    return composeGif(canvas, source, range, cancel);
}

} // namespace sprayui
