/*
 * Parses an asset bundle held in memory, patches the platform number of the serialized files
 * inside it and builds a new bundle around the result. Retarget drives the work: it reads the
 * header, unpacks the block info, checks the block table, and joins the decoded blocks into one
 * payload. It then patches that payload in place and hands it to Rewrite, which cuts and
 * compresses it again. Because a patch never changes the payload's length, the directory's offsets
 * and sizes carry over as they are. Malformed input surfaces as an exception.
 */
#include "bundles/mobile_asset_bundle_retarget.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "bundles/mobile_lz4.h"
#include "bundles/mobile_lzma.h"
#include "core/errors.h"
#include "platform/engine/engine_log.h"

namespace vesk::bundles {

using Retargeter = MobileAssetBundleRetarget;

namespace {

// Compares count with the room left after offset instead of adding the two, so huge values can't
// wrap around. With size 10 and offset 8, a count of 2 passes and 4 throws; offset 10 with count 0
// is allowed. The offset test must come first, or the subtraction could wrap.
void CheckRange(std::size_t size, long long offset, long long count) {
    if (offset < 0 || count < 0 || static_cast<unsigned long long>(offset) > size ||
        static_cast<unsigned long long>(count) > size - static_cast<std::size_t>(offset))
        throw OutOfRangeError();
}

// Offsets and sizes in this format are wider than the int that the codecs and cursors take. A
// value above 2,147,483,647 throws here rather than being cut to a wrong but plausible number.
int ToInt(std::int64_t value) {
    if (value < 0 || value > INT_MAX) throw OutOfRangeError();
    return static_cast<int>(value);
}

}  // namespace

void Retargeter::Reader::SetPosition(int position) {
    // A negative int cast to size_t would become a huge position, so it is refused before the
    // cast.
    if (position < 0) throw OutOfRangeError();
    reader_.Seek(static_cast<std::size_t>(position));
}

void Retargeter::Reader::Skip(int count) {
    if (count < 0) throw OutOfRangeError();
    reader_.Skip(static_cast<std::size_t>(count));
}

void Retargeter::Writer::Bytes(ByteSpan data, int offset, int count) {
    CheckRange(data.size(), offset, count);
    writer_.Append(data.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count)));
}

bool Retargeter::LooksLikeBundle(ByteSpan data) {
    const std::size_t letters = std::strlen(Signature);
    // The length test runs first and counts the closing 0 byte, so neither the comparison nor the
    // index reads past short input.
    return data.size() >= letters + 1 && std::memcmp(data.data(), Signature, letters) == 0 && data[letters] == 0;
}

// The byte order is a parameter because a serialized file states its own: 13 is 00 00 00 0D in
// big-endian and 0D 00 00 00 in little-endian.
std::int32_t Retargeter::ReadInt32(ByteSpan data, int offset, bool bigEndian) {
    CheckRange(data.size(), offset, 4);
    const std::uint8_t* p = data.data() + offset;
    return static_cast<std::int32_t>(bigEndian ? core::LoadU32BE(p) : core::LoadU32LE(p));
}

void Retargeter::WriteInt32(std::span<std::uint8_t> data, int offset, std::int32_t value, bool bigEndian) {
    CheckRange(data.size(), offset, 4);
    std::uint8_t* p = data.data() + offset;
    bigEndian ? core::StoreU32BE(p, static_cast<std::uint32_t>(value)) : core::StoreU32LE(p, static_cast<std::uint32_t>(value));
}

void Retargeter::WriteInt64(std::span<std::uint8_t> data, int offset, std::int64_t value, bool bigEndian) {
    CheckRange(data.size(), offset, 8);
    std::uint8_t* p = data.data() + offset;
    bigEndian ? core::StoreU64BE(p, static_cast<std::uint64_t>(value)) : core::StoreU64LE(p, static_cast<std::uint64_t>(value));
}

// A stream may return fewer bytes than asked, so this loops until count is reached and treats a
// read of 0 as the end. The buffer must have room for offset + count bytes.
void Retargeter::ReadExactly(core::Stream& stream, std::uint8_t* buffer, int offset, int count) {
    int done = 0;
    while (done < count) {
        std::size_t n = stream.Read(buffer + offset + done, static_cast<std::size_t>(count - done));
        if (n == 0) throw EndOfStreamError("AssetBundle ended early.");
        done += static_cast<int>(n);
    }
}

bool Retargeter::BlocksFit(const BlockTable& table, std::int64_t available) {
    std::int64_t stored = 0;
    std::int64_t reachable = 0;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < table.uncompressed.size(); ++i) {
        // The sums are 64-bit, so many blocks of nearly 4 GB each can't wrap them into a small
        // total that would pass.
        const std::int64_t n = table.stored[i];
        stored += n;
        total += table.uncompressed[i];
        switch (table.flags[i] & CompressionMask) {
            case 0: reachable += n; break;
            case 1: reachable += MobileLzma::MostOutput(n); break;
            // An LZ4 sequence never gives more than 255 bytes per input byte.
            case 2:
            // As an example, 100 stored bytes can reach at most 25,500, so a table that declares
            // 30,000 for them is refused below.
            case 3: reachable += 255 * n; break;
            // Returns before either comparison, because no limit is known for this kind;
            // Decompress then raises its own error for the block.
            default: return true;
        }
    }
    // Tested before the total, so a cut-off file is reported by the return value and not as a size
    // mismatch.
    if (stored > available) return false;
    if (total > reachable) throw InvalidDataError("AssetBundle size did not match its header.");
    return true;
}

vesk::Bytes Retargeter::Decompress(ByteSpan source, int offset, int compressedSize, int uncompressedSize, int kind) {
    switch (kind) {
        case 0: {
            // A stored block is its own bytes: sizes that differ would copy
            // bytes that are not the block's (or copy one range many times).
            if (compressedSize != uncompressedSize) throw InvalidDataError("AssetBundle size did not match its header.");
            // Has to precede the iterator arithmetic, which is undefined outside the span.
            CheckRange(source.size(), offset, uncompressedSize);
            auto from = source.begin() + offset;
            return vesk::Bytes(from, from + uncompressedSize);
        }
        case 1:
            return MobileLzma::Decode(source, offset, compressedSize, uncompressedSize);
        case 2:
        case 3:
            return MobileLz4::Decode(source, offset, compressedSize, uncompressedSize);
        default:
            throw InvalidDataError("Unknown AssetBundle compression " + std::to_string(kind) + ".");
    }
}

Retargeter::Header Retargeter::ReadHeader(ByteSpan data) {
    Reader reader(data);
    // Steps over the signature and its 0 byte without comparing them; LooksLikeBundle is the test
    // for that. The fields that follow are read big-endian, the Reader's default.
    reader.SetPosition(static_cast<int>(std::strlen(Signature)) + 1);
    Header header;
    header.formatVersion = reader.UInt32();
    header.engineVersion = reader.String();
    header.engineRevision = reader.String();
    header.totalSize = reader.Int64();
    header.compressedInfoSize = reader.UInt32();
    header.uncompressedInfoSize = reader.UInt32();
    header.flags = reader.UInt32();
    int position = reader.Position();
    // Rounds up to a multiple of 16: position 50 becomes 64, and 64 stays 64.
    if (header.formatVersion >= 7) position = (position + 15) & ~15;
    header.infoStart = position;
    return header;
}

std::int64_t Retargeter::BlocksStart(const Header& header, std::int64_t infoEnd) {
    // With the flag, block info ending at 100 puts the first block at 112; without it the blocks
    // follow directly at 100.
    if (header.flags & BlockPaddingFlag) return (infoEnd + 15) & ~std::int64_t(15);
    return infoEnd;
}

Retargeter::BlockTable Retargeter::ReadBlockTable(ByteSpan info) {
    Reader reader(info);
    // The first 16 bytes are not interpreted; BuildInfo copies them into the new info unchanged.
    reader.SetPosition(16);
    BlockTable table;
    std::uint32_t blocks = reader.UInt32();
    // The lists grow entry by entry instead of being reserved from the count, which is only the
    // file's claim. An entry takes 10 bytes, so with 30 bytes left a false count fails at the
    // fourth entry before it can claim much memory.
    for (std::uint32_t i = 0; i < blocks; ++i) {
        table.uncompressed.push_back(reader.UInt32());
        table.stored.push_back(reader.UInt32());
        table.flags.push_back(reader.UInt16());
    }
    std::uint32_t nodes = reader.UInt32();
    for (std::uint32_t i = 0; i < nodes; ++i) {
        Node node;
        node.Offset = reader.Int64();
        node.Size = reader.Int64();
        node.Flags = reader.UInt32();
        node.Name = reader.String();
        table.nodes.push_back(std::move(node));
    }
    return table;
}

// Mirrors ReadBlockTable field by field, so a change to the order or width in one must be made in
// the other. The nodes are written as they were read, since they point into the uncompressed
// payload and not into the blocks.
vesk::Bytes Retargeter::BuildInfo(ByteSpan originalInfo, const std::vector<std::uint32_t>& uncompressed,
                                  const std::vector<std::uint32_t>& compressed,
                                  const std::vector<std::uint16_t>& flags, const std::vector<Node>& nodes) {
    Writer writer;
    writer.Bytes(originalInfo, 0, 16);
    writer.UInt32(static_cast<std::uint32_t>(uncompressed.size()));
    for (std::size_t i = 0; i < uncompressed.size(); ++i) {
        writer.UInt32(uncompressed[i]);
        // at() throws if the lists differ in length, so all three need one entry per block.
        writer.UInt32(compressed.at(i));
        writer.UInt16(flags.at(i));
    }
    writer.UInt32(static_cast<std::uint32_t>(nodes.size()));
    for (const Node& node : nodes) {
        writer.Int64(node.Offset);
        writer.Int64(node.Size);
        writer.UInt32(node.Flags);
        writer.String(node.Name);
    }
    return writer.ToArray();
}

int Retargeter::WriteHeader(Writer& writer, std::uint32_t formatVersion, const std::string& engineVersion,
                            const std::string& engineRevision, int infoLength) {
    writer.String(Signature);
    writer.UInt32(formatVersion);
    writer.String(engineVersion);
    writer.String(engineRevision);
    const int sizePos = writer.Length();
    // The total is unknown until the blocks are appended, so a zero holds its place and the caller
    // patches it at the returned position.
    writer.Int64(0);
    writer.UInt32(static_cast<std::uint32_t>(infoLength));
    // Both sizes are equal because the info is stored uncompressed; the low six bits of
    // WrittenFlags are 0, which says the same. Its padding bit is clear too, so the blocks must
    // follow the info with no gap.
    writer.UInt32(static_cast<std::uint32_t>(infoLength));
    writer.UInt32(WrittenFlags);
    // Must match the rounding in ReadHeader, or the info would be looked for in the wrong place.
    if (formatVersion >= 7) writer.AlignTo(16);
    return sizePos;
}

bool Retargeter::RetargetSerializedFile(std::span<std::uint8_t> payload, int start, const std::string& name,
                                        const std::string& label) {
    Reader reader(payload);
    reader.SetPosition(start);
    reader.UInt32();  // metadata size
    reader.UInt32();  // file size
    const std::uint32_t version = reader.UInt32();
    reader.UInt32();  // data offset
    // This byte gives the order of the data after the header, including the platform number. The
    // header fields themselves are read big-endian whatever it says.
    const bool bigEndian = reader.Byte() != 0;
    reader.Skip(3);
    // From version 22 on, the header has 28 more bytes before the engine version text.
    if (version >= 22) reader.Skip(28);
    reader.String();  // engine version
    // The platform number directly follows the text's 0 byte. For a file at offset 0 with a
    // version below 22 and a 10-letter text, that is 20 + 11 = 31.
    const int at = reader.Position();
    const std::int32_t old = ReadInt32(payload, at, bigEndian);
    // Leaves the payload untouched, which lets Retarget report that nothing had to change.
    if (old == AndroidTarget) return false;
    // Overwrites the same four bytes, so nothing after them moves.
    WriteInt32(payload, at, AndroidTarget, bigEndian);
    engine::Log("[AndroidPort/bundle] " + label + ": " + name + " platform " + std::to_string(old) + " -> android");
    return true;
}

vesk::Bytes Retargeter::Rewrite(std::uint32_t formatVersion, const std::string& engineVersion,
                                const std::string& engineRevision, ByteSpan originalInfo,
                                const std::vector<Node>& nodes, ByteSpan payload) {
    const std::size_t total = payload.size();
    // Rounds up so that a partial last block counts: 300,000 bytes make 3 blocks, the last one
    // 37,856 long. An empty payload makes none.
    const std::size_t count = (total + OutputBlockSize - 1) / OutputBlockSize;
    // Reused for each block, which is why the encoded bytes are copied out below. It has the
    // encoder's worst-case size, since data that doesn't compress can grow.
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(MobileLz4::MaxEncodedLength(OutputBlockSize)));
    std::vector<std::int32_t> table(MobileLz4::HashTableSize);
    std::vector<vesk::Bytes> kept;
    std::vector<std::uint32_t> uncompressed, compressed;
    std::vector<std::uint16_t> flags;
    kept.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const int offset = ToInt(static_cast<std::int64_t>(i) * OutputBlockSize);
        const int length = static_cast<int>(std::min<std::size_t>(OutputBlockSize, total - static_cast<std::size_t>(offset)));
        const int encoded = MobileLz4::Encode(payload, offset, length, scratch, table);
        // A block that only breaks even is stored raw, so its two sizes are equal, as Decompress
        // demands of kind 0.
        if (encoded < length) {
            kept.emplace_back(scratch.begin(), scratch.begin() + encoded);
            flags.push_back(2);
        } else {
            kept.emplace_back(payload.begin() + offset, payload.begin() + offset + length);
            flags.push_back(0);
        }
        uncompressed.push_back(static_cast<std::uint32_t>(length));
        compressed.push_back(static_cast<std::uint32_t>(kept.back().size()));
    }
    // Needs every block's final size, and the header in turn needs the length of this info, so the
    // order is blocks, info, header.
    const vesk::Bytes info = BuildInfo(originalInfo, uncompressed, compressed, flags, nodes);
    Writer writer;
    const int sizePos = WriteHeader(writer, formatVersion, engineVersion, engineRevision, static_cast<int>(info.size()));
    writer.Bytes(info);
    for (const vesk::Bytes& block : kept) writer.Bytes(block);
    vesk::Bytes result = writer.ToArray();
    // The total covers the whole file, header and info included, and is big-endian like the other
    // header fields.
    WriteInt64(result, sizePos, static_cast<std::int64_t>(result.size()), true);
    return result;
}

std::optional<vesk::Bytes> Retargeter::Retarget(ByteSpan source, const std::string& label) {
    const Header header = ReadHeader(source);
    // The code below expects the info right after the header, so a bundle with it at the end is
    // left unconverted.
    if (header.flags & InfoAtEndFlag) return std::nullopt;
    const vesk::Bytes info = Decompress(source, header.infoStart, ToInt(header.compressedInfoSize),
                                        ToInt(header.uncompressedInfoSize), static_cast<int>(header.flags & CompressionMask));
    // Uses the compressed info size, because that is the space the info takes in the file.
    std::int64_t position = BlocksStart(header, std::int64_t(header.infoStart) + header.compressedInfoSize);
    const BlockTable table = ReadBlockTable(info);
    // As in the streamed form: the blocks' stored bytes must lie in the
    // file, and each kind's output must be reachable from them, before the
    // table sizes anything.
    if (!BlocksFit(table, std::int64_t(source.size()) - std::min<std::int64_t>(position, std::int64_t(source.size()))))
        throw OutOfRangeError();

    std::int64_t total = 0;
    for (std::uint32_t size : table.uncompressed) total += size;
    // The declared sizes are the bundle's word only: the payload grows by
    // what each block really decodes to, so a size that no block can fill
    // fails in its codec before it takes the memory.
    vesk::Bytes payload;
    // Reserves no more than the source's own size: a 10 MB file that declares 1 GB gets 10 MB at
    // first. ToInt also refuses a total beyond the int offsets used later.
    payload.reserve(static_cast<std::size_t>(std::min<std::int64_t>(ToInt(total), std::int64_t(source.size()))));
    for (std::size_t i = 0; i < table.uncompressed.size(); ++i) {
        // Each block reads only its own stored bytes.
        CheckRange(source.size(), position, table.stored[i]);
        // The span ends with this block, so a damaged block can't make its codec read into the
        // next one.
        const ByteSpan stored = source.first(static_cast<std::size_t>(position) + table.stored[i]);
        const vesk::Bytes block = Decompress(stored, ToInt(position), ToInt(table.stored[i]), ToInt(table.uncompressed[i]),
                                             table.flags[i] & CompressionMask);
        payload.insert(payload.end(), block.begin(), block.end());
        position += table.stored[i];
    }

    // A serialized file's header ends before the next serialized file
    // begins, so each is read only up to there; nodes at one offset name
    // one file, retargeted by the first of them (the others would find it
    // done). Every byte of the payload is then read for one header at most,
    // however many nodes the directory lists.
    std::vector<std::int64_t> starts;
    for (const Node& node : table.nodes)
        if (node.Flags & SerializedFileFlag) starts.push_back(node.Offset);
    // Sorting and removing duplicates is what makes lower_bound and the "next start" below valid.
    // Node offsets 0, 5000, 0 become 0 and 5000, so the first file is read up to 5000 and the
    // second up to the payload's end.
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    std::vector<bool> visited(starts.size());
    bool changed = false;
    for (const Node& node : table.nodes) {
        if (!(node.Flags & SerializedFileFlag)) continue;
        const auto at =
            static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), node.Offset) - starts.begin());
        if (visited[at]) continue;
        visited[at] = true;
        const std::int64_t size = std::int64_t(payload.size());
        // Offsets come from the file and may be negative or past the end, so the limit is clamped
        // to the payload before it becomes a span length.
        const std::int64_t end = at + 1 < starts.size() ? std::clamp<std::int64_t>(starts[at + 1], 0, size) : size;
        // Starts at the payload's beginning, not at the node, so node offsets can be used as
        // positions directly.
        const std::span<std::uint8_t> file(payload.data(), static_cast<std::size_t>(end));
        if (RetargetSerializedFile(file, ToInt(node.Offset), node.Name, label)) changed = true;
    }
    // Without a change there is nothing to rebuild, and the caller can keep the source as it is.
    if (!changed) return std::nullopt;
    return Rewrite(header.formatVersion, header.engineVersion, header.engineRevision, info, table.nodes, payload);
}

}  // namespace vesk::bundles
