#include "bundles/mpg123_decoder.h"

#include <mpg123.h>

#include <cstdio>
#include <exception>
#include <string>

#include "core/errors.h"

namespace vesk::bundles {

// The stream and the first error a read of it raised inside a callback,
// which the decoder reports in place of libmpg123's own text.
struct Mpg123Decoder::Source {
    core::Stream& stream;
    std::exception_ptr error;
};

namespace {

mpg123_ssize_t ReadCallback(void* handle, void* buffer, size_t count) {
    auto* source = static_cast<Mpg123Decoder::Source*>(handle);
    try {
        return static_cast<mpg123_ssize_t>(source->stream.Read(static_cast<std::uint8_t*>(buffer), count));
    } catch (...) {
        if (!source->error) source->error = std::current_exception();
        return -1;
    }
}

off_t SeekCallback(void* handle, off_t offset, int whence) {
    auto* source = static_cast<Mpg123Decoder::Source*>(handle);
    core::Stream* stream = &source->stream;
    try {
        std::int64_t base = 0;
        if (whence == SEEK_CUR) base = stream->Position();
        if (whence == SEEK_END) base = stream->Length();
        stream->SetPosition(base + offset);
        return static_cast<off_t>(stream->Position());
    } catch (...) {
        // libmpg123 goes on without seeking (a stream that cannot seek is
        // decoded front to back), so a refused seek is not the error.
        return -1;
    }
}

}  // namespace

Mpg123Decoder::Mpg123Decoder(core::Stream& file) : source_(std::make_unique<Source>(Source{file, nullptr})) {
    // A no-op since libmpg123 1.27, needed before it.
    static const int initialised = mpg123_init();
    (void)initialised;
    int error = MPG123_OK;
    handle_ = mpg123_new(nullptr, &error);
    if (!handle_) throw InvalidDataError(mpg123_plain_strerror(error));
    try {
        if (mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0.0) != MPG123_OK) Fail();
        if (mpg123_replace_reader_handle(handle_, &ReadCallback, &SeekCallback, nullptr) != MPG123_OK) Fail();
        if (mpg123_open_handle(handle_, source_.get()) != MPG123_OK) Fail();
        opened_ = true;
        int encoding = 0;
        if (mpg123_getformat(handle_, &rate_, &channels_, &encoding) != MPG123_OK) Fail();
    } catch (...) {
        Release();
        throw;
    }
}

void Mpg123Decoder::Release() noexcept {
    if (opened_) mpg123_close(handle_);
    opened_ = false;
    mpg123_delete(handle_);
    handle_ = nullptr;
}

Mpg123Decoder::~Mpg123Decoder() { Release(); }

void Mpg123Decoder::Fail() const {
    if (source_->error) std::rethrow_exception(source_->error);
    throw InvalidDataError(mpg123_strerror(handle_));
}

int Mpg123Decoder::Read(float* buffer, int index, int count) {
    for (;;) {
        size_t done = 0;
        int result = mpg123_read(handle_, reinterpret_cast<unsigned char*>(buffer + index),
                                 static_cast<size_t>(count) * sizeof(float), &done);
        const int samples = static_cast<int>(done / sizeof(float));
        if (result == MPG123_OK || result == MPG123_DONE) return samples;
        // The format was read up front; its announcement carries no samples.
        if (result == MPG123_NEW_FORMAT) {
            if (samples > 0) return samples;
            continue;
        }
        Fail();
    }
}

}  // namespace vesk::bundles
