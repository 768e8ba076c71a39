#pragma once
// An operation that finishes over later frames: a scene load or a read of
// a package file. Its state changes only on the main thread, between
// frames' steps, so a script sees it change at one moment of a frame.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vesk::engine {

class Texture2D;
class AudioClip;

class AsyncOperation {
public:
    virtual ~AsyncOperation() = default;
    bool IsDone() const noexcept { return done_; }
    float Progress() const noexcept { return done_ ? 1.0f : progress_; }

    // For the player: marks the operation done.
    void Finish() { done_ = true; }
    void SetProgress(float progress) { progress_ = progress; }

private:
    bool done_ = false;
    float progress_ = 0;
};

// A read by URL. Once done, either Error() holds a text or Result() the value.
template <class T>
class AsyncRead : public AsyncOperation {
public:
    explicit AsyncRead(std::string url) : url_(std::move(url)) {}
    const std::string& Url() const noexcept { return url_; }
    bool Failed() const noexcept { return IsDone() && error_.has_value(); }
    const std::optional<std::string>& Error() const noexcept { return error_; }
    const T& Result() const noexcept { return result_; }

    // For the player.
    void Complete(T result) {
        result_ = std::move(result);
        Finish();
    }
    void Fail(std::string error) {
        error_ = std::move(error);
        Finish();
    }

private:
    std::string url_;
    std::optional<std::string> error_;
    T result_{};
};

using TextRead = AsyncRead<std::string>;
using TextureRead = AsyncRead<std::shared_ptr<Texture2D>>;
using AudioClipRead = AsyncRead<std::shared_ptr<AudioClip>>;

}  // namespace vesk::engine
