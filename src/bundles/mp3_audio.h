#pragma once
// Decodes an MP3 file into interleaved 32-bit float samples, with its channel
// count and sample rate, bounded to 64,000,000 samples.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/stream.h"

namespace vesk::bundles {

// What the entry needs of an MP3 decoder opened over a byte stream.
class Mp3Decoder {
public:
    virtual ~Mp3Decoder() = default;
    virtual int Channels() const = 0;
    virtual long Rate() const = 0;
    // Writes up to count samples, interleaved by channel, from buffer[index];
    // returns how many, 0 or less at the end of the stream.
    virtual int Read(float* buffer, int index, int count) = 0;
};

class Mp3Audio {
public:
    static constexpr int BufferSamples = 8192;
    static constexpr std::int64_t MaxSamples = 64000000;

    using DecoderFactory = std::function<std::unique_ptr<Mp3Decoder>(core::Stream& file)>;

    // Decodes with libmpg123. channels and rate are set as soon as the
    // decoder reports them, so they hold those values also on failure.
    static std::vector<float> Decode(const std::string& path, int& channels, int& rate);
    // The same over another decoder.
    static std::vector<float> Decode(const std::string& path, int& channels, int& rate, const DecoderFactory& open);
};

}  // namespace vesk::bundles
