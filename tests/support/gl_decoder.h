#pragma once
// Test oracle: decodes compressed texture data through Mesa's GL ES 3
// driver, exactly as a GPU samples it (nearest texel fetch, no filtering, no
// sRGB), and reads the pixels back as RGBA8.
//
//   vesk::testing::GlDecoder gl;   // throws GlUnavailable without a driver
//   Bytes rgba = gl.Decode(GlDecoder::kEtc2Rgba8, width, height, blocks);
//
// The result holds width * height * 4 bytes, row by row from the top row of
// the texture (the row of the first blocks), RGBA per pixel.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/bytes.h"

namespace vesk::testing {

// No EGL surfaceless platform, no GL ES 3 context, or a format the driver
// does not offer. Tests let it fail them: an oracle that cannot run is not a
// pass.
class GlUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GlDecoder {
public:
    // GL compressed internal formats.
    static constexpr std::uint32_t kBc7 = 0x8E8C;        // GL_COMPRESSED_RGBA_BPTC_UNORM
    static constexpr std::uint32_t kEtc2Rgb = 0x9274;    // GL_COMPRESSED_RGB8_ETC2
    static constexpr std::uint32_t kEtc2Rgba8 = 0x9278;  // GL_COMPRESSED_RGBA8_ETC2_EAC
    static constexpr std::uint32_t kDxt1 = 0x83F0;       // GL_COMPRESSED_RGB_S3TC_DXT1_EXT
    static constexpr std::uint32_t kDxt5 = 0x83F3;       // GL_COMPRESSED_RGBA_S3TC_DXT5_EXT

    GlDecoder();
    ~GlDecoder();
    GlDecoder(const GlDecoder&) = delete;
    GlDecoder& operator=(const GlDecoder&) = delete;

    // Whether the driver decodes the format (S3TC depends on the driver).
    bool Supports(std::uint32_t format) const;
    // Bytes per 4x4 block of a format above (8 or 16).
    static std::size_t BlockBytes(std::uint32_t format);
    // The GL format of an engine texture format number (10 DXT1, 12 DXT5,
    // 25 BC7, 45 ETC2 RGB, 47 ETC2 RGBA8); 0 for any other.
    static std::uint32_t FormatOf(std::int32_t engineFormat);
    // Decodes a width x height texture whose blocks are `data` (row-major
    // blocks, ceil(w/4) * ceil(h/4) of them). Throws GlUnavailable for an
    // unsupported format and std::invalid_argument for a size mismatch.
    Bytes Decode(std::uint32_t format, int width, int height, ByteSpan data);
    // The renderer string, for messages.
    std::string Renderer() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Peak signal-to-noise ratio in dB of two RGBA8 images of the same size,
// over RGB or over RGBA; infinity for identical images.
double Psnr(ByteSpan a, ByteSpan b, bool withAlpha);

}  // namespace vesk::testing
