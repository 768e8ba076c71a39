/*
 * Fetches the bytes behind a URL and turns picture or music bytes into engine objects. ReadUrl
 * serves a ZIP entry or a plain file, and its result can be handed to DecodeTexture or
 * DecodeOggVorbis, which look at the content and not at a file name. The decoders keep nothing
 * between calls. Each holds its library's state in a small local guard, so a throw halfway through
 * still releases it.
 */
#include "platform/engine/package_reader.h"

#include <vorbis/vorbisfile.h>

#include <climits>
#include <cstring>

#include "core/errors.h"
#include "core/files.h"
#include "core/zip_archive.h"

#include <png.h>
#include <turbojpeg.h>

namespace vesk::engine {

namespace {
constexpr std::string_view kJar = "jar:file://";
constexpr std::string_view kFile = "file://";
}  // namespace

Bytes ReadUrl(const std::string& url) {
    if (url.starts_with(kJar)) {
        std::string rest = url.substr(kJar.size());
        // The first "!/" splits package from entry: after the prefix, "/data/app.zip!/music/a.ogg"
        // gives "/data/app.zip" and "music/a.ogg", the entry without a leading slash.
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

namespace {

// Pictures larger than this a side are refused before any pixel memory is
// taken: the package's pictures are small, and a damaged header must not ask
// for gigabytes.
constexpr unsigned kMaxPictureSide = 16384;

// A zero side is refused as well as a large one. JPEG sizes arrive as signed numbers; a negative
// one turns into a huge unsigned value here and fails the upper limit.
void CheckSize(unsigned width, unsigned height) {
    if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide)
        throw InvalidDataError("Cannot decode picture: unsupported size " + std::to_string(width) + "x" +
                               std::to_string(height));
}

std::shared_ptr<Texture2D> DecodePng(ByteSpan image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, image.data(), image.size()))
        throw InvalidDataError(std::string("Cannot decode picture: ") + png.message);
    struct Release {
        png_image* png;
        ~Release() { png_image_free(png); }
    } release{&png};
    CheckSize(png.width, png.height);
    // Set before the buffer is sized, because PNG_IMAGE_SIZE reads the format. It also makes
    // libpng convert palette, grey and 16-bit pictures to four bytes a pixel.
    png.format = PNG_FORMAT_RGBA;
    // At the size limit this is 16384 * 16384 * 4 = 2^30 bytes, which still fits a 32-bit count.
    Bytes rgba(PNG_IMAGE_SIZE(png));
    // A row stride of 0 means tightly packed rows from the top, the layout Texture2D keeps. No
    // background colour is needed since the alpha channel is kept.
    if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr))
        throw InvalidDataError(std::string("Cannot decode picture: ") + png.message);
    return std::make_shared<Texture2D>(static_cast<int>(png.width), static_cast<int>(png.height), std::move(rgba));
}

std::shared_ptr<Texture2D> DecodeJpeg(ByteSpan image) {
    tjhandle jpeg = tjInitDecompress();
    if (!jpeg) throw InvalidDataError("Cannot decode picture: no JPEG decoder");
    struct Release {
        tjhandle jpeg;
        ~Release() { tjDestroy(jpeg); }
    } release{jpeg};
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    auto* data = const_cast<unsigned char*>(image.data());
    auto size = static_cast<unsigned long>(image.size());
    if (tjDecompressHeader3(jpeg, data, size, &width, &height, &subsampling, &colourspace) != 0)
        throw InvalidDataError(std::string("Cannot decode picture: ") + tjGetErrorStr2(jpeg));
    CheckSize(static_cast<unsigned>(width), static_cast<unsigned>(height));
    Bytes rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    // A pitch of 0 means packed rows of width * 4 bytes. The stop flag turns warnings, such as
    // data that ends early, into failures instead of a partly filled picture.
    if (tjDecompress2(jpeg, data, size, rgba.data(), width, 0, height, TJPF_RGBA, TJFLAG_STOPONWARNING) != 0)
        throw InvalidDataError(std::string("Cannot decode picture: ") + tjGetErrorStr2(jpeg));
    return std::make_shared<Texture2D>(width, height, std::move(rgba));
}

}  // namespace

std::shared_ptr<Texture2D> DecodeTexture(ByteSpan image) {
    static constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The length is tested first so that short input is never read past its end.
    if (image.size() >= 8 && std::memcmp(image.data(), kPngSignature, 8) == 0) return DecodePng(image);
    if (image.size() >= 3 && image[0] == 0xFF && image[1] == 0xD8 && image[2] == 0xFF) return DecodeJpeg(image);
    throw InvalidDataError("Cannot decode picture: neither PNG nor JPEG");
}

namespace {

// A borrowed view with a read position. The callbacks keep pos between 0 and the data size, so the
// subtraction in ReadMemory cannot wrap.
struct MemoryFile {
    ByteSpan data;
    std::size_t pos = 0;
};

// Follows fread: copies what is left at most and returns whole items. With 10 bytes left, 5 items
// of 4 bytes yield 10 copied bytes and a result of 2. At the end it returns 0.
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

// Follows fseek: 0 on success, -1 for a target outside the data, with the position left as it was.
// The exact end is a valid target, which vorbisfile needs to find the stream's length.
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
    // The close callback is null because the bytes belong to the caller.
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
        // A chained stream may change format between sections. A new channel count would shift
        // every later sample in the interleaved data, so it is refused.
        vorbis_info* now = ov_info(&vf, section);
        if (!now || now->channels != channels) throw InvalidDataError("Ogg Vorbis stream changes its channels: " + name);
        // The library gives one array per channel; the clip wants them interleaved, so stereo
        // becomes L0 R0 L1 R1.
        for (long f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c) samples.push_back(pcm[c][f]);
    }
    return std::make_shared<AudioClip>(name, channels, static_cast<int>(info->rate), std::move(samples));
}

}  // namespace vesk::engine
