#pragma once
// Block-compressed fixture images (DDS files) and block helpers shared by
// the texture tests and benchmarks.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/files.h"

namespace vesk::testing {

struct DdsImage {
    int width = 0;
    int height = 0;
    Bytes blocks;  // first mip level only, row-major blocks
};

// Reads the first level of a DDS file with 8- or 16-byte blocks; a DX10
// header is skipped.
inline DdsImage LoadDds(const std::string& path, int blockBytes) {
    const Bytes file = core::ReadFile(path);
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(file.at(at)) | std::uint32_t(file.at(at + 1)) << 8 | std::uint32_t(file.at(at + 2)) << 16 |
               std::uint32_t(file.at(at + 3)) << 24;
    };
    if (file.size() < 128 || u32(0) != 0x20534444) throw std::runtime_error("not a DDS file: " + path);
    DdsImage image;
    image.height = static_cast<int>(u32(12));
    image.width = static_cast<int>(u32(16));
    std::size_t start = 128;
    if (u32(84) == 0x30315844) start += 20;  // "DX10"
    const std::size_t size =
        static_cast<std::size_t>((image.width + 3) / 4) * static_cast<std::size_t>((image.height + 3) / 4) * blockBytes;
    if (file.size() < start + size) throw std::runtime_error("short DDS file: " + path);
    image.blocks.assign(file.begin() + static_cast<std::ptrdiff_t>(start),
                        file.begin() + static_cast<std::ptrdiff_t>(start + size));
    return image;
}

// The small test images committed with their licence (tests/fixtures/textures).
inline std::string FixturePath(const std::string& name) {
    return std::string(VESK_SOURCE_DIR) + "/tests/fixtures/textures/" + name;
}

// The 4x4 block at block column bx, row by of an RGBA8 image `width` pixels
// wide, as channel arrays (entry y * 4 + x).
struct BlockPixels {
    std::uint8_t r[16], g[16], b[16], a[16];
};

inline BlockPixels PixelsOf(const Bytes& rgba, int width, int bx, int by) {
    BlockPixels p{};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const std::size_t at = (static_cast<std::size_t>(by * 4 + y) * width + static_cast<std::size_t>(bx * 4 + x)) * 4;
            p.r[y * 4 + x] = rgba[at];
            p.g[y * 4 + x] = rgba[at + 1];
            p.b[y * 4 + x] = rgba[at + 2];
            p.a[y * 4 + x] = rgba[at + 3];
        }
    }
    return p;
}

}  // namespace vesk::testing
