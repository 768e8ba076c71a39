#pragma once
// Reads behind the player's asynchronous URL requests: the bytes of a
// "jar:file://<package>!/<entry>" or "file://<path>" URL, and the decoders
// for the pictures (PNG, JPEG) and music (Ogg Vorbis) they return. Each
// failure is an Error whose message the request reports.

#include <memory>
#include <string>

#include "core/bytes.h"
#include "platform/engine/audio.h"
#include "platform/engine/rendering.h"

namespace vesk::engine {

// FileNotFoundError for a missing package, entry or file; NotSupportedError
// for another scheme; InvalidDataError for a package that is no ZIP archive.
Bytes ReadUrl(const std::string& url);

// InvalidDataError when the bytes are not a PNG or JPEG picture that decodes.
std::shared_ptr<Texture2D> DecodeTexture(ByteSpan image);
// InvalidDataError when the bytes are no Ogg Vorbis stream.
std::shared_ptr<AudioClip> DecodeOggVorbis(ByteSpan file, const std::string& name);

}  // namespace vesk::engine
