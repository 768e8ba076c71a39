#pragma once
// The MP3 decoder of the platform: libmpg123 reading from one of our
// streams, with float output added to its default flags so that gapless
// trimming stays on.

#include <memory>

#include "bundles/mp3_audio.h"

struct mpg123_handle_struct;

namespace vesk::bundles {

class Mpg123Decoder : public Mp3Decoder {
public:
    // Opens the decoder over `file` and reads the stream's format; decoder
    // failures are InvalidDataError with libmpg123's text.
    explicit Mpg123Decoder(core::Stream& file);
    ~Mpg123Decoder() override;
    Mpg123Decoder(const Mpg123Decoder&) = delete;
    Mpg123Decoder& operator=(const Mpg123Decoder&) = delete;

    int Channels() const override { return channels_; }
    long Rate() const override { return rate_; }
    int Read(float* buffer, int index, int count) override;

    struct Source;

private:
    [[noreturn]] void Fail() const;
    void Release() noexcept;

    std::unique_ptr<Source> source_;
    mpg123_handle_struct* handle_ = nullptr;
    bool opened_ = false;
    int channels_ = 0;
    long rate_ = 0;
};

}  // namespace vesk::bundles
