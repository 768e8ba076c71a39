#pragma once
// The engine's asset-bundle container, and its rewrite for the Android
// player: every serialized file inside gets the Android target platform, the
// block info is stored uncompressed and the data is re-cut into 131,072-byte
// blocks, each LZ4-compressed only when that makes it smaller. Retarget works
// on a bundle in memory; Convert rewrites a file in place, streaming.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/bytes.h"
#include "core/stream.h"
#include "platform/engine/engine_names.h"

namespace vesk::bundles {

class MobileAssetBundleRetarget {
public:
    static constexpr const char* Signature = engine::kBundleSignature;
    static constexpr int AndroidTarget = 13;
    static constexpr std::uint32_t SerializedFileFlag = 4;
    static constexpr int OutputBlockSize = 131072;

    // Header flag bits.
    static constexpr std::uint32_t CompressionMask = 0x3F;
    static constexpr std::uint32_t InfoAtEndFlag = 0x80;
    // Set by newer engines: the data blocks start at the next multiple of 16
    // after the block info.
    static constexpr std::uint32_t BlockPaddingFlag = 0x200;
    static constexpr std::uint32_t WrittenFlags = 0x40;

    struct Node {
        std::int64_t Offset = 0;
        std::int64_t Size = 0;
        std::uint32_t Flags = 0;
        std::string Name;
    };

    // A bounds-checked cursor; reading past the end is an OutOfRangeError.
    class Reader {
    public:
        explicit Reader(ByteSpan data) : reader_(data, core::Overrun::OutOfRange) {}
        bool BigEndian = true;

        int Position() const { return static_cast<int>(reader_.Position()); }
        void SetPosition(int position);
        std::uint8_t Byte() { return reader_.U8(); }
        std::uint16_t UInt16() { return BigEndian ? reader_.U16BE() : reader_.U16LE(); }
        std::uint32_t UInt32() { return BigEndian ? reader_.U32BE() : reader_.U32LE(); }
        std::int64_t Int64() { return BigEndian ? reader_.I64BE() : reader_.I64LE(); }
        std::string String() { return reader_.CString(); }
        void Skip(int count);
        void AlignTo(int alignment) { reader_.Align(static_cast<std::size_t>(alignment)); }

    private:
        core::ByteReader reader_;
    };

    // A big-endian writer over a growing buffer.
    class Writer {
    public:
        void UInt8(std::uint8_t v) { writer_.U8(v); }
        void UInt16(std::uint16_t v) { writer_.U16BE(v); }
        void UInt32(std::uint32_t v) { writer_.U32BE(v); }
        void Int64(std::int64_t v) { writer_.I64BE(v); }
        void Bytes(ByteSpan data) { writer_.Append(data); }
        void Bytes(ByteSpan data, int offset, int count);
        void String(const std::string& text) { writer_.CString(text); }
        void AlignTo(int alignment) { writer_.Align(static_cast<std::size_t>(alignment)); }
        int Length() const { return static_cast<int>(writer_.Size()); }
        vesk::Bytes ToArray() { return writer_.Take(); }

    private:
        core::ByteWriter writer_;
    };

    // The fields of a bundle header; `dataStart` is where the block info
    // begins (after the alignment of formats 7 and up).
    struct Header {
        std::uint32_t formatVersion = 0;
        std::string engineVersion;
        std::string engineRevision;
        std::int64_t totalSize = 0;
        std::uint32_t compressedInfoSize = 0;
        std::uint32_t uncompressedInfoSize = 0;
        std::uint32_t flags = 0;
        int infoStart = 0;
    };

    // The uncompressed block info, read from offset 16.
    struct BlockTable {
        std::vector<std::uint32_t> uncompressed;
        std::vector<std::uint32_t> stored;
        std::vector<std::uint16_t> flags;
        std::vector<Node> nodes;
    };

    class StreamingRewrite;

    // True when data starts with the signature letters and a 0 byte.
    static bool LooksLikeBundle(ByteSpan data);
    // The retargeted bundle, or nothing when no serialized file needed a
    // change (or the block info lies at the end of the file). Every failure
    // reaches the caller. Before anything is sized by the block table, its
    // blocks must fit the file (as BlocksFit); a stored block's two sizes
    // must agree. Each serialized file's header is read once, and only up
    // to the next serialized file's start.
    static std::optional<Bytes> Retarget(ByteSpan source, const std::string& label);
    // Rewrites the bundle file at path in place; true when it was replaced.
    // Never throws: a failure is one warning in the engine log.
    static bool Convert(const std::string& path);

    // Format pieces shared by both paths.
    static std::int32_t ReadInt32(ByteSpan data, int offset, bool bigEndian);
    static void WriteInt32(std::span<std::uint8_t> data, int offset, std::int32_t value, bool bigEndian);
    static void WriteInt64(std::span<std::uint8_t> data, int offset, std::int64_t value, bool bigEndian);
    static void ReadExactly(core::Stream& stream, std::uint8_t* buffer, int offset, int count);
    // A stored block (kind 0) whose two sizes differ is "AssetBundle size
    // did not match its header."
    static vesk::Bytes Decompress(ByteSpan source, int offset, int compressedSize, int uncompressedSize, int kind);
    static vesk::Bytes BuildInfo(ByteSpan originalInfo, const std::vector<std::uint32_t>& uncompressed,
                                 const std::vector<std::uint32_t>& compressed, const std::vector<std::uint16_t>& flags,
                                 const std::vector<Node>& nodes);
    static bool RetargetSerializedFile(std::span<std::uint8_t> payload, int start, const std::string& name,
                                       const std::string& label);
    static vesk::Bytes Rewrite(std::uint32_t formatVersion, const std::string& engineVersion,
                               const std::string& engineRevision, ByteSpan originalInfo, const std::vector<Node>& nodes,
                               ByteSpan payload);

    // Reads the header at offset 8 of data, up to and including the
    // alignment before the block info.
    static Header ReadHeader(ByteSpan data);
    static BlockTable ReadBlockTable(ByteSpan info);
    // Whether the table's blocks can be what it says, before anything is
    // sized by it: false when their stored bytes run past the `available`
    // bytes (the blocks then fail as they are read, at the first one that is
    // damaged or cut); "AssetBundle size did not match its header." when
    // their uncompressed total is more than those stored bytes can decode
    // to. Unknown kinds are left to the codec's own error.
    static bool BlocksFit(const BlockTable& table, std::int64_t available);
    // Writes the header of a rewritten bundle (flags 0x40, a zero total size
    // to be patched) and returns the position of the total-size field.
    static int WriteHeader(Writer& writer, std::uint32_t formatVersion, const std::string& engineVersion,
                           const std::string& engineRevision, int infoLength);
    // Where the data blocks begin after a stored block info ending at infoEnd.
    static std::int64_t BlocksStart(const Header& header, std::int64_t infoEnd);
};

}  // namespace vesk::bundles
