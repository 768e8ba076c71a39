#include "platform/engine/package_reader.h"

#include <vorbis/vorbisfile.h>

#include <climits>
#include <cstring>

#include "core/errors.h"
#include "core/files.h"
#include "core/zip_archive.h"

#define STBI_MAX_DIMENSIONS 16384
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunused-function"
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb/stb_image.h>
#if defined(__clang__)
#pragma clang diagnostic pop
#else
#pragma GCC diagnostic pop
#endif

namespace vesk::engine {

namespace {
constexpr std::string_view kJar = "jar:file://";
constexpr std::string_view kFile = "file://";
}  // namespace

Bytes ReadUrl(const std::string& url) {
    if (url.starts_with(kJar)) {
        std::string rest = url.substr(kJar.size());
        std::size_t bang = rest.find("!/");
        if (bang == std::string::npos) throw InvalidDataError("Malformed package URL: " + url);
        std::string package = rest.substr(0, bang);
        std::string entry = rest.substr(bang + 2);
        core::ZipArchive archive(package);
        const core::ZipArchive::Entry* found = archive.Find(entry);
        if (!found) throw FileNotFoundError("No entry " + entry + " in " + package);
        return archive.ReadAll(*found);
    }
    if (url.starts_with(kFile)) return core::ReadFile(url.substr(kFile.size()));
    throw NotSupportedError("Unsupported URL: " + url);
}

std::shared_ptr<Texture2D> DecodeTexture(ByteSpan image) {
    if (image.size() > INT_MAX) throw InvalidDataError("Picture too large.");
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(image.data(), static_cast<int>(image.size()), &width, &height, &channels, 4);
    if (!pixels) throw InvalidDataError(std::string("Cannot decode picture: ") + stbi_failure_reason());
    Bytes rgba(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    stbi_image_free(pixels);
    return std::make_shared<Texture2D>(width, height, std::move(rgba));
}

namespace {

struct MemoryFile {
    ByteSpan data;
    std::size_t pos = 0;
};

std::size_t ReadMemory(void* buffer, std::size_t size, std::size_t count, void* source) {
    auto* file = static_cast<MemoryFile*>(source);
    if (size == 0) return 0;
    std::size_t want = size * count;
    std::size_t left = file->data.size() - file->pos;
    std::size_t n = std::min(want, left);
    std::memcpy(buffer, file->data.data() + file->pos, n);
    file->pos += n;
    return n / size;
}

int SeekMemory(void* source, ogg_int64_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(source);
    ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<ogg_int64_t>(file->pos)
                                                                    : static_cast<ogg_int64_t>(file->data.size());
    ogg_int64_t target = base + offset;
    if (target < 0 || target > static_cast<ogg_int64_t>(file->data.size())) return -1;
    file->pos = static_cast<std::size_t>(target);
    return 0;
}

long TellMemory(void* source) { return static_cast<long>(static_cast<MemoryFile*>(source)->pos); }

}  // namespace

std::shared_ptr<AudioClip> DecodeOggVorbis(ByteSpan file, const std::string& name) {
    MemoryFile memory{file, 0};
    ov_callbacks callbacks{ReadMemory, SeekMemory, nullptr, TellMemory};
    OggVorbis_File vf;
    if (ov_open_callbacks(&memory, &vf, nullptr, 0, callbacks) != 0)
        throw InvalidDataError("Not an Ogg Vorbis stream: " + name);
    struct Closer {
        OggVorbis_File* vf;
        ~Closer() { ov_clear(vf); }
    } closer{&vf};
    vorbis_info* info = ov_info(&vf, -1);
    if (!info || info->channels <= 0 || info->rate <= 0) throw InvalidDataError("Ogg Vorbis stream without format: " + name);
    int channels = info->channels;
    std::vector<float> samples;
    for (;;) {
        float** pcm = nullptr;
        int section = 0;
        long frames = ov_read_float(&vf, &pcm, 4096, &section);
        if (frames == OV_HOLE) continue;  // a gap in the data; decoding goes on
        if (frames < 0) throw InvalidDataError("Damaged Ogg Vorbis stream: " + name);
        if (frames == 0) break;
        vorbis_info* now = ov_info(&vf, section);
        if (!now || now->channels != channels) throw InvalidDataError("Ogg Vorbis stream changes its channels: " + name);
        for (long f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c) samples.push_back(pcm[c][f]);
    }
    return std::make_shared<AudioClip>(name, channels, static_cast<int>(info->rate), std::move(samples));
}

}  // namespace vesk::engine
