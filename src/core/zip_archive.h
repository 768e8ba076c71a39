#pragma once
// Read-only access to a ZIP archive on disk (the app package, an expansion
// file), stored and deflated entries alike, through libzip.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/stream.h"

namespace vesk::core {

class ZipArchive {
public:
    struct Entry {
        std::string name;
        std::int64_t size = 0;            // uncompressed bytes
        std::int64_t compressedSize = 0;  // bytes in the archive
        std::uint32_t crc = 0;
        std::uint16_t method = 0;         // 0 stored, 8 deflated
        std::uint64_t index = 0;          // position in the central directory
    };

    // A missing file throws FileNotFoundError; one that is not a readable
    // ZIP archive throws InvalidDataError naming the path.
    explicit ZipArchive(const std::string& path);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    const std::string& Path() const noexcept { return path_; }
    // The entries in central-directory order.
    const std::vector<Entry>& Entries() const noexcept { return entries_; }
    // The first entry of exactly that name (ordinal comparison), or null.
    const Entry* Find(const std::string& name) const;
    // As Find, but a missing entry throws FileNotFoundError naming it.
    const Entry& Get(const std::string& name) const;

    // A forward-only readable stream over the entry's uncompressed bytes; a
    // damaged entry (bad data or CRC) throws InvalidDataError while being
    // read. The stream must not outlive the archive.
    std::unique_ptr<Stream> Open(const Entry& entry) const;
    // The entry's bytes, whole.
    Bytes ReadAll(const Entry& entry) const;
    // The entry's bytes when it holds at most `limit` of them, or nothing;
    // however much it declares or inflates to, no more than limit + 1
    // bytes are decoded.
    std::optional<Bytes> ReadAtMost(const Entry& entry, std::size_t limit) const;

    void Close();

private:
    std::string path_;
    void* zip_ = nullptr;  // zip_t*
    std::vector<Entry> entries_;
};

}  // namespace vesk::core
