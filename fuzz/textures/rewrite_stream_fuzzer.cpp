// TextureRewriteStream over a random source with random regions and random
// read sizes, read on demand or read ahead by a random amount. Every read goes into a buffer of exactly the asked size and
// every rewrite touches every byte it is given, so AddressSanitizer catches
// any access outside them; the bytes served are checked against a direct
// model of the stream, and only the documented error (a region of negative
// size) may escape.
//
// Input: byte 0 = region count (low 3 bits), then per region 3 bytes of
// offset, 2 bytes of signed size and 1 byte of rewrite key; then 2 bytes
// that seed the read lengths; the rest is the source.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "conversion/texture_rewrite_stream.h"
#include "core/errors.h"
#include "core/memory_stream.h"

namespace {

using vesk::Bytes;
using vesk::conversion::TextureRewriteStream;

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint32_t Take(int bytes) {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | (at < size ? data[at++] : 0);
        return v;
    }
};

void Check(bool ok) {
    if (!ok) std::abort();
}

// A rewrite gets the region's bytes that the source holds: all of them, or
// those up to the source's end, never none.
void Rewrite(std::span<std::uint8_t> bytes, std::int32_t size, std::uint8_t key) {
    Check(!bytes.empty() && bytes.size() <= static_cast<std::size_t>(size));
    for (auto& b : bytes) b = static_cast<std::uint8_t>((b ^ key) + 1);
}

struct Expected {
    Bytes bytes;
    bool fails = false;  // a region of negative size is reached
};

// What the stream must serve: regions in offset order (stable), one that
// starts before the end of the previous one skipped, a region cut at the
// source's end, the source's end ending the stream unless a region begins
// exactly where the stream stands.
Expected Model(const Bytes& source, std::vector<TextureRewriteStream::Region> regions, const std::vector<std::uint8_t>& keys) {
    std::vector<std::size_t> order(regions.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return regions[a].Offset < regions[b].Offset; });
    Expected e;
    const std::int64_t length = static_cast<std::int64_t>(source.size());
    std::int64_t pos = 0;
    auto copy = [&](std::int64_t from, std::int64_t to) {
        e.bytes.insert(e.bytes.end(), source.begin() + from, source.begin() + to);
    };
    for (std::size_t i : order) {
        const auto& r = regions[i];
        if (r.Offset < pos) continue;
        if (r.Offset > pos) {
            if (pos >= length) return e;
            if (r.Offset > length) {
                copy(pos, length);
                return e;
            }
            copy(pos, r.Offset);
            pos = r.Offset;
        }
        if (r.Size < 0) {
            e.fails = true;
            return e;
        }
        // Cut at the source's end.
        const std::int64_t have = std::min<std::int64_t>(r.Size, length - pos);
        Bytes region(source.begin() + pos, source.begin() + pos + have);
        if (have > 0) Rewrite(region, r.Size, keys[i]);
        e.bytes.insert(e.bytes.end(), region.begin(), region.end());
        pos += have;
    }
    if (pos < length) copy(pos, length);
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    const int count = static_cast<int>(in.Take(1) & 7);
    std::vector<TextureRewriteStream::Region> regions;
    std::vector<std::uint8_t> keys;
    for (int i = 0; i < count; ++i) {
        const std::int64_t offset = static_cast<std::int64_t>(in.Take(3) & 0x3FFF);
        const std::int32_t regionSize = static_cast<std::int16_t>(in.Take(2));
        const std::uint8_t key = static_cast<std::uint8_t>(in.Take(1));
        keys.push_back(key);
        regions.push_back({offset, regionSize, [regionSize, key](std::span<std::uint8_t> b) { Rewrite(b, regionSize, key); }});
    }
    std::uint32_t lengths = in.Take(2) | 1;
    const Bytes source(data + std::min(in.at, size), data + size);
    const Expected expected = Model(source, regions, keys);

    const std::size_t readAhead = lengths & 2 ? 0 : std::size_t{1} << ((lengths >> 2) % 16);
    TextureRewriteStream stream(std::make_unique<vesk::core::MemoryStream>(source), regions, readAhead);
    Check(stream.Length() == static_cast<std::int64_t>(source.size()));
    Bytes served;
    bool failed = false;
    for (;;) {
        // Read lengths from 0 to 299, small ones most often.
        lengths = lengths * 1103515245u + 12345u;
        const std::size_t ask = ((lengths >> 16) % 300) >> ((lengths >> 8) % 4);
        std::vector<std::uint8_t> buffer(ask);
        std::size_t n = 0;
        try {
            n = stream.Read(buffer.data(), ask);
        } catch (const vesk::OutOfRangeError&) {
            failed = true;
            break;
        }
        Check(n <= ask);
        if (ask == 0) continue;
        if (n == 0) break;
        served.insert(served.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        Check(stream.Position() == static_cast<std::int64_t>(served.size()));
    }
    Check(failed == expected.fails);
    Check(served == expected.bytes);
    return 0;
}
