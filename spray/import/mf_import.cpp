// Video import through the Media Foundation source reader.
#include <windows.h>
// mfreadwrite.h needs mfidl.h first.
#include <mfapi.h>
#include <mfidl.h>
#include <mferror.h>
#include <mfreadwrite.h>
#include <wrl/client.h>

#include <optional>
#include <stdexcept>

#include "platform/kit/kit.h"
#include "spray/encode.h"
#include "spray/import/mf_import.h"
#include "spray/import/video_sample.h"

namespace sprayui {
namespace {

using Microsoft::WRL::ComPtr;

constexpr ULONG kMediaFoundationVersion = 0x20070;
constexpr DWORD kRgb32BitmapFormat = 22;
constexpr DWORD kFirstVideoStream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
constexpr DWORD kAllStreams = static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS);
constexpr DWORD kMediaSource = static_cast<DWORD>(MF_SOURCE_READER_MEDIASOURCE);

void check(HRESULT hr, const char* message)
{
    if (FAILED(hr)) throw std::runtime_error(message);
}

// Calls MFShutdown when the import leaves, after every COM object is gone.
struct MediaFoundationShutdown {
    ~MediaFoundationShutdown() { MFShutdown(); }
};

// Hands the reader's samples to the sampler; the current sample's buffer
// stays locked from lock() until release() or destruction.
class SourceReaderSamples {
public:
    SourceReaderSamples(IMFSourceReader* reader, std::int64_t defaultPitch)
        : reader_(reader), defaultPitch_(defaultPitch)
    {}
    ~SourceReaderSamples() { release(); }

    SourceReaderSamples(const SourceReaderSamples&) = delete;
    SourceReaderSamples& operator=(const SourceReaderSamples&) = delete;

    VideoSample readSample()
    {
        release();
        DWORD flags = 0;
        LONGLONG timestamp = 0;
        check(reader_->ReadSample(kFirstVideoStream, 0, nullptr, &flags, &timestamp, &sample_),
              "Could not decode video frame");
        VideoSample result;
        result.endOfStream = (flags & MF_SOURCE_READERF_ENDOFSTREAM) != 0;
        result.formatChanged = (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) != 0;
        result.present = sample_ != nullptr;
        result.timestamp = timestamp;
        LONGLONG duration = 0;
        if (sample_ && SUCCEEDED(sample_->GetSampleDuration(&duration))) result.duration = duration;
        return result;
    }

    LockedPixels lock()
    {
        check(sample_->ConvertToContiguousBuffer(&buffer_), "Could not read video frame");
        LockedPixels locked;
        if (SUCCEEDED(buffer_.As(&buffer2d_))) {
            BYTE* rowZero = nullptr;
            LONG pitch = 0;
            check(buffer2d_->Lock2D(&rowZero, &pitch), "Could not lock video pixels");
            locked.data = rowZero;
            locked.pitch = pitch;
            locked.twoDimensional = true;
        } else {
            buffer2d_.Reset();
            BYTE* data = nullptr;
            DWORD length = 0;
            check(buffer_->Lock(&data, nullptr, &length), "Could not lock video pixels");
            locked.data = data;
            locked.pitch = defaultPitch_;
            locked.length = length;
        }
        locked_ = true;
        return locked;
    }

    // Undoes the lock the way it was taken, then drops the buffer and sample.
    void release()
    {
        if (locked_) {
            if (buffer2d_) {
                buffer2d_->Unlock2D();
            } else {
                buffer_->Unlock();
            }
            locked_ = false;
        }
        buffer2d_.Reset();
        buffer_.Reset();
        sample_.Reset();
    }

private:
    IMFSourceReader* reader_;
    std::int64_t defaultPitch_;
    ComPtr<IMFSample> sample_;
    ComPtr<IMFMediaBuffer> buffer_;
    ComPtr<IMF2DBuffer> buffer2d_;
    bool locked_ = false;
};

std::optional<std::uint64_t> durationOf(IMFSourceReader* reader)
{
    PROPVARIANT value;
    PropVariantInit(&value);
    std::optional<std::uint64_t> duration;
    if (SUCCEEDED(reader->GetPresentationAttribute(kMediaSource, MF_PD_DURATION, &value)) && value.vt == VT_UI8) {
        duration = value.uhVal.QuadPart;
    }
    PropVariantClear(&value);
    return duration;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> frameRateOf(IMFMediaType* type)
{
    UINT64 packed = 0;
    if (FAILED(type->GetUINT64(MF_MT_FRAME_RATE, &packed))) return std::nullopt;
    return std::pair<std::uint32_t, std::uint32_t>{static_cast<std::uint32_t>(packed >> 32),
                                                   static_cast<std::uint32_t>(packed)};
}

std::int64_t rowPitchOf(IMFMediaType* type, std::uint32_t width)
{
    UINT32 stride = 0;
    if (SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride))) {
        return static_cast<std::int32_t>(stride); // stored unsigned, meant signed
    }
    LONG computed = 0;
    check(MFGetStrideForBitmapInfoHeader(kRgb32BitmapFormat, width, &computed), "Invalid video stride");
    return computed;
}

} // namespace

FrameList importVideo(const std::filesystem::path& path, const ImportRange& range, const std::atomic<bool>& cancel)
{
    check(MFStartup(kMediaFoundationVersion, MFSTARTUP_LITE), "Could not initialize Windows video support");
    const MediaFoundationShutdown shutdownMediaFoundation;

    ComPtr<IMFAttributes> attributes;
    check(MFCreateAttributes(&attributes, 2), "Could not create video decoder");
    check(attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1), "Could not create video decoder");
    ComPtr<IMFSourceReader> reader;
    check(MFCreateSourceReaderFromURL(path.c_str(), attributes.Get(), &reader),
          "Windows cannot decode this video; install its codec or choose another format");
    check(reader->SetStreamSelection(kAllStreams, FALSE), "Could not select video stream");
    check(reader->SetStreamSelection(kFirstVideoStream, TRUE), "Video has no video stream");
    ComPtr<IMFMediaType> requested;
    check(MFCreateMediaType(&requested), "Could not configure video decoder");
    check(requested->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), "Could not configure video pixel format");
    check(requested->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32), "Could not configure video pixel format");
    check(reader->SetCurrentMediaType(kFirstVideoStream, nullptr, requested.Get()),
          "Could not configure video pixel format");
    ComPtr<IMFMediaType> current;
    check(reader->GetCurrentMediaType(kFirstVideoStream, &current), "Could not read video format");

    UINT64 frameSize = 0;
    check(current->GetUINT64(MF_MT_FRAME_SIZE, &frameSize), "Could not read video size");
    const auto width = static_cast<std::uint32_t>(frameSize >> 32);
    const auto height = static_cast<std::uint32_t>(frameSize);
    checkVideoSourceSize(width, height);

    if (range.start > 0.0) {
        PROPVARIANT position;
        PropVariantInit(&position);
        position.vt = VT_I8;
        position.hVal.QuadPart = videoSeekPosition(range.start);
        check(reader->SetCurrentPosition(GUID_NULL, position), "Could not seek to video start");
    }
    const std::int64_t pitch = rowPitchOf(current.Get(), width);

    const VideoPlan plan = planVideo(width, height, range, effectiveVideoEnd(range.end, durationOf(reader.Get())),
                                     defaultFrameDuration(frameRateOf(current.Get())));
    SourceReaderSamples samples(reader.Get(), pitch);
    const VideoSampleSource source{
        [&samples] { return samples.readSample(); },
        [&samples] { return samples.lock(); },
        [&samples] { samples.release(); },
    };
    const RgbaResizer resize = [](std::span<const std::uint8_t> rgba, std::uint16_t width, std::uint16_t height,
                                  std::uint16_t newWidth, std::uint16_t newHeight) {
        return resizeRgba(rgba, width, height, newWidth, newHeight, kit::resize_filter::Default);
    };
    return sampleVideo(source, plan, resize, cancel);
}

} // namespace sprayui
