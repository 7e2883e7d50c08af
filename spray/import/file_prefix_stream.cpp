/*
 * Presents a file's first `length` bytes followed by an in-memory tail as one read-only COM
 * IStream. FilePrefix opens the file, checks that it is at least `length` bytes long, and hands
 * the handle to a reference-counted FilePrefixStream. Read walks the stream through bytesAt, which
 * serves the file part from a 64 KiB buffer refilled by positioned ReadFile calls and serves the
 * tail straight from its vector. FilePrefix's destructor calls closeFile, so a stream still held
 * elsewhere reports a size of 0 from then on. Write and SetSize are refused, and Commit and Revert
 * succeed without doing anything.
 */
#include "spray/import/file_prefix_stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

namespace sprayui {
namespace {

// unique_ptr calls this deleter only for a non-null pointer, and INVALID_HANDLE_VALUE is not null,
// which is why the constructor releases such a handle instead of letting it be closed.
struct CloseFile {
    void operator()(HANDLE file) const { CloseHandle(file); }
};
using UniqueFile = std::unique_ptr<void, CloseFile>;

} // namespace

// The count starts at 1 for the creator, and FilePrefix takes that reference with Attach rather
// than adding another.
class FilePrefixStream final : public IStream {
public:
    FilePrefixStream(UniqueFile file, std::uint64_t length, std::vector<std::uint8_t> tail)
        : file_(std::move(file)), length_(length), tail_(std::move(tail))
    {}
    FilePrefixStream(const FilePrefixStream&) = delete;
    FilePrefixStream& operator=(const FilePrefixStream&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override
    {
        if (object == nullptr) return E_POINTER;
        if (id == IID_IUnknown || id == IID_ISequentialStream || id == IID_IStream) {
            *object = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The value returned by the decrement decides deletion, so when two threads release at
        // once only the one that reaches 0 deletes.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override
    {
        if (buffer == nullptr) return STG_E_INVALIDPOINTER;
        auto* out = static_cast<std::uint8_t*>(buffer);
        ULONG done = 0;
        // Stops at the end of the stream; a position sought past the end copies nothing.
        while (done < count && position_ < size()) {
            const std::span<const std::uint8_t> bytes = bytesAt(position_);
            // An empty span before the end means the file could not be read at this position; the
            // bytes already copied are still reported.
            if (bytes.empty()) {
                if (read != nullptr) *read = done;
                return STG_E_READFAULT;
            }
            // One pass copies from either the file or the tail, never both. Example: with 4 file
            // bytes left and count 10, the first pass copies 4 and the next one takes 6 from the
            // tail.
            const auto n = static_cast<ULONG>(std::min<std::uint64_t>(bytes.size(), count - done));
            std::memcpy(out + done, bytes.data(), n);
            done += n;
            position_ += n;
        }
        if (read != nullptr) *read = done;
        // S_FALSE marks a short read at the end of the stream, following ISequentialStream.
        return done == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }

    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override
    {
        std::int64_t base = 0;
        switch (origin) {
        case STREAM_SEEK_SET:
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<std::int64_t>(position_);
            break;
        case STREAM_SEEK_END:
            base = static_cast<std::int64_t>(size());
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        // Rejects a target below 0 or past INT64_MAX. Example: base 100 with a move of -150 fails.
        // A target past the end is accepted.
        if ((move.QuadPart < 0 && base < -move.QuadPart) || (move.QuadPart > 0 && base > INT64_MAX - move.QuadPart)) {
            return STG_E_INVALIDFUNCTION;
        }
        position_ = static_cast<std::uint64_t>(base + move.QuadPart);
        if (newPosition != nullptr) newPosition->QuadPart = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override
    {
        if (stat == nullptr) return STG_E_INVALIDPOINTER;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = size();
        stat->grfMode = STGM_READ;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

    // Reads nothing from now on.
    void closeFile()
    {
        // With length and tail both 0, size() is 0, so Read never calls bytesAt again and the
        // handle is not needed; clearing buffer_ also frees its 64 KiB.
        file_.reset();
        length_ = 0;
        tail_ = {};
        buffer_ = {};
        bufferUsed_ = 0;
    }

private:
    // Private, so the object can only be destroyed through Release.
    ~FilePrefixStream() = default;

    std::uint64_t size() const { return length_ + tail_.size(); }

    // The bytes from `at` on, as many as lie at hand: of the file, read a
    // buffer at a time (decoders read a few bytes per call), or of the tail.
    // Empty when the file cannot be read there.
    std::span<const std::uint8_t> bytesAt(std::uint64_t at)
    {
        // Read only calls this with at below size(), so the offset into the tail stays within
        // range.
        if (at >= length_) return std::span(tail_).subspan(static_cast<std::size_t>(at - length_));
        // Refills only when `at` lies outside the bytes already buffered, so small sequential
        // reads cost one ReadFile per buffer.
        if (at < bufferStart_ || at >= bufferStart_ + bufferUsed_) {
            OVERLAPPED from{};
            from.Offset = static_cast<DWORD>(at);
            from.OffsetHigh = static_cast<DWORD>(at >> 32);
            // Never reads past `length`, so bytes beyond the prefix stay unseen. Example: length
            // 100000 and at 70000 give want = min(65536, 30000) = 30000.
            const auto want = static_cast<DWORD>(std::min<std::uint64_t>(buffer_.size(), length_ - at));
            DWORD got = 0;
            // The OVERLAPPED offset makes each read positioned, independent of any file pointer. A
            // failure, or a handle that closeFile has dropped, leaves got at 0.
            if (!file_ || !ReadFile(file_.get(), buffer_.data(), want, &got, &from)) got = 0;
            bufferStart_ = at;
            bufferUsed_ = got;
        }
        // When got is 0, bufferStart_ equals at and the span is empty, which Read reports as a
        // read fault.
        return std::span(buffer_).subspan(static_cast<std::size_t>(at - bufferStart_),
                                          static_cast<std::size_t>(bufferStart_ + bufferUsed_ - at));
    }

    std::atomic<ULONG> references_{1};
    UniqueFile file_;
    std::uint64_t length_;
    std::vector<std::uint8_t> tail_;
    std::uint64_t position_ = 0;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(64 * 1024);
    std::uint64_t bufferStart_ = 0;
    std::uint64_t bufferUsed_ = 0;
};

FilePrefix::FilePrefix(const std::filesystem::path& path, std::uint64_t length, std::vector<std::uint8_t> tail)
{
    // FILE_SHARE_READ lets others read the file but not open it for writing while it is held.
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        file.release();
        return;
    }
    LARGE_INTEGER size{};
    // Returning here leaves stream_ null, and the UniqueFile destructor closes the handle.
    if (!GetFileSizeEx(file.get(), &size) || static_cast<std::uint64_t>(size.QuadPart) < length) return;
    stream_.Attach(new FilePrefixStream(std::move(file), length, std::move(tail)));
}

FilePrefix::~FilePrefix()
{
    // The file closes here even when a decoder still holds the stream; ComPtr then drops this
    // object's reference.
    if (stream_) stream_->closeFile();
}

IStream* FilePrefix::stream() const { return stream_.Get(); }

} // namespace sprayui
