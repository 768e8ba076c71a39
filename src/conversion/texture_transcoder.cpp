#include "conversion/texture_transcoder.h"

#include <algorithm>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "conversion/bc7_decoder.h"
#include "conversion/etc2_encoder.h"
#include "conversion/texture_block_cache.h"
#include "core/errors.h"

namespace vesk::conversion {

// Each pair keeps its block size, 8 bytes to 8 or 16 to 16, so offsets and mip layout stay valid
// after conversion. A result of -1 means there is no target for the format.
std::int32_t TextureTranscoder::TargetFormat(std::int32_t format) {
    switch (format) {
        case Dxt1: return Etc2Rgb;
        case Dxt5:
        case Bc7: return Etc2Rgba8;
        default: return -1;
    }
}

std::int32_t TextureTranscoder::BytesPerBlock(std::int32_t format) {
    return format == Dxt1 || format == Etc2Rgb ? 8 : 16;
}

namespace {

void CheckBlock(std::size_t size, std::int32_t offset, std::int32_t bytes) {
    // The sign is tested first because a negative offset would turn into a huge unsigned number in
    // the sum.
    if (offset < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(bytes) > size) {
        throw OutOfRangeError();
    }
}

void CheckChannel(std::span<std::uint8_t> channel) {
    if (channel.size() < 16) throw OutOfRangeError();
}

// Expansion of 5- and 6-bit channels to 8 bits by multiply and floor
// division (not bit replication).
struct Expansion {
    std::uint8_t five[32];
    std::uint8_t six[64];
    Expansion() {
        // The floor matters for exact results: 4 becomes 1020 / 31 = 32, where bit replication
        // would give 33.
        for (int v = 0; v < 32; ++v) five[v] = static_cast<std::uint8_t>(v * 255 / 31);
        for (int v = 0; v < 64; ++v) six[v] = static_cast<std::uint8_t>(v * 255 / 63);
    }
};

// The bytes a block of `format` is read from and written to: DXT1 (and any
// format transcoded as DXT1) spans 8 bytes, DXT5 and BC7 span 16.
std::int32_t BlockSpan(std::int32_t format) {
    return format == TextureTranscoder::Bc7 || format == TextureTranscoder::Dxt5 ? 16 : 8;
}

const Expansion& GetExpansion() {
    // Built on first use; the language guarantees a single initialisation even when several worker
    // threads arrive together, and the tables are only read afterwards.
    static const Expansion expansion;
    return expansion;
}

}  // namespace

void TextureTranscoder::DecodeBc1ColourBlock(const std::uint8_t* block, std::uint8_t* red,
                                             std::uint8_t* green, std::uint8_t* blue,
                                             bool alwaysFourColours, std::size_t stride) {
    const Expansion& x = GetExpansion();
    const std::uint32_t c0 = block[0] | (block[1] << 8);
    const std::uint32_t c1 = block[2] | (block[3] << 8);
    std::int32_t palette[4][3];
    palette[0][0] = x.five[c0 >> 11];
    palette[0][1] = x.six[(c0 >> 5) & 63];
    palette[0][2] = x.five[c0 & 31];
    palette[1][0] = x.five[c1 >> 11];
    palette[1][1] = x.six[(c1 >> 5) & 63];
    palette[1][2] = x.five[c1 & 31];
    const bool four = alwaysFourColours || c0 > c1;
    for (int ch = 0; ch < 3; ++ch) {
        const std::int32_t e0 = palette[0][ch];
        const std::int32_t e1 = palette[1][ch];
        if (four) {
            palette[2][ch] = (2 * e0 + e1) / 3;
            palette[3][ch] = (e0 + 2 * e1) / 3;
        } else {
            palette[2][ch] = (e0 + e1) / 2;
            palette[3][ch] = 0;
        }
    }
    const std::uint32_t codes = block[4] | (block[5] << 8) | (block[6] << 16) | (std::uint32_t(block[7]) << 24);
    for (int p = 0; p < 16; ++p) {
        const std::int32_t* c = palette[(codes >> (2 * p)) & 3];
        red[p * stride] = static_cast<std::uint8_t>(c[0]);
        green[p * stride] = static_cast<std::uint8_t>(c[1]);
        blue[p * stride] = static_cast<std::uint8_t>(c[2]);
    }
}

void TextureTranscoder::DecodeBc4Block(const std::uint8_t* block, std::uint8_t* values, std::size_t stride) {
    const std::int32_t a0 = block[0];
    const std::int32_t a1 = block[1];
    std::int32_t palette[8];
    palette[0] = a0;
    palette[1] = a1;
    if (a0 > a1) {
        for (int c = 2; c < 8; ++c) palette[c] = ((8 - c) * a0 + (c - 1) * a1) / 7;
    } else {
        for (int c = 2; c < 6; ++c) palette[c] = ((6 - c) * a0 + (c - 1) * a1) / 5;
        palette[6] = 0;
        palette[7] = 255;
    }
    std::uint64_t codes = 0;
    for (int i = 7; i >= 2; --i) codes = (codes << 8) | block[i];
    for (int p = 0; p < 16; ++p) values[p * stride] = static_cast<std::uint8_t>(palette[(codes >> (3 * p)) & 7]);
}

void TextureTranscoder::DecodeBc1Colour(ByteSpan data, std::int32_t offset, std::span<std::uint8_t> red,
                                        std::span<std::uint8_t> green, std::span<std::uint8_t> blue,
                                        bool alwaysFourColours) {
    CheckBlock(data.size(), offset, 8);
    CheckChannel(red);
    CheckChannel(green);
    CheckChannel(blue);
    DecodeBc1ColourBlock(data.data() + offset, red.data(), green.data(), blue.data(), alwaysFourColours);
}

void TextureTranscoder::DecodeBc4(ByteSpan data, std::int32_t offset, std::span<std::uint8_t> values) {
    CheckBlock(data.size(), offset, 8);
    CheckChannel(values);
    DecodeBc4Block(data.data() + offset, values.data());
}

// Overwrites the block with its ETC2 form, without bounds checks. Everything is decoded into the
// scratch before the first encode, because the encoders write over the source bytes. The scratch
// carries nothing between blocks but must not be shared by threads.
void TextureTranscoder::TranscodeBlockAt(std::uint8_t* block, std::int32_t format, Scratch& s) {
    switch (format) {
        case Bc7:
            Bc7Decoder::DecodeBlock(block, s.Red.data(), s.Green.data(), s.Blue.data(), s.Alpha.data());
            Etc2Encoder::EncodeAlphaBlock(s.Alpha.data(), block);
            Etc2Encoder::EncodeColourBlock(s.Red.data(), s.Green.data(), s.Blue.data(), block + 8);
            break;
        case Dxt5:
            DecodeBc4Block(block, s.Alpha.data());
            // The colour half follows the 8 alpha bytes, and the ETC2 result uses the same order.
            DecodeBc1ColourBlock(block + 8, s.Red.data(), s.Green.data(), s.Blue.data(), true);
            Etc2Encoder::EncodeAlphaBlock(s.Alpha.data(), block);
            Etc2Encoder::EncodeColourBlock(s.Red.data(), s.Green.data(), s.Blue.data(), block + 8);
            break;
        default:
            DecodeBc1ColourBlock(block, s.Red.data(), s.Green.data(), s.Blue.data(), false);
            Etc2Encoder::EncodeColourBlock(s.Red.data(), s.Green.data(), s.Blue.data(), block);
            break;
    }
}

void TextureTranscoder::TranscodeBlock(std::span<std::uint8_t> data, std::int32_t offset, std::int32_t format,
                                       Scratch& scratch) {
    const std::int32_t bytes = BlockSpan(format);
    CheckBlock(data.size(), offset, bytes);
    TranscodeBlockAt(data.data() + offset, format, scratch);
}

namespace {

// One worker's state for a run of blocks: blocks are decoded into a batch
// and encoded a batch at a time, so that the search fills its vector
// lanes; a block equal to a recently transcoded one is copied from the
// cache instead. Every block is still decoded before any of its bytes is
// overwritten, and each block writes only its own bytes.
class BlockBatch {
public:
    explicit BlockBatch(std::int32_t format) : format_(format), bytes_(BlockSpan(format)), cache_(bytes_) {}

    void Add(std::uint8_t* block) {
        if (const std::uint8_t* done = cache_.Find(block)) {
            std::memcpy(block, done, bytes_);
            return;
        }
        // Slot count_ of the batch: pixel p of a channel at [p * BatchBlocks].
        constexpr std::size_t stride = Etc2Encoder::BatchBlocks;
        std::uint8_t* red = &pixels_.Channel[0][0][count_];
        std::uint8_t* green = &pixels_.Channel[1][0][count_];
        std::uint8_t* blue = &pixels_.Channel[2][0][count_];
        std::uint8_t* alpha = &pixels_.Channel[3][0][count_];
        switch (format_) {
            case TextureTranscoder::Bc7: Bc7Decoder::DecodeBlock(block, red, green, blue, alpha, stride); break;
            case TextureTranscoder::Dxt5:
                TextureTranscoder::DecodeBc4Block(block, alpha, stride);
                TextureTranscoder::DecodeBc1ColourBlock(block + 8, red, green, blue, true, stride);
                break;
            default: TextureTranscoder::DecodeBc1ColourBlock(block, red, green, blue, false, stride); break;
        }
        std::memcpy(sources_[count_], block, bytes_);
        blocks_[count_] = block;
        if (++count_ == Etc2Encoder::BatchBlocks) Flush();
    }

    void Flush() {
        if (count_ == 0) return;
        if (bytes_ == 16) {
            Etc2Encoder::EncodeAlphaBlocks(pixels_, count_, results_[0], 16);
            Etc2Encoder::EncodeColourBlocks(pixels_, count_, results_[0] + 8, 16);
        } else {
            Etc2Encoder::EncodeColourBlocks(pixels_, count_, results_[0], 16);
        }
        for (std::size_t i = 0; i < count_; ++i) {
            std::memcpy(blocks_[i], results_[i], bytes_);
            cache_.Store(sources_[i], results_[i]);
        }
        count_ = 0;
    }

private:
    std::int32_t format_;
    std::size_t bytes_;
    TextureBlockCache cache_;
    std::size_t count_ = 0;
    Etc2Encoder::PixelBatch pixels_{};  // slots past count_ keep older pixels
    std::uint8_t sources_[Etc2Encoder::BatchBlocks][16];
    std::uint8_t results_[Etc2Encoder::BatchBlocks][16];
    std::uint8_t* blocks_[Etc2Encoder::BatchBlocks];
};

}  // namespace

namespace {

// The blocks of the complete mip levels of a texture of `length` bytes:
// the complete levels follow each other without gaps, so together they are
// one run of blocks from the texture's start (block n, level by level, lies
// n block lengths in). Nothing per level is kept.
std::int64_t CompleteBlocks(std::int64_t length, std::int32_t width, std::int32_t height, std::int32_t mipCount,
                            std::int64_t blockBytes) {
    const std::int64_t levels = std::max<std::int64_t>(1, mipCount);
    std::int64_t total = 0;
    std::int64_t pos = 0;
    for (std::int64_t i = 0; i < levels; ++i) {
        // Past 30 halvings every size is down to one pixel.
        const std::int64_t w = i < 31 ? std::max<std::int64_t>(1, width >> i) : 1;
        const std::int64_t h = i < 31 ? std::max<std::int64_t>(1, height >> i) : 1;
        if (w == 1 && h == 1) {
            // Every level from here takes one block: as many as fit.
            total += std::min(levels - i, (length - pos) / blockBytes);
            break;
        }
        const std::int64_t blocks = ((w + 3) / 4) * ((h + 3) / 4);
        if (pos + blocks * blockBytes > length) break;
        total += blocks;
        pos += blocks * blockBytes;
    }
    return total;
}

// The bytes per block by which a texture's levels are laid out: 8 for DXT1
// and ETC2 RGB, 16 for every other format.
std::int64_t LevelBlockBytes(std::int32_t format) {
    return format == TextureTranscoder::Dxt1 || format == TextureTranscoder::Etc2Rgb ? 8 : 16;
}

// Transcodes the `total` blocks that follow each other, blockBytes apart,
// from `first`.
void TranscodeRun(std::uint8_t* first, std::int64_t total, std::int64_t blockBytes, std::int32_t format) {
    if (total <= 0) return;
    auto run = [&](std::int64_t from, std::int64_t to, BlockBatch& batch) {
        for (std::int64_t n = from; n < to; ++n) batch.Add(first + n * blockBytes);
        batch.Flush();
    };

    if (total < TextureTranscoder::ParallelBlocks) {
        BlockBatch batch(format);
        run(0, total, batch);
        return;
    }
    // Ranges of up to 256 blocks keep the per-range cost (a partly filled
    // last batch, the lookup of the worker's state) small; smaller textures
    // still give every thread a few ranges.
    const std::int64_t threads = tbb::this_task_arena::max_concurrency();
    const std::int64_t grain = std::clamp<std::int64_t>(total / (4 * threads), 16, 256);
    tbb::enumerable_thread_specific<BlockBatch> batches(format);
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, total, grain),
                      [&](const tbb::blocked_range<std::int64_t>& range) {
                          run(range.begin(), range.end(), batches.local());
                      });
}

}  // namespace

void TextureTranscoder::Transcode(std::span<std::uint8_t> data, std::int32_t start, std::int32_t length,
                                  std::int32_t width, std::int32_t height, std::int32_t mipCount,
                                  std::int32_t format) {
    if (start < 0 || length < 0 ||
        static_cast<std::uint64_t>(start) + static_cast<std::uint64_t>(length) > data.size()) {
        throw OutOfRangeError();
    }
    const std::int64_t blockBytes = LevelBlockBytes(format);
    TranscodeRun(data.data() + start, CompleteBlocks(length, width, height, mipCount, blockBytes), blockBytes, format);
}

void TextureTranscoder::TranscodeHeld(std::span<std::uint8_t> held, std::int64_t length, std::int32_t width,
                                      std::int32_t height, std::int32_t mipCount, std::int32_t format) {
    if (length < 0 || static_cast<std::uint64_t>(length) < held.size()) throw OutOfRangeError();
    const std::int64_t blockBytes = LevelBlockBytes(format);
    const std::int64_t total = CompleteBlocks(length, width, height, mipCount, blockBytes);
    const auto heldBytes = static_cast<std::int64_t>(held.size());
    // Only blocks that begin inside the held bytes can reach anyone.
    const std::int64_t whole = std::min(total, heldBytes / blockBytes);
    TranscodeRun(held.data(), whole, blockBytes, format);
    const std::int64_t cut = heldBytes - whole * blockBytes;
    if (whole < total && cut > 0) {
        // The block that straddles the end: its bytes and zeros for the
        // rest, of which only its own bytes are kept.
        std::uint8_t block[16] = {};
        std::memcpy(block, held.data() + whole * blockBytes, static_cast<std::size_t>(cut));
        TranscodeRun(block, 1, blockBytes, format);
        std::memcpy(held.data() + whole * blockBytes, block, static_cast<std::size_t>(cut));
    }
}

}  // namespace vesk::conversion
