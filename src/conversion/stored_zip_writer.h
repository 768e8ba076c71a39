#pragma once
// Writes the expansion file: a ZIP archive of stored (uncompressed) entries,
// written front to back in one pass, the central directory appended by
// Dispose. The form is fixed so that the boot's restamp can rename the first
// (empty) entry in place: no extra fields, no comments, no data descriptors,
// no ZIP64, constant time 00:00 and date 1980-01-01; every name is stored
// exactly twice, in its local header and in its central record.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "conversion/crc32.h"
#include "core/bytes.h"
#include "core/stream.h"

namespace vesk::conversion {

class StoredZipWriter {
public:
    struct Entry {
        std::string Name;
        std::uint32_t Crc = 0;
        std::int64_t Size = 0;
        std::int64_t HeaderOffset = 0;  // output position of the local header
    };

    // Bytes read per chunk by AddFile and AddStream.
    static constexpr std::size_t ChunkSize = 1048576;

    // The CRC-32 lookup table.
    static constexpr const std::array<std::uint32_t, 256>& CrcTable = kCrcTable;

    // The output must allow writing and reading and setting the position;
    // the writer never closes it.
    explicit StoredZipWriter(core::Stream& output);
    // Finishes the archive when Dispose was not called; failures are
    // swallowed here, so callers that care call Dispose themselves.
    ~StoredZipWriter();
    StoredZipWriter(const StoredZipWriter&) = delete;
    StoredZipWriter& operator=(const StoredZipWriter&) = delete;

    // The whole data in memory.
    void Add(const std::string& name, ByteSpan data);
    // A file, read twice (CRC and size first, then the copy); progress gets
    // the length of each chunk written. The file must not change meanwhile.
    void AddFile(const std::string& name, const std::string& path, const core::ProgressCallback& progress = nullptr);
    // Exactly `size` bytes of a stream that is read once; the CRC is patched
    // into the header afterwards. The source is closed in every case; a
    // source shorter than `size` throws IoError "<name> ended early while
    // being converted".
    void AddStream(const std::string& name, core::Stream& source, std::int64_t size,
                   const core::ProgressCallback& progress = nullptr);
    // Writes the central directory and the end record and flushes the output.
    // Later calls do nothing.
    void Dispose();

    const std::vector<Entry>& Entries() const noexcept { return entries; }

private:
    Entry& WriteHeader(const std::string& name, std::uint32_t crc, std::int64_t size);
    static std::uint32_t UpdateCrc(std::uint32_t crc, const std::uint8_t* buffer, std::size_t n);
    void CheckOpen() const;

    core::Stream& output;
    std::vector<Entry> entries;
    bool disposed = false;
};

}  // namespace vesk::conversion
