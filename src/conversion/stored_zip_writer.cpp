/*
 * Builds a ZIP archive of stored entries on a caller's stream. Each add method puts a local header
 * and then the raw bytes at the output's current position, and the header step also records name,
 * CRC, size and offset in a list. Dispose turns that list into the central directory, so it must
 * follow the last add; adding after it throws. The add methods differ in when the CRC is known: at
 * once from memory, after a first pass over a file, or after a stream has been copied, by patching
 * the header.
 */
#include "conversion/stored_zip_writer.h"

#include <algorithm>

#include "conversion/crc32.h"
#include "core/byte_writer.h"
#include "core/errors.h"
#include "core/file_stream.h"

namespace vesk::conversion {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint16_t kVersion = 10;
constexpr std::uint16_t kTime = 0;
constexpr std::uint16_t kDate = 0x0021;  // 1980-01-01
// Sizes must stay below this value, because a 32-bit size field of all ones is the ZIP64 marker;
// the largest entry is thus 4294967294 bytes.
constexpr std::int64_t kSizeLimit = 0xFFFFFFFF;

void Put(core::Stream& output, const core::ByteWriter& bytes) { output.Write(bytes.Data()); }

// Runs `work` and closes `stream` afterwards, also when the work fails (the
// work's failure is the one reported then).
template <typename Work>
void ThenClose(core::Stream& stream, Work&& work) {
    // The normal Close stands outside the try, so its own failure reaches the caller and the
    // stream is not closed a second time by the handler.
    try {
        work();
    } catch (...) {
        try {
            stream.Close();
        } catch (...) {
        }
        throw;
    }
    stream.Close();
}

// Reads `path` in chunks into `buffer`, handing each chunk on.
template <typename Chunk>
void ReadChunks(const std::string& path, Bytes& buffer, Chunk&& chunk) {
    // Each call opens the file afresh and so starts at its first byte, which lets AddFile make two
    // passes with one buffer.
    core::FileStream file(path, core::FileMode::Read, 1);
    ThenClose(file, [&] {
        while (std::size_t n = file.Read(buffer.data(), buffer.size())) chunk(n);
    });
}

}  // namespace

StoredZipWriter::StoredZipWriter(core::Stream& out) : output(out) {}

// Finishing writes to the output, so the output must outlive the writer.
StoredZipWriter::~StoredZipWriter() {
    try {
        Dispose();
    } catch (...) {
        // A destructor cannot report; callers that care call Dispose.
    }
}

std::uint32_t StoredZipWriter::UpdateCrc(std::uint32_t crc, const std::uint8_t* buffer, std::size_t n) {
    // The namespace must be named here: inside the class the plain name finds this member, which
    // would call itself.
    return conversion::UpdateCrc(crc, buffer, n);
}

void StoredZipWriter::CheckOpen() const {
    if (disposed) throw IoError("The archive has already been finished.");
}

StoredZipWriter::Entry& StoredZipWriter::WriteHeader(const std::string& name, std::uint32_t crc, std::int64_t size) {
    CheckOpen();
    if (size < 0) throw OutOfRangeError("The size of " + name + " is negative.");
    if (size >= kSizeLimit) throw IoError(name + " is too large for an expansion file");
    // The offset is taken before any header byte is written, so it points at the signature. The
    // size checks come first, so a refused entry leaves neither a record nor output.
    entries.push_back({name, crc, size, output.Position()});
    core::ByteWriter h(30 + name.size());
    h.U32LE(kLocalSignature);
    h.U16LE(kVersion);
    h.U16LE(0);  // flags
    h.U16LE(0);  // stored
    h.U16LE(kTime);
    h.U16LE(kDate);
    h.U32LE(crc);
    h.U32LE(static_cast<std::uint32_t>(size));
    h.U32LE(static_cast<std::uint32_t>(size));
    h.U16LE(static_cast<std::uint16_t>(name.size()));
    h.U16LE(0);  // extra field length
    h.Append(name);
    Put(output, h);
    // The reference holds until the next entry is added, since growing the list may move its
    // elements.
    return entries.back();
}

void StoredZipWriter::Add(const std::string& name, ByteSpan data) {
    std::uint32_t crc = FinishCrc(UpdateCrc(kCrcStart, data.data(), data.size()));
    WriteHeader(name, crc, static_cast<std::int64_t>(data.size()));
    output.Write(data);
}

void StoredZipWriter::AddFile(const std::string& name, const std::string& path, const core::ProgressCallback& progress) {
    // Checked here as well as in WriteHeader, so that a finished archive is refused before the
    // whole file is read for its CRC.
    CheckOpen();
    Bytes buffer(ChunkSize);
    std::uint32_t crc = kCrcStart;
    std::int64_t size = 0;
    ReadChunks(path, buffer, [&](std::size_t n) {
        crc = UpdateCrc(crc, buffer.data(), n);
        size += static_cast<std::int64_t>(n);
    });
    WriteHeader(name, FinishCrc(crc), size);
    ReadChunks(path, buffer, [&](std::size_t n) {
        output.Write(buffer.data(), n);
        if (progress) progress(static_cast<std::int64_t>(n));
    });
}

void StoredZipWriter::AddStream(const std::string& name, core::Stream& source, std::int64_t size,
                                const core::ProgressCallback& progress) {
    std::size_t index = 0;
    std::int64_t count = 0;
    std::uint32_t crc = kCrcStart;
    ThenClose(source, [&] {
        // The CRC is not known yet, so zero holds its place. Writing the header inside ThenClose
        // gets the source closed even when the header is refused.
        WriteHeader(name, 0, size);
        index = entries.size() - 1;
        Bytes buffer(ChunkSize);
        while (count < size) {
            // Capping the request at the bytes still due keeps a longer source from overrunning
            // the declared size. With full reads, 2500000 bytes arrive as 1048576, 1048576 and
            // 402848.
            std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(ChunkSize, size - count));
            std::size_t n = source.Read(buffer.data(), want);
            if (n == 0) break;
            crc = UpdateCrc(crc, buffer.data(), n);
            output.Write(buffer.data(), n);
            count += static_cast<std::int64_t>(n);
            if (progress) progress(static_cast<std::int64_t>(n));
        }
    });
    if (count != size) throw IoError(name + " ended early while being converted");

    Entry& entry = entries[index];
    entry.Crc = FinishCrc(crc);
    std::int64_t end = output.Position();
    // The CRC field lies 14 bytes into the local header, after the 4-byte signature and five
    // 2-byte fields. The position must then return to the end, or the next entry would overwrite
    // this one.
    output.SetPosition(entry.HeaderOffset + 14);
    core::ByteWriter patch(4);
    patch.U32LE(entry.Crc);
    Put(output, patch);
    output.SetPosition(end);
}

void StoredZipWriter::Dispose() {
    if (disposed) return;
    // Set before writing, so that if the directory fails to write, the destructor does not append
    // a second one.
    disposed = true;
    // The directory begins where the last entry's data ends. One entry with a 1-byte name and 5
    // data bytes takes 31 + 5 bytes, so the offset is 36, the directory 47 bytes long and the
    // archive 105.
    std::int64_t directoryOffset = output.Position();
    core::ByteWriter directory;
    for (const Entry& e : entries) {
        directory.U32LE(kCentralSignature);
        directory.U16LE(kVersion);  // made by
        directory.U16LE(kVersion);  // needed
        directory.U16LE(0);         // flags
        directory.U16LE(0);         // stored
        directory.U16LE(kTime);
        directory.U16LE(kDate);
        directory.U32LE(e.Crc);
        directory.U32LE(static_cast<std::uint32_t>(e.Size));
        directory.U32LE(static_cast<std::uint32_t>(e.Size));
        directory.U16LE(static_cast<std::uint16_t>(e.Name.size()));
        directory.U16LE(0);  // extra field length
        directory.U16LE(0);  // comment length
        directory.U16LE(0);  // disk number start
        directory.U16LE(0);  // internal attributes
        directory.U32LE(0);  // external attributes
        directory.U32LE(static_cast<std::uint32_t>(e.HeaderOffset));
        directory.Append(e.Name);
    }
    Put(output, directory);
    core::ByteWriter end(22);
    end.U32LE(kEndSignature);
    end.U16LE(0);
    end.U16LE(0);
    end.U16LE(static_cast<std::uint16_t>(entries.size()));
    end.U16LE(static_cast<std::uint16_t>(entries.size()));
    end.U32LE(static_cast<std::uint32_t>(directory.Size()));
    end.U32LE(static_cast<std::uint32_t>(directoryOffset));
    end.U16LE(0);
    Put(output, end);
    output.Flush();
}

}  // namespace vesk::conversion
