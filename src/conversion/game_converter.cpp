/*
 * Turns a folder of game data into one output archive, with its files renamed, its objects
 * rewritten for the new type layouts and its textures transcoded. Build drives the work: it picks
 * the files that have a target name, converts the data files, then copies the resource files, and
 * adds the merged settings and a marker last. Converting a data file also records which stretches
 * of the resource files hold texture pixels, and the resource pass rewrites those stretches, so
 * the data files have to come first. With overlap on, conversions run on a thread pool while the
 * calling thread alone writes the archive.
 */
#include "conversion/game_converter.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <system_error>

#include "conversion/shader_gles.h"
#include "conversion/stored_zip_writer.h"
#include "conversion/texture_rewrite_stream.h"
#include "conversion/texture_transcoder.h"
#include "conversion/type_tree_serializer.h"
#include "core/errors.h"
#include "core/file_stream.h"
#include "core/files.h"

#include <tbb/task_group.h>

namespace vesk::conversion {

namespace fs = std::filesystem;

namespace {

// The same name serves twice: the entry is read from the package and the merged result is written
// to the output under it.
constexpr const char* kManagersEntry = "assets/bin/Data/globalgamemanagers";
constexpr std::size_t kOutputBuffer = 1 << 20;
// Bytes of a resource file read (and transcoded) ahead of the writer.
constexpr std::size_t kTextureReadAhead = 16 << 20;

// The length test comes first because text.size() - n would wrap for a text shorter than the
// suffix.
bool EndsWith(const std::string& text, const char* suffix) {
    std::size_t n = std::char_traits<char>::length(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// compare cuts the count to the text's length, so a text shorter than the prefix is simply
// unequal.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Decides which pass of Build takes a file: resource files are streamed to the archive, the others
// are loaded whole and go through ConvertFile.
bool IsResource(const std::string& name) { return EndsWith(name, ".resS") || EndsWith(name, ".resource"); }

std::int32_t Int32Field(const Value& value) { return static_cast<std::int32_t>(value.AsInt()); }

// The length of a file, 0 when there is none.
std::int64_t LengthOrZero(const fs::path& path) {
    // With the error_code overloads a missing or unreadable file ends up as 0 instead of an
    // exception.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return 0;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

}  // namespace

// Scene files move up one number, in step with the sharedassets pairs of Renames. They are looked
// up by whole name, so "level10" is not taken for "level1".
const std::map<std::string, std::string>& GameConverter::Scenes() {
    static const std::map<std::string, std::string> scenes = {
        {"level0", "level1"}, {"level1", "level2"}, {"level2", "level3"}};
    return scenes;
}

// Both strings of a pair must have the same length, since the replacement is written over the
// prefix in place, and each prefix must begin with a letter in kFirstLetters or the scan will not
// find it. The closing dot keeps "sharedassets1." from matching "sharedassets10.assets".
const std::vector<std::pair<std::string, std::string>>& GameConverter::Renames() {
    static const std::vector<std::pair<std::string, std::string>> renames = {
        {"sharedassets0.", "sharedassets1."},
        {"sharedassets1.", "sharedassets2."},
        {"sharedassets2.", "sharedassets3."},
        {"globalgamemanagers.", "vesk_game_managers."},
    };
    return renames;
}

GameConverter::GameConverter(const TypeTreeLibrary& layouts, Report report)
    : layouts(layouts), report(std::move(report)) {}

// A name without a target is left out of the copy in Build. "sharedassets0.assets.resS" gives
// "sharedassets1.assets.resS"; plain "globalgamemanagers" lacks the dot of its prefix and gives
// nothing, as Build merges that file separately.
std::optional<std::string> GameConverter::TargetName(const std::string& name) {
    auto scene = Scenes().find(name);
    if (scene != Scenes().end()) return scene->second;
    for (const auto& [prefix, replacement] : Renames())
        if (StartsWith(name, prefix)) return replacement + name.substr(prefix.size());
    if (StartsWith(name, "resources.assets") || StartsWith(name, "resources.resource")) return name;
    return std::nullopt;
}

namespace {

// The first letters of the rename prefixes (of Renames).
constexpr char kFirstLetters[] = {'s', 'g'};

// The index in Renames of the first pair whose prefix stands at `pos`, or -1.
int RenameAt(ByteSpan data, std::size_t pos) {
    const auto& renames = GameConverter::Renames();
    // The position must not lie past the end of the data, or the subtraction below wraps. The size
    // test then keeps memcmp from reading beyond the end when a prefix is cut off there.
    for (std::size_t i = 0; i < renames.size(); ++i) {
        const std::string& prefix = renames[i].first;
        if (prefix.size() <= data.size() - pos && std::memcmp(data.data() + pos, prefix.data(), prefix.size()) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

// Finds the places where a rename prefix stands, front to back. Each first
// letter is looked for with memchr, whose scan resumes only once the search
// has passed the place it found last; most bytes are thus never looked at
// one by one.
class RenameScan {
public:
    RenameScan(ByteSpan data, std::size_t from) : data_(data) {
        for (std::size_t i = 0; i < std::size(kFirstLetters); ++i) next_[i] = Find(i, from);
    }
    // The first position at or after `from` where a prefix stands (with its
    // index in Renames), or the size of the data.
    std::size_t Next(std::size_t from, int& match) {
        for (;;) {
            std::size_t pos = data_.size();
            for (std::size_t i = 0; i < std::size(kFirstLetters); ++i) {
                // Only a letter whose last place has been passed is searched again. With an 's' at
                // 10 and a 'g' at 50, a failed match at 10 moves on to 11 and looks for 's' alone;
                // the 'g' at 50 still holds.
                if (next_[i] < from) next_[i] = Find(i, from);
                pos = std::min(pos, next_[i]);
            }
            // The size of the data stands for "not found", so this is reached once no first letter
            // is left. The match index means nothing in that case.
            if (pos == data_.size()) return pos;
            match = RenameAt(data_, pos);
            if (match >= 0) return pos;
            from = pos + 1;
        }
    }

private:
    std::size_t Find(std::size_t letter, std::size_t from) const {
        if (from >= data_.size()) return data_.size();
        const void* at = std::memchr(data_.data() + from, kFirstLetters[letter], data_.size() - from);
        return at ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - data_.data()) : data_.size();
    }

    ByteSpan data_;
    std::size_t next_[std::size(kFirstLetters)];
};

// Goes through the data once, which matters because the pairs form a chain: a second look at the
// same bytes would carry "sharedassets0." on from "sharedassets1." to "sharedassets2.". As lengths
// do not change, offsets and length fields around the names stay right.
bool RenameFrom(std::span<std::uint8_t> data, std::size_t pos) {
    bool changed = false;
    RenameScan scan(data, pos);
    int match = -1;
    while ((pos = scan.Next(pos, match)) < data.size()) {
        // The replacement has the prefix's length and is never searched
        // again: the scan goes on after it.
        const std::string& replacement = GameConverter::Renames()[static_cast<std::size_t>(match)].second;
        std::memcpy(data.data() + pos, replacement.data(), replacement.size());
        pos += replacement.size();
        changed = true;
    }
    return changed;
}

}  // namespace

bool GameConverter::RenameInPlace(std::span<std::uint8_t> data) { return RenameFrom(data, 0); }

// Null comes back as null, and data without a match as the same shared buffer, so the result may
// be the caller's own bytes.
SharedBytes GameConverter::Rename(const SharedBytes& data) {
    if (!data) return data;
    int match = -1;
    const std::size_t pos = RenameScan(*data, 0).Next(0, match);
    if (pos == data->size()) return data;
    // Copied only once something matches.
    Bytes copy(*data);
    // Starts at the first match, as the scan above has shown that nothing before it matches.
    RenameFrom(copy, pos);
    return Share(std::move(copy));
}

std::string GameConverter::Rename(const std::string& text) {
    std::string out = text;
    RenameInPlace(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
    return out;
}

// Compares the version only, not the file lengths that follow it in the marker. The bar ends the
// number, so that version 1 does not accept a marker beginning with "12|".
bool GameConverter::MarkerIsCurrent(const std::optional<std::string>& marker) {
    if (!marker) return false;
    return StartsWith(*marker, std::to_string(FormatVersion) + "|");
}

// Identifies the source by the lengths of two files, not by their contents; a file that is absent
// counts as 0.
std::string GameConverter::Fingerprint(const std::string& gameData) {
    fs::path root(gameData);
    return std::to_string(FormatVersion) + "|" + std::to_string(LengthOrZero(root / "Managed" / "Assembly-CSharp.dll")) +
           "|" + std::to_string(LengthOrZero(root / "sharedassets0.assets"));
}

Bytes GameConverter::ReadAll(const core::ZipArchive& archive, const core::ZipArchive::Entry& entry) {
    return archive.ReadAll(entry);
}

void GameConverter::Progress(std::int64_t bytes) {
    bytesDone += bytes;
    // Multiplied before dividing, since the integer quotient alone would stay 0 until the end. An
    // empty total reports 0 instead of dividing by zero.
    std::int64_t percent = bytesTotal < 1 ? 0 : bytesDone * 100 / bytesTotal;
    report("Converting game data " + std::to_string(percent) + "%");
}

// Records go straight into the converter's own map. Build uses the other overload, so that
// conversions running at the same time do not share one.
SharedBytes GameConverter::ConvertFile(SharedBytes data) { return ConvertFile(std::move(data), streamedTextures); }

SharedBytes GameConverter::ConvertFile(SharedBytes data, TextureRecords& streamed) {
    if (!SerializedFile::Looks(*data)) return data;
    SerializedFile file(*data);
    // Gives up this reference before the output is built, to keep the peak memory down. The input
    // may be freed here, so it must not be read through this pointer afterwards.
    data.reset();

    for (std::int64_t pathId : file.Order) {
        const std::int32_t classId = file.ClassId(pathId);
        SerializedFile::ObjectEntry& entry = file.Objects.at(pathId);
        if (classId == TextureClass) {
            ConvertTexture(entry, streamed);
        } else if (std::find(ChangedClasses.begin(), ChangedClasses.end(), classId) != ChangedClasses.end()) {
            // The object is read in the old layout and written in the new one. The shader step
            // works on the value while it still has the old shape, so it has to stay before
            // Reshape.
            const TypeNode& old = layouts.Old(classId);
            const TypeNode& updated = layouts.New(classId);
            Value value = TypeTreeSerializer::Read(old, entry.Data);
            if (classId == ShaderClass) ShaderGles::Convert(value);
            entry.Data = TypeTreeSerializer::Write(updated, TypeTreeSerializer::Reshape(value, &old, updated));
        }
    }
    for (SerializedFile::External& external : file.Externals) external.Path = Rename(external.Path);
    // Runs over the raw bytes of all objects, including those that were not rewritten above, and
    // after the rewriting so that it sees their final data.
    for (std::int64_t pathId : file.Order) RenameInPlace(file.Objects.at(pathId).Data);
    return Share(file.Build(PlayerVersion, AndroidPlatform));
}

void GameConverter::ConvertTexture(SerializedFile::ObjectEntry& entry) { ConvertTexture(entry, streamedTextures); }

void GameConverter::ConvertTexture(SerializedFile::ObjectEntry& entry, TextureRecords& streamed) {
    const TypeNode& tree = layouts.New(TextureClass);
    Value texture = TypeTreeSerializer::Read(tree, entry.Data);
    const std::int32_t source = Int32Field(texture["m_TextureFormat"]);
    const std::int32_t target = TextureTranscoder::TargetFormat(source);
    // A negative target leaves the texture alone: the object is unchanged and no record is made,
    // so its streamed pixels are copied as they are.
    if (target < 0) return;

    const std::int32_t width = Int32Field(texture["m_Width"]);
    const std::int32_t height = Int32Field(texture["m_Height"]);
    const std::int32_t mipCount = Int32Field(texture["m_MipCount"]);
    const Value& streamData = texture["m_StreamData"];
    const Value* path = streamData.AsMap().Find("path");
    // A path that is missing or not text counts as empty, and the pixels are then taken from the
    // object itself.
    const std::string streamPath = path && path->IsText() ? path->AsText() : std::string();

    if (streamPath.empty()) {
        Bytes& pixels = texture["image data"].AsBytes();
        // The size is handed on as a 32-bit integer, so a larger one is refused instead of being
        // cut.
        if (pixels.size() > static_cast<std::size_t>(INT32_MAX)) throw OutOfRangeError();
        TextureTranscoder::Transcode(pixels, 0, static_cast<std::int32_t>(pixels.size()), width, height, mipCount,
                                     source);
    } else {
        std::size_t slash = streamPath.find_last_of('/');
        // The key has to equal the target name under which Build looks up the resource file: the
        // folder is dropped and the name renamed, so "a/b/sharedassets0.assets.resS" is filed
        // under "sharedassets1.assets.resS".
        std::string key = Rename(slash == std::string::npos ? streamPath : streamPath.substr(slash + 1));
        StreamedTexture record;
        record.Offset = streamData["offset"].AsInt();
        record.Size = Int32Field(streamData["size"]);
        record.Width = width;
        record.Height = height;
        record.MipCount = mipCount;
        record.Format = source;
        streamed[key].push_back(record);
    }
    // Set for streamed textures too, although their pixels are only converted when the resource
    // file is written. Their offset and size stay as read, so the rewritten pixels must keep their
    // place in the file.
    texture["m_TextureFormat"] = Value(std::int64_t{target});
    entry.Data = TypeTreeSerializer::Write(tree, texture);
}

std::unique_ptr<core::Stream> GameConverter::TranscodingStream(const std::string& path,
                                                               const std::vector<StreamedTexture>& textures) {
    auto source = std::make_unique<core::FileStream>(path, core::FileMode::Read);
    std::vector<TextureRewriteStream::Region> regions;
    regions.reserve(textures.size());
    // Each region's function takes its own copy of the record, so it does not depend on this
    // vector when the stream calls it later.
    for (const StreamedTexture& t : textures) {
        TextureRewriteStream::Region region;
        region.Offset = t.Offset;
        region.Size = t.Size;
        // A region cut at the file's end is transcoded as if zeros filled
        // it to its declared size; only the bytes the file holds go out.
        region.Rewrite = [t](std::span<std::uint8_t> bytes) {
            TextureTranscoder::TranscodeHeld(bytes, t.Size, t.Width, t.Height, t.MipCount, t.Format);
        };
        regions.push_back(std::move(region));
    }
    // Read ahead, so that the textures of the next stretch are transcoded on
    // the thread pool while this one is checksummed and written.
    return std::make_unique<TextureRewriteStream>(std::move(source), std::move(regions),
                                                  overlap ? kTextureReadAhead : 0);
}

void GameConverter::Build(const std::string& apk, const std::string& gameData, const std::string& outputObb,
                          const std::string& buildGuid) {
    struct GameFile {
        std::string name;
        std::string target;
        std::string path;
        std::int64_t length;
    };
    std::vector<GameFile> files;
    bool hasLevel0 = false;
    try {
        // The listing order is unspecified, and the entries in the archive follow it within each
        // pass.
        for (const fs::directory_entry& e : fs::directory_iterator(gameData)) {
            if (!e.is_regular_file()) continue;
            std::string name = e.path().filename().string();
            std::optional<std::string> target = TargetName(name);
            if (!target) continue;
            auto length = static_cast<std::int64_t>(e.file_size());
            files.push_back({name, *target, e.path().string(), length});
            bytesTotal += length;
            hasLevel0 = hasLevel0 || name == "level0";
        }
    } catch (const fs::filesystem_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory)
            throw FileNotFoundError("Could not find a part of the path '" + gameData + "'.");
        throw IoError("Could not list " + gameData + ": " + e.code().message());
    }
    if (!hasLevel0) throw FileNotFoundError("The copied folder is missing Ovrasand's scenes (level0).");

    // Opened only after the folder has been listed and level0 found, so those failures leave an
    // existing output file untouched.
    core::FileStream output(outputObb, core::FileMode::Overwrite, kOutputBuffer);
    StoredZipWriter zip(output);
    auto progress = [this](std::int64_t bytes) { Progress(bytes); };
    // Data files are read and converted on the thread pool, several at
    // once, ahead of the one being written; each records its streamed
    // textures apart, and they join the converter's in file order. The
    // files in flight (and the one being written) stay within twice the
    // largest file's length, or one file: a conversion holds a file about
    // twice over at its height.
    struct Converted {
        const GameFile* file = nullptr;
        SharedBytes bytes;
        std::int64_t length = 0;
        TextureRecords textures;
        // Must be waited for before it is destroyed; wait also rethrows what the conversion threw.
        // The group cannot be moved, which is why these objects are held by pointer.
        tbb::task_group task;
    };
    // Declared outside the try block, along with the function the tasks call, so that both still
    // exist when the handler waits for running tasks.
    std::deque<std::unique_ptr<Converted>> ahead;
    // Changed by the writing thread alone, in startAhead and after each file is written, so it
    // needs no lock.
    std::int64_t heldBytes = 0;
    auto convert = [this](Converted& c) {
        SharedBytes data = Share(core::ReadFile(c.file->path));
        c.length = static_cast<std::int64_t>(data->size());
        c.bytes = ConvertFile(std::move(data), c.textures);
    };
    try {
        zip.Add(std::string("assets/") + buildGuid, ByteSpan());

        std::vector<const GameFile*> resources, dataFiles;
        std::int64_t largest = 0;
        for (const GameFile& file : files) {
            (IsResource(file.name) ? resources : dataFiles).push_back(&file);
            if (!IsResource(file.name)) largest = std::max(largest, file.length);
        }
        std::size_t started = 0;
        auto startAhead = [&] {
            // With a largest file of 100 and lengths 100, 60 and 50, the first two start (160 of
            // 200) and the third waits, as 210 is too much. When nothing is held a file starts
            // regardless, so the queue has a front whenever data files remain.
            while (started < dataFiles.size() &&
                   (heldBytes == 0 || heldBytes + dataFiles[started]->length <= 2 * largest)) {
                auto c = std::make_unique<Converted>();
                c->file = dataFiles[started++];
                heldBytes += c->file->length;
                Converted& ref = *c;
                ref.task.run([&convert, &ref] { convert(ref); });
                ahead.push_back(std::move(c));
            }
        };
        for (const GameFile* file : dataFiles) {
            report("Converting " + file->name);
            auto converted = std::make_unique<Converted>();
            if (overlap) {
                // Fills the queue on the first round, when nothing has been started yet. Files are
                // queued in the order of dataFiles, so the front one is the file of this round.
                startAhead();
                converted = std::move(ahead.front());
                ahead.pop_front();
                converted->task.wait();
                // Starts more work to run while this file is being written; its length still
                // counts as held.
                startAhead();
            } else {
                converted->file = file;
                convert(*converted);
            }
            for (auto& [name, textures] : converted->textures) {
                std::vector<StreamedTexture>& all = streamedTextures[name];
                all.insert(all.end(), textures.begin(), textures.end());
            }
            zip.Add(DataPrefix + file->target, *converted->bytes);
            // The bytes are released before the held count drops, so that the next startAhead does
            // not count on memory still in use.
            converted->bytes.reset();
            if (overlap) heldBytes -= file->length;
            Progress(converted->length);
        }

        for (const GameFile* file : resources) {
            report("Converting " + file->name);
            const std::string entry = DataPrefix + file->target;
            // The records are complete only now, since several data files may point into one
            // resource file. A file without records is copied unchanged.
            auto streamed = streamedTextures.find(file->target);
            if (streamed != streamedTextures.end()) {
                std::unique_ptr<core::Stream> stream = TranscodingStream(file->path, streamed->second);
                zip.AddStream(entry, *stream, file->length, progress);
            } else {
                zip.AddFile(entry, file->path, progress);
            }
        }

        report("Merging game settings");
        Bytes shell;
        {
            core::ZipArchive package(apk);
            shell = ReadAll(package, package.Get(kManagersEntry));
        }
        Bytes game = core::ReadFile((fs::path(gameData) / "globalgamemanagers").string());
        zip.Add(kManagersEntry, MergeManagers(shell, game));

        // Written last, so an archive that contains the marker has had all its other entries
        // added.
        std::string marker = Fingerprint(gameData);
        zip.Add(MarkerEntry, ByteSpan(reinterpret_cast<const std::uint8_t*>(marker.data()), marker.size()));
    } catch (...) {
        // The first failure is the one to report; the archive is closed as
        // far as it goes, without the marker.
        for (auto& c : ahead) {
            // Each wait may throw that task's own failure; it is dropped so that the remaining
            // tasks are still waited for and the first exception is the one rethrown.
            try {
                c->task.wait();
            } catch (...) {
            }
        }
        try {
            zip.Dispose();
            output.Close();
        } catch (...) {
        }
        throw;
    }
    // Outside the try block, so a failure to finish the archive reaches the caller. The zip is
    // finished first because it writes through the output stream.
    zip.Dispose();
    output.Close();
}

}  // namespace vesk::conversion
