#pragma once
// A read-only COM stream of the first bytes of a file followed by a few bytes
// of our own: how a decoder that reads all of its input is given only part of
// a file.
#include <windows.h>
#include <objidl.h>
#include <wrl/client.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace sprayui {

class FilePrefixStream;

// The file's first `length` bytes, then `tail`, read through a handle that
// is open while this object lives (writers are kept out meanwhile). When it
// goes, the file is closed whoever still holds the stream: a decoder may keep
// a reference after its release (Wine's GIF decoder does), and that must not
// keep the user's file open.
class FilePrefix {
public:
    FilePrefix(const std::filesystem::path& path, std::uint64_t length, std::vector<std::uint8_t> tail);
    ~FilePrefix();
    FilePrefix(const FilePrefix&) = delete;
    FilePrefix& operator=(const FilePrefix&) = delete;

    // Null when the file cannot be opened or holds fewer than `length` bytes.
    IStream* stream() const;

private:
    Microsoft::WRL::ComPtr<FilePrefixStream> stream_;
};

} // namespace sprayui
