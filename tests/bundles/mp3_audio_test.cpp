/*
 * Tests MP3 decoding with real audio and with scripted decoders. For real audio, a generated WAV
 * is encoded by the lame program, and the decoded floats are compared with those of the mpg123
 * program; another such file is cut short by a stream that throws. The scripted decoders go in
 * through the factory argument of Mp3Audio::Decode, so format checks, sample checks and the size
 * limit are reached without encoding anything. The real-audio tests need lame, and the comparison
 * also mpg123, on the path. Each test works in its own TempDir.
 */
#include "bundles/mp3_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bundle_test_support.h"
#include "bundles/mpg123_decoder.h"
#include "core/errors.h"
#include "core/memory_stream.h"

namespace vesk::bundles {
namespace {

using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// A 16-bit PCM WAV of a two-tone signal, each channel its own pitch.
Bytes ToneWav(int channels, int rate, double seconds) {
    // Truncates the product just as the comparison test does for its expected size, so the two
    // agree: 44100 * 1.3 gives 57330 frames.
    const int frames = static_cast<int>(rate * seconds);
    Bytes wav;
    // RIFF numbers are little-endian, so the bytes are shifted out lowest first whatever the
    // host's order: 16 becomes 10 00 00 00 in hex.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) wav.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        wav.push_back(static_cast<std::uint8_t>(v));
        wav.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    // Two bytes per sample: 57330 stereo frames make 229320 bytes.
    const std::uint32_t dataSize = static_cast<std::uint32_t>(frames * channels * 2);
    wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts what follows it: 4 bytes of WAVE, 24 of the fmt chunk and 8 of the data
    // chunk's header make 36, then the samples.
    u32(36 + dataSize);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // The fmt chunk's body is 16 bytes long, and the format tag 1 after it means PCM.
    u32(16);
    u16(1);
    u16(static_cast<std::uint16_t>(channels));
    u32(static_cast<std::uint32_t>(rate));
    // Bytes per second, then bytes per frame: 176400 and 4 for 44100 Hz stereo.
    u32(static_cast<std::uint32_t>(rate * channels * 2));
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    u32(dataSize);
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            double t = static_cast<double>(i) / rate;
            // The amplitudes add up to 0.6 at most, so the scaled value stays inside 16 bits. The
            // first tone is 440 Hz on channel 0 and 660 Hz on channel 1, so swapped channels would
            // not compare equal.
            double v = 0.4 * std::sin(2 * M_PI * (440.0 + 220.0 * c) * t) + 0.2 * std::sin(2 * M_PI * 1234.5 * t);
            // The step through int16_t matters: converting a negative double straight to an
            // unsigned type is undefined, while int16_t to uint16_t keeps the bit pattern.
            u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 32767)));
        }
    }
    return wav;
}

std::vector<float> ReferenceSamples(const std::string& mp3, const std::string& raw) {
    // The command-line decoder's float output, gapless as by default.
    std::string command = "mpg123 -q -e f32 -O " + raw + " " + mp3;
    if (std::system(command.c_str()) != 0) throw std::runtime_error(command);
    Bytes bytes = ReadAll(raw);
    std::vector<float> samples(bytes.size() / 4);
    // The length comes from the vector, not the file, so a file size that is no multiple of 4
    // cannot write past the end.
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

TEST(Mp3Audio, SamplesEqualTheReferenceDecoderForLameFiles) {
    struct Case {
        const char* name;
        int channels;
        int rate;
        const char* lameOptions;
    } cases[] = {
        {"mono cbr", 1, 44100, "-m m -b 64"},
        {"stereo cbr", 2, 44100, "-m s -b 128"},
        {"mono vbr", 1, 22050, "-m m -V 4"},
        {"stereo vbr", 2, 48000, "-m j -V 2"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = dir.File("tone.wav"), mp3 = dir.File("tone.mp3");
        WriteAll(wav, ToneWav(c.channels, c.rate, 1.3));
        const std::string lame = std::string("lame --quiet ") + c.lameOptions + " " + wav + " " + mp3;
        // The steps below read the encoded file, so a failed encoder ends the test here.
        ASSERT_EQ(std::system(lame.c_str()), 0) << lame;
        const std::vector<float> expected = ReferenceSamples(mp3, dir.File("tone.raw"));

        int channels = 0, rate = 0;
        const std::vector<float> samples = Mp3Audio::Decode(mp3, channels, rate);
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(samples.size() % static_cast<std::size_t>(channels), 0u);
        // Gapless trimming leaves exactly the encoded frames.
        EXPECT_EQ(samples.size(), static_cast<std::size_t>(c.rate * 1.3) * static_cast<std::size_t>(c.channels));
        // An assertion that stops the test, because both comparisons below read as many samples
        // from expected as samples holds.
        ASSERT_EQ(samples.size(), expected.size());
#ifdef VESK_REFERENCE_DECODER_IS_FOREIGN
        // The reference decoder runs another CPU's synthesis code, which
        // rounds differently in the last bits: each sample within a few
        // units of float rounding at full scale.
        std::size_t off = 0;
        // Adds one for each sample out of tolerance, which gives a single failure with a count
        // instead of one per sample.
        for (std::size_t i = 0; i < samples.size(); ++i) off += std::fabs(samples[i] - expected[i]) > 4e-6f;
        EXPECT_EQ(off, 0u);
#else
        // Compares bits, not values, so even 0.0 against -0.0 would fail.
        EXPECT_EQ(std::memcmp(samples.data(), expected.data(), samples.size() * 4), 0);
#endif
    }
}

TEST(Mp3Audio, FilesThatCannotBeDecoded) {
    TempDir dir;
    int channels = -1, rate = -1;
    EXPECT_THROW(Mp3Audio::Decode(dir.File("missing.mp3"), channels, rate), FileNotFoundError);
    // An MPEG audio frame starts with a run of set bits, which a file of nothing but 'x' (0x78)
    // does not contain.
    WriteAll(dir.File("text.mp3"), Bytes(5000, 'x'));
    EXPECT_THROW(Mp3Audio::Decode(dir.File("text.mp3"), channels, rate), Error);
}

// Serves a file's first bytes, then fails as a broken disk would.
class FailingStream : public core::Stream {
public:
    // good must not exceed the data's size, since Read limits its copies by good_ alone.
    FailingStream(Bytes data, std::size_t good) : data_(std::move(data)), good_(good) {}
    bool CanRead() const override { return true; }
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
        // The good bytes are all delivered before the error: with good at 10000, reads of 4096
        // return 4096, 4096 and 1808, and the next one throws. The stream does not report a normal
        // end.
        if (pos_ >= good_) throw IoError("disk gone");
        std::size_t n = std::min(count, good_ - pos_);
        std::memcpy(buffer, data_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    Bytes data_;
    std::size_t good_;
    std::size_t pos_ = 0;
};

TEST(Mp3Audio, ReadErrorsOfTheFileReachTheCallerAsRaised) {
    TempDir dir;
    WriteAll(dir.File("tone.wav"), ToneWav(2, 44100, 2.0));
    const std::string lame = "lame --quiet -b 128 " + dir.File("tone.wav") + " " + dir.File("tone.mp3");
    ASSERT_EQ(std::system(lame.c_str()), 0);
    // Two seconds at 128 kbit/s are about 32000 bytes, so the error comes in the middle of the
    // audio.
    FailingStream stream(ReadAll(dir.File("tone.mp3")), 10000);
    try {
        Mpg123Decoder decoder(stream);
        std::vector<float> buffer(Mp3Audio::BufferSamples);
        while (decoder.Read(buffer.data(), 0, Mp3Audio::BufferSamples) > 0) {
        }
        // Reached when Read returns 0 or less instead of throwing, that is, when the error was
        // taken for the end of the file.
        ADD_FAILURE() << "no error";
    } catch (const IoError& e) {
        EXPECT_EQ(e.Message(), "disk gone");
    }
}

// A decoder that reports a given format and delivers given read counts.
class ScriptedDecoder : public Mp3Decoder {
public:
    ScriptedDecoder(int channels, long rate, std::deque<int> reads) : channels_(channels), rate_(rate), reads_(reads) {}
    int Channels() const override { return channels_; }
    long Rate() const override { return rate_; }
    int Read(float* buffer, int index, int count) override {
        // An exhausted script reads as the end of the audio. A 0 within the script returns the
        // same, but leaves later entries unread.
        if (reads_.empty()) return 0;
        int n = reads_.front();
        reads_.pop_front();
        EXPECT_LE(n, count);
        for (int i = 0; i < n; ++i) buffer[index + i] = static_cast<float>(next_++ % 1000);
        return n;
    }

private:
    int channels_;
    long rate_;
    std::deque<int> reads_;
    int next_ = 0;
};

// Returns the refusal's message, or "(no error)", so that a table can hold both outcomes as text.
// Other exception types pass through and fail the test; count is written only on success.
std::string Scripted(const std::string& path, int channels, long rate, std::deque<int> reads, int& gotChannels,
                     int& gotRate, std::size_t* count = nullptr) {
    try {
        // The factory ignores the stream, so the file's content has no effect, and the decoder
        // gets its own copy of the script.
        std::vector<float> samples = Mp3Audio::Decode(path, gotChannels, gotRate, [&](core::Stream&) {
            return std::make_unique<ScriptedDecoder>(channels, rate, reads);
        });
        if (count) *count = samples.size();
        return "(no error)";
    } catch (const InvalidDataError& e) {
        return e.Message();
    }
}

TEST(Mp3Audio, FormatAndSampleChecks) {
    TempDir dir;
    const std::string path = dir.File("any.mp3");
    // The file must exist for Decode to get as far as the factory; one byte is enough.
    WriteAll(path, Bytes{0});
    // The first four cases have a bad channel count or rate. Then come no samples at all, and 8192
    // + 8191 = 16383 samples, which two channels cannot share evenly.
    struct Case {
        int channels;
        long rate;
        std::deque<int> reads;
        std::string message;
    } cases[] = {
        {3, 44100, {8192}, "Unsupported MP3 format: " + path},
        {2, 0, {8192}, "Unsupported MP3 format: " + path},
        {0, 44100, {8192}, "Unsupported MP3 format: " + path},
        {1, -5, {8192}, "Unsupported MP3 format: " + path},
        {1, 44100, {}, "Invalid MP3 samples: " + path},
        {2, 44100, {8192, 8191}, "Invalid MP3 samples: " + path},
        {2, 44100, {8192, 100, 6}, "(no error)"},
        {1, 8000, {8192, 17, 0, 8192}, "(no error)"},
    };
    for (const Case& c : cases) {
        int channels = -1, rate = -1;
        std::size_t count = 0;
        EXPECT_EQ(Scripted(path, c.channels, c.rate, c.reads, channels, rate, &count), c.message);
        // The reported format is kept also when it is refused.
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(rate, c.rate);
        if (c.message == "(no error)") {
            std::size_t expected = 0;
            for (int n : c.reads) {
                // Decoding stops at the first empty read, so {8192, 17, 0, 8192} yields 8209
                // samples and the last entry does not count.
                if (n <= 0) break;
                expected += static_cast<std::size_t>(n);
            }
            EXPECT_EQ(count, expected);
        }
    }
}

TEST(Mp3Audio, DecodedAudioIsLimitedTo64MillionSamples) {
    TempDir dir;
    const std::string path = dir.File("long.mp3");
    WriteAll(path, Bytes{0});
    // 64000000 / 8192 gives 7812 full reads, and the remainder is a last one of 4096, which lands
    // exactly on the limit. The limit counts samples of both channels together.
    std::deque<int> exact(64000000 / 8192, 8192);
    exact.push_back(64000000 % 8192);
    int channels = 0, rate = 0;
    std::size_t count = 0;
    EXPECT_EQ(Scripted(path, 2, 44100, exact, channels, rate, &count), "(no error)");
    EXPECT_EQ(count, 64000000u);
    // One more stereo frame. Adding 2 rather than 1 keeps the total even, so the limit is what
    // refuses it and not the check for whole frames.
    exact.push_back(2);
    EXPECT_EQ(Scripted(path, 2, 44100, exact, channels, rate), "MP3 exceeds decoded audio limit: " + path);
}

}  // namespace
}  // namespace vesk::bundles
