/*
 * Turns a BundleSpec into the bytes of a bundle and takes such bytes apart again. BuildBundle cuts
 * the payload into blocks, compresses each, lists them with the nodes in the info section, and
 * puts header, info and blocks together; ParseBundle walks the same order and joins the decoded
 * blocks into the payload again. Both sides have to agree on the big-endian numbers, the two
 * alignment steps and the codec numbers, so a change to one needs the same change in the other.
 * SerializedFile makes content for a payload, from which PlatformOf reads the platform back.
 */
#pragma once
// Bundles for tests, built and read without the library: a builder in the
// engine's own layout (any block kinds, info compression, alignment and the
// padding flag) and an independent reader that decodes with liblz4/liblzma.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "peer_codecs.h"

namespace vesk::bundles::testing {

// BuildBundle writes these values as given and does not compare them with the payload, so offset
// and size have to be set to match it.
struct TestNode {
    std::int64_t offset = 0;
    std::int64_t size = 0;
    std::uint32_t flags = 0;
    std::string name;
};

// The low six bits of flags choose the codec: 0 is stored, 1 is LZMA, and other values are read as
// LZ4.
struct TestBlock {
    std::uint32_t uncompressed = 0;
    std::uint32_t stored = 0;
    std::uint16_t flags = 0;
};

struct BundleSpec {
    std::uint32_t formatVersion = 7;
    std::string engineVersion = "5.x.x";
    std::string engineRevision = "2021.3.0f1";
    // Uses the same codec numbers as the blocks and ends up in the low six bits of the header
    // flags, so extraFlags should leave those bits clear.
    int infoKind = 2;
    std::uint32_t extraFlags = 0x40;  // 0x200 pads the blocks to 16
    std::vector<std::uint8_t> payload;
    std::vector<TestNode> nodes;
    // Cut of the payload: sizes and kinds; the rest goes in one stored block.
    std::vector<std::pair<std::uint32_t, int>> blocks;
};

// Writes the lowest bytes of v, highest first: 0x1234 in 4 bytes gives 00 00 12 34. Higher bits
// that do not fit are dropped.
inline void PutBE(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void PutText(std::vector<std::uint8_t>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}
// Checks the full width before reading, so pos has not moved when it throws; otherwise it ends
// just behind the number.
inline std::uint64_t GetBE(const std::vector<std::uint8_t>& in, std::size_t& pos, int bytes) {
    if (pos + static_cast<std::size_t>(bytes) > in.size()) throw std::runtime_error("bundle too short");
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | in[pos++];
    return v;
}
// Text without a closing zero ends in an exception from at(), not in a read past the data. The
// zero is skipped but not returned.
inline std::string GetText(const std::vector<std::uint8_t>& in, std::size_t& pos) {
    std::string s;
    while (in.at(pos) != 0) s.push_back(static_cast<char>(in[pos++]));
    ++pos;
    return s;
}

// A kind above 1 is compressed as LZ4, though BuildBundle writes the number itself to the block's
// flags, and ParseBundle reads such numbers as LZ4 too.
inline PeerBytes Compress(const PeerBytes& data, int kind) {
    switch (kind) {
        case 0: return data;
        case 1: return LiblzmaStream(data, {3, 0, 2, 1 << 19}, false, 3);
        default: return Lz4HcBlock(data);
    }
}

// The sizes in spec.blocks must not add up to more than the payload, because each block is cut
// from it without a further check.
inline PeerBytes BuildBundle(const BundleSpec& spec) {
    std::vector<std::pair<std::uint32_t, int>> cut = spec.blocks;
    std::size_t covered = 0;
    for (auto& b : cut) covered += b.first;
    // With a payload of 100 bytes and one block of 60, this adds a stored block of 40. An empty
    // list gives a single stored block, and an empty payload adds none.
    if (covered < spec.payload.size()) cut.push_back({static_cast<std::uint32_t>(spec.payload.size() - covered), 0});

    // These 16 leading bytes hold no field that the reader uses; ParseBundle starts behind them.
    PeerBytes info(16, 0xA5);
    info[0] = 0x12;
    PutBE(info, cut.size(), 4);
    std::vector<PeerBytes> stored;
    std::size_t at = 0;
    for (auto& [size, kind] : cut) {
        PeerBytes raw(spec.payload.begin() + static_cast<long>(at), spec.payload.begin() + static_cast<long>(at + size));
        at += size;
        stored.push_back(Compress(raw, kind));
        PutBE(info, size, 4);
        // The stored size is known only after compression, so the info section has to be built
        // after the blocks are, even though it precedes them in the file.
        PutBE(info, stored.back().size(), 4);
        PutBE(info, static_cast<std::uint64_t>(kind), 2);
    }
    PutBE(info, spec.nodes.size(), 4);
    for (const TestNode& n : spec.nodes) {
        PutBE(info, static_cast<std::uint64_t>(n.offset), 8);
        PutBE(info, static_cast<std::uint64_t>(n.size), 8);
        PutBE(info, n.flags, 4);
        PutText(info, n.name);
    }
    PeerBytes storedInfo = Compress(info, spec.infoKind);

    PeerBytes out;
    PutText(out, "UnityFS");
    PutBE(out, spec.formatVersion, 4);
    PutText(out, spec.engineVersion);
    PutText(out, spec.engineRevision);
    // The total size is not known yet, so its place is remembered and filled with zero until the
    // end.
    std::size_t sizePos = out.size();
    PutBE(out, 0, 8);
    PutBE(out, storedInfo.size(), 4);
    PutBE(out, info.size(), 4);
    PutBE(out, spec.extraFlags | static_cast<std::uint32_t>(spec.infoKind), 4);
    // Rounds up to the next multiple of 16: 50 becomes 64, and 48 stays 48. From version 7 on the
    // info section starts there.
    if (spec.formatVersion >= 7) out.resize((out.size() + 15) & ~std::size_t(15), 0);
    out.insert(out.end(), storedInfo.begin(), storedInfo.end());
    if (spec.extraFlags & 0x200) out.resize((out.size() + 15) & ~std::size_t(15), 0);
    for (auto& s : stored) out.insert(out.end(), s.begin(), s.end());
    // Overwrites the eight zeros in place, so out.size() stays the same during the loop and is the
    // final length.
    std::size_t p = sizePos;
    for (int i = 7; i >= 0; --i) out[p++] = static_cast<std::uint8_t>(out.size() >> (8 * i));
    return out;
}

// A serialized file: header (version, endianness, engine version text,
// target platform), then filler up to `size`.
inline PeerBytes SerializedFile(std::uint32_t version, bool bigEndian, std::int32_t platform, std::size_t size,
                                std::uint32_t seed = 1) {
    // The four numbers of the header are big-endian whatever bigEndian says; here the flag affects
    // only the platform field.
    PeerBytes out;
    PutBE(out, 0x1234, 4);
    PutBE(out, size, 4);
    PutBE(out, version, 4);
    PutBE(out, 0x1000, 4);
    out.push_back(bigEndian ? 1 : 0);
    out.insert(out.end(), {0, 0, 0});
    // From version 22 on, 28 more bytes stand before the version text. They run from 0x40 to 0x5B
    // and hold no zero, so a reader that does not skip them takes them for the start of the text.
    if (version >= 22) {
        for (int i = 0; i < 28; ++i) out.push_back(static_cast<std::uint8_t>(0x40 + i));
    }
    PutText(out, "2021.3.0f1");
    for (int i = 0; i < 4; ++i) {
        // Platform 13 becomes 00 00 00 0D in big-endian order and 0D 00 00 00 in little-endian.
        int shift = bigEndian ? 24 - 8 * i : 8 * i;
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(platform) >> shift));
    }
    // The standard fixes this generator's output, so a seed gives the same file everywhere. Using
    // only the values 0 to 6 leaves the filler easy to compress.
    std::mt19937 rng(seed);
    while (out.size() < size) out.push_back(static_cast<std::uint8_t>(rng() % 7));
    // Matters when size is smaller than the header: the file is then cut to the size that the
    // header states.
    out.resize(size);
    return out;
}

// The two info sizes and the blocks are kept as the file states them, so a test can check them
// apart from the decoded info and payload.
struct ParsedBundle {
    std::uint32_t formatVersion = 0;
    std::string engineVersion, engineRevision;
    std::int64_t totalSize = 0;
    std::uint32_t compressedInfo = 0, uncompressedInfo = 0, flags = 0;
    PeerBytes info;
    std::vector<TestBlock> blocks;
    std::vector<TestNode> nodes;
    PeerBytes payload;
};

inline ParsedBundle ParseBundle(const PeerBytes& data) {
    ParsedBundle b;
    // Eight bytes are compared, so the zero that ends the name has to be there too.
    if (data.size() < 8 || std::memcmp(data.data(), "UnityFS", 8) != 0) throw std::runtime_error("not a bundle");
    std::size_t pos = 8;
    b.formatVersion = static_cast<std::uint32_t>(GetBE(data, pos, 4));
    b.engineVersion = GetText(data, pos);
    b.engineRevision = GetText(data, pos);
    b.totalSize = static_cast<std::int64_t>(GetBE(data, pos, 8));
    b.compressedInfo = static_cast<std::uint32_t>(GetBE(data, pos, 4));
    b.uncompressedInfo = static_cast<std::uint32_t>(GetBE(data, pos, 4));
    b.flags = static_cast<std::uint32_t>(GetBE(data, pos, 4));
    if (b.formatVersion >= 7) pos = (pos + 15) & ~std::size_t(15);
    // Must come before decoding, which would otherwise read behind the data.
    if (pos + b.compressedInfo > data.size()) throw std::runtime_error("info past end");
    const std::uint8_t* infoBytes = data.data() + pos;
    switch (b.flags & 0x3F) {
        case 0: b.info.assign(infoBytes, infoBytes + b.uncompressedInfo); break;
        case 1: b.info = LiblzmaDecode(infoBytes, b.compressedInfo, b.uncompressedInfo); break;
        default: b.info = Lz4Decode(infoBytes, b.compressedInfo, b.uncompressedInfo); break;
    }
    // Moves on by the compressed size, since that is the space the section takes in the file. The
    // padding that follows must match BuildBundle's.
    pos += b.compressedInfo;
    if (b.flags & 0x200) pos = (pos + 15) & ~std::size_t(15);
    std::size_t ip = 16;
    std::size_t count = GetBE(b.info, ip, 4);
    for (std::size_t i = 0; i < count; ++i) {
        TestBlock block;
        block.uncompressed = static_cast<std::uint32_t>(GetBE(b.info, ip, 4));
        block.stored = static_cast<std::uint32_t>(GetBE(b.info, ip, 4));
        block.flags = static_cast<std::uint16_t>(GetBE(b.info, ip, 2));
        b.blocks.push_back(block);
    }
    std::size_t nodes = GetBE(b.info, ip, 4);
    for (std::size_t i = 0; i < nodes; ++i) {
        TestNode n;
        n.offset = static_cast<std::int64_t>(GetBE(b.info, ip, 8));
        n.size = static_cast<std::int64_t>(GetBE(b.info, ip, 8));
        n.flags = static_cast<std::uint32_t>(GetBE(b.info, ip, 4));
        n.name = GetText(b.info, ip);
        b.nodes.push_back(n);
    }
    // The blocks lie back to back in the order of the list. Each step moves pos by the stored
    // size, while the payload grows by the uncompressed one.
    for (const TestBlock& block : b.blocks) {
        if (pos + block.stored > data.size()) throw std::runtime_error("block past end");
        const std::uint8_t* s = data.data() + pos;
        PeerBytes raw;
        switch (block.flags & 0x3F) {
            case 0: raw.assign(s, s + block.uncompressed); break;
            case 1: raw = LiblzmaDecode(s, block.stored, block.uncompressed); break;
            default: raw = Lz4Decode(s, block.stored, block.uncompressed); break;
        }
        b.payload.insert(b.payload.end(), raw.begin(), raw.end());
        pos += block.stored;
    }
    return b;
}

// Where a serialized file's target platform lies, and its byte order.
inline std::size_t PlatformOffset(const PeerBytes& payload, std::int64_t start, bool& bigEndian) {
    // Skips two of the 4-byte numbers to reach the version; the steps below pass the fourth number
    // and the flag with its three spare bytes. With the text "2021.3.0f1" the platform lies at 20
    // + 11 = 31 from the start, or at 59 from version 22 on.
    std::size_t pos = static_cast<std::size_t>(start) + 8;
    std::uint32_t version = static_cast<std::uint32_t>(GetBE(payload, pos, 4));
    pos += 4;
    bigEndian = payload.at(pos) != 0;
    pos += 4;
    if (version >= 22) pos += 28;
    while (payload.at(pos) != 0) ++pos;
    return pos + 1;
}

// Puts the four bytes together in the order that the file's own flag names, the reverse of the
// loop in SerializedFile.
inline std::int32_t PlatformOf(const PeerBytes& payload, std::int64_t start) {
    bool big = false;
    std::size_t p = PlatformOffset(payload, start, big);
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t b = payload.at(p + static_cast<std::size_t>(i));
        v |= big ? b << (24 - 8 * i) : b << (8 * i);
    }
    return static_cast<std::int32_t>(v);
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vesk-bundles-XXXXXX").string();
        // mkdtemp replaces the X characters inside the string it is given, so pattern holds the
        // real folder name only after the call.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // The form with an error code is used because an exception must not leave a destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    // Two copies would share one folder, and the first to go would delete it under the other.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline PeerBytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // Stream buffer iterators pass on each byte, including white space that formatted reading
    // would skip.
    return PeerBytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const PeerBytes& data) {
    // Truncating matters when a longer file is replaced, whose end would otherwise remain behind
    // the new data.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

}  // namespace vesk::bundles::testing
