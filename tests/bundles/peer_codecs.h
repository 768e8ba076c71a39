/*
 * Wraps one-shot calls of both libraries, so that a test hands over a whole buffer and gets a
 * whole buffer back. LiblzmaStream and LiblzmaDecode share the header layout: the first writes it
 * in front of the raw data, the second reads its settings from it. The decoders need the exact
 * output size from the caller and reject any other result. Failures are thrown as
 * std::runtime_error.
 */
#pragma once
// liblz4 and liblzma as the tests' outside codecs: raw LZMA1 streams with the
// 5-byte header and no size field, LZ4 blocks, and decoding of both.

#include <lz4.h>
#include <lz4hc.h>
#include <lzma.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vesk::bundles::testing {

using PeerBytes = std::vector<std::uint8_t>;

// Callers fill this by position, so the order of the fields matters. liblzma accepts lc + lp up to
// 4 and pb up to 4; other values end in a throw from LiblzmaStream.
struct LzmaParams {
    std::uint32_t lc, lp, pb, dictionary;
};

// With the end marker (the classic filter) or without it (the extended
// filter given the size).
inline PeerBytes LiblzmaStream(const PeerBytes& data, const LzmaParams& p, bool endMarker, std::uint32_t preset = 6) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, preset)) throw std::runtime_error("preset");
    options.lc = p.lc;
    options.lp = p.lp;
    options.pb = p.pb;
    options.dict_size = p.dictionary;
    if (!endMarker) {
        // With no flags set the extended filter writes no marker, and it needs the input size up
        // front, split into two 32-bit halves.
        options.ext_flags = 0;
        options.ext_size_low = static_cast<std::uint32_t>(data.size());
        options.ext_size_high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(data.size()) >> 32);
    }
    lzma_filter filters[] = {{endMarker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &options},
                             {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&strm, filters) != LZMA_OK) throw std::runtime_error("lzma_raw_encoder");
    // Data that does not compress grows slightly, so the buffer is larger than the input; a single
    // lzma_code call must fit.
    PeerBytes out(data.size() + data.size() / 2 + 1024);
    strm.next_in = data.data();
    strm.avail_in = data.size();
    strm.next_out = out.data() + 5;
    strm.avail_out = out.size() - 5;
    lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    // total_out does not count the 5 bytes kept free for the header.
    out.resize(5 + strm.total_out);
    // Runs before the check so that the encoder's memory is freed on failure too.
    lzma_end(&strm);
    if (ret != LZMA_STREAM_END) throw std::runtime_error("lzma_code");
    // For lc 3, lp 0, pb 2 this is (2 * 5 + 0) * 9 + 3 = 93, or 0x5D.
    out[0] = static_cast<std::uint8_t>((p.pb * 5 + p.lp) * 9 + p.lc);
    for (int i = 0; i < 4; ++i) out[1 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(p.dictionary >> (8 * i));
    return out;
}

// Decodes a stream of that form to `size` bytes, with or without a marker.
inline PeerBytes LiblzmaDecode(const std::uint8_t* stream, std::size_t length, std::size_t size) {
    if (length < 5) throw std::runtime_error("short lzma stream");
    lzma_filter filter{LZMA_FILTER_LZMA1EXT, nullptr};
    if (lzma_properties_decode(&filter, nullptr, stream, 5) != LZMA_OK) throw std::runtime_error("lzma properties");
    auto* options = static_cast<lzma_options_lzma*>(filter.options);
    // Permits an end marker without requiring one, so both forms of stream decode.
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options->ext_size_low = static_cast<std::uint32_t>(size);
    options->ext_size_high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(size) >> 32);
    lzma_filter filters[] = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_decoder(&strm, filters);
    // lzma_properties_decode allocated the options with malloc, as no allocator was given, so they
    // are released here before any throw.
    free(filter.options);
    if (ret != LZMA_OK) throw std::runtime_error("lzma_raw_decoder");
    PeerBytes out(size);
    strm.next_in = stream + 5;
    strm.avail_in = length - 5;
    strm.next_out = out.data();
    strm.avail_out = out.size();
    ret = lzma_code(&strm, LZMA_FINISH);
    std::size_t produced = strm.total_out;
    lzma_end(&strm);
    // LZMA_OK is accepted because the output can be full before the end is reported; the byte
    // count then decides.
    if ((ret != LZMA_STREAM_END && ret != LZMA_OK) || produced != size) throw std::runtime_error("lzma decode");
    return out;
}

inline PeerBytes Lz4HcBlock(const PeerBytes& data, int level = 9) {
    const char empty = 0;
    // An empty vector may have a null data pointer, so LZ4 is given a real address instead.
    const char* src = data.empty() ? &empty : reinterpret_cast<const char*>(data.data());
    // LZ4_compressBound is the worst case, so lack of room cannot make the compression fail.
    PeerBytes out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
    int n = LZ4_compress_HC(src, reinterpret_cast<char*>(out.data()), static_cast<int>(data.size()),
                            static_cast<int>(out.size()), level);
    if (n <= 0) throw std::runtime_error("LZ4_compress_HC");
    out.resize(static_cast<std::size_t>(n));
    return out;
}

inline PeerBytes Lz4Decode(const std::uint8_t* block, std::size_t length, std::size_t size) {
    PeerBytes out(size);
    char dummy = 0;
    int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block), size ? reinterpret_cast<char*>(out.data()) : &dummy,
                                static_cast<int>(length), static_cast<int>(size));
    // Malformed input gives a negative n and a short block a smaller one, so this single test
    // catches both.
    if (n != static_cast<int>(size)) throw std::runtime_error("LZ4_decompress_safe");
    return out;
}

}  // namespace vesk::bundles::testing
