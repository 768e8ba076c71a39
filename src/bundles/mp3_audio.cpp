/*
 * Opens a decoder over the file, rejects any format but mono or stereo at a positive rate, then
 * gathers fixed-size reads into one vector until a read returns 0 or less; the short overload only
 * plugs in libmpg123.
 */
#include "bundles/mp3_audio.h"

#include "bundles/mpg123_decoder.h"
#include "core/errors.h"
#include "core/file_stream.h"

namespace vesk::bundles {

std::vector<float> Mp3Audio::Decode(const std::string& path, int& channels, int& rate) {
    return Decode(path, channels, rate,
                  [](core::Stream& file) -> std::unique_ptr<Mp3Decoder> { return std::make_unique<Mpg123Decoder>(file); });
}

std::vector<float> Mp3Audio::Decode(const std::string& path, int& channels, int& rate, const DecoderFactory& open) {
    // Declared in this order so that the decoder is released before the file.
    core::FileStream file(path, core::FileMode::Read);
    std::unique_ptr<Mp3Decoder> decoder = open(file);
    channels = decoder->Channels();
    const long reportedRate = decoder->Rate();
    rate = static_cast<int>(reportedRate);
    if (reportedRate <= 0 || (channels != 1 && channels != 2)) throw InvalidDataError("Unsupported MP3 format: " + path);

    std::vector<float> buffer(BufferSamples);
    std::vector<float> samples;
    for (;;) {
        const int n = decoder->Read(buffer.data(), 0, BufferSamples);
        if (n <= 0) break;
        // Tested before the insert and in 64 bits, so the vector never grows past MaxSamples;
        // reaching exactly that count is still accepted.
        if (static_cast<std::int64_t>(samples.size()) + n > MaxSamples)
            throw InvalidDataError("MP3 exceeds decoded audio limit: " + path);
        samples.insert(samples.end(), buffer.begin(), buffer.begin() + n);
    }
    // A stereo stream must end on a whole pair: 7 samples over 2 channels fail here.
    if (samples.empty() || samples.size() % static_cast<std::size_t>(channels) != 0)
        throw InvalidDataError("Invalid MP3 samples: " + path);
    return samples;
}

}  // namespace vesk::bundles
