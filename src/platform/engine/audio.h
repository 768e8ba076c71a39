#pragma once
// Sound as plain objects: decoded clips, sources that play them on the
// player's clock, and the listener.

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/game_object.h"

namespace vesk::engine {

class AudioClip {
public:
    AudioClip(std::string name, int channels, int frequency, std::vector<float> interleaved);
    const std::string& name() const noexcept { return name_; }
    int channels() const noexcept { return channels_; }
    int frequency() const noexcept { return frequency_; }
    // Sample frames (one sample of every channel).
    std::int64_t samples() const noexcept;
    // Seconds.
    double length() const noexcept;
    const std::vector<float>& data() const noexcept { return data_; }

private:
    std::string name_;
    int channels_;
    int frequency_;
    std::vector<float> data_;
};

class AudioSource : public Component {
public:
    bool enabled = true;
    std::shared_ptr<AudioClip> clip;
    float volume = 1;
    bool loop = false;

    void Play();
    void Stop();
    bool isPlaying() const noexcept { return playing_; }
    // Playback position in seconds.
    double time() const noexcept { return time_; }

    // For the player: advances playback by real time.
    void Advance(double seconds);

private:
    bool playing_ = false;
    double time_ = 0;
};

class AudioListener : public Component {
public:
    bool enabled = true;
};

}  // namespace vesk::engine
