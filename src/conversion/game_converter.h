#pragma once
// One conversion run: the copy of the PC game's data folder becomes the
// expansion file. Scenes and shared-asset files move one slot up behind the
// player's own loader scene, managers-side asset files get names that do not
// collide with the player's, every file reference follows, every serialized
// file is retargeted to the Android player's engine version and platform,
// desktop block-compressed textures become ETC2, desktop OpenGL shaders
// become OpenGL ES 3, objects whose layout differs are reshaped, and the
// game's global managers are merged into the player's own. The last entry
// of the archive is the conversion marker.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "conversion/serialized_file.h"
#include "conversion/type_tree_library.h"
#include "conversion/type_tree_value.h"
#include "core/bytes.h"
#include "core/stream.h"
#include "core/zip_archive.h"

namespace vesk::conversion {

class GameConverter {
public:
    static constexpr const char* PlayerVersion = "2020.3.48f1";
    static constexpr std::int32_t AndroidPlatform = 13;
    static constexpr const char* MarkerEntry = "assets/vesk-game.txt";
    static constexpr const char* DataPrefix = "assets/bin/Data/";
    static constexpr std::int32_t FormatVersion = 4;
    // Class ids of the engine's object types that the conversion treats by
    // class.
    static constexpr std::int32_t TextureClass = 28;
    static constexpr std::int32_t ShaderClass = 48;
    static constexpr std::int32_t AudioMixerClass = 240;
    static constexpr std::int32_t AudioMixerControllerClass = 241;
    static constexpr std::int32_t TimeManagerClass = 5;
    static constexpr std::int32_t AudioManagerClass = 11;
    static constexpr std::int32_t InputManagerClass = 13;
    static constexpr std::int32_t Physics2DSettingsClass = 19;
    static constexpr std::int32_t QualitySettingsClass = 47;
    static constexpr std::int32_t PhysicsManagerClass = 55;
    static constexpr std::int32_t TagManagerClass = 78;
    static constexpr std::int32_t NavMeshProjectSettingsClass = 126;

    // Scene renames, exact file names.
    static const std::map<std::string, std::string>& Scenes();
    // Same-length file-name prefix renames, tried in this order.
    static const std::vector<std::pair<std::string, std::string>>& Renames();
    // Classes reshaped from the desktop layout to the player's.
    static constexpr std::array<std::int32_t, 3> ChangedClasses = {ShaderClass, AudioMixerClass,
                                                                   AudioMixerControllerClass};
    // Manager classes whose game object replaces the player's wholesale.
    static constexpr std::array<std::int32_t, 8> MergedManagers = {
        TimeManagerClass,     AudioManagerClass,   InputManagerClass, Physics2DSettingsClass,
        QualitySettingsClass, PhysicsManagerClass, TagManagerClass,   NavMeshProjectSettingsClass};

    // A texture whose pixels lie in a resource file.
    struct StreamedTexture {
        std::int64_t Offset = 0;
        std::int32_t Size = 0;
        std::int32_t Width = 0;
        std::int32_t Height = 0;
        std::int32_t MipCount = 0;
        std::int32_t Format = 0;  // the source format (10, 12 or 25)
    };

    using Report = std::function<void(const std::string&)>;
    // Game file id -> player file id.
    using FileMap = std::map<std::int64_t, std::int64_t>;
    using MergeFunction = std::function<void(Value& mine, Value& theirs)>;
    // Streamed textures per target resource-file name.
    using TextureRecords = std::map<std::string, std::vector<StreamedTexture>>;

    GameConverter(const TypeTreeLibrary& layouts, Report report);

    // Whether Build overlaps its steps (the default): data files are
    // converted, several at once, while one is written, and resource files
    // are read and transcoded ahead of the writer. Off, every step runs in turn; the
    // archive is the same byte for byte.
    void SetOverlap(bool on) { overlap = on; }

    // Writes the whole expansion file to outputObb; throws on failure. With
    // no "level0" nothing is written; after a later failure the file is
    // closed with a central directory but without the marker. A link at
    // outputObb is refused, never written through.
    void Build(const std::string& apk, const std::string& gameData, const std::string& outputObb,
               const std::string& buildGuid);

    // Whether a marker read from an expansion file belongs to the current
    // conversion format.
    static bool MarkerIsCurrent(const std::optional<std::string>& marker);
    // The marker text for a game folder.
    static std::string Fingerprint(const std::string& gameData);
    // The name under which a game file is packed; none when it is not.
    static std::optional<std::string> TargetName(const std::string& name);
    // Same-length renaming of file-name prefixes inside bytes; the very
    // input comes back when nothing matched.
    static SharedBytes Rename(const SharedBytes& data);
    // The same on bytes that the caller owns: matching reads only bytes at
    // or after the current position, which no earlier replacement touched,
    // so renaming where the bytes lie gives what a copy would. Returns
    // whether anything matched.
    static bool RenameInPlace(std::span<std::uint8_t> data);
    static std::string Rename(const std::string& text);
    // One entry of a ZIP archive, whole.
    static Bytes ReadAll(const core::ZipArchive& archive, const core::ZipArchive::Entry& entry);

    // Converts one data file; the very input comes back when it is not a
    // format-22 serialized file. The converter lets go of its reference to
    // the input once parsed, so a caller that hands its only reference over
    // does not hold the file twice.
    SharedBytes ConvertFile(SharedBytes data);
    // Retargets one texture object in place.
    void ConvertTexture(SerializedFile::ObjectEntry& entry);
    // Advances the processed byte count and reports the percentage.
    void Progress(std::int64_t bytes);
    // A resource file opened through the texture rewrite stream.
    std::unique_ptr<core::Stream> TranscodingStream(const std::string& path,
                                                    const std::vector<StreamedTexture>& textures);

    // The player's managers file with the game's merged in.
    Bytes MergeManagers(ByteSpan shellData, ByteSpan gameData);
    // The game's object in the player's layout, file ids remapped.
    Value GameValue(const SerializedFile& game, std::int64_t pathId, std::int32_t classId, const FileMap& fileMap);
    // Merges the game's first object of a class into the player's first.
    void Merge(SerializedFile& shell, const SerializedFile& game, std::int32_t classId, const FileMap& fileMap,
               const MergeFunction& function);
    // Appends to mine's list field the items of theirs' whose key is new.
    static void AppendMissing(Value& mine, const Value& theirs, const std::string& field,
                              const std::function<std::string(const Value&)>& key);
    // "<file id>:<path id>" of an object reference.
    static std::string PPtrKey(const Value& value);
    // Every field value of a structure followed by ",".
    static std::string HashKey(const Value& value);
    // Rewrites the file ids of all object references inside a value.
    static void RemapFiles(Value& value, const FileMap& fileMap);

    // Textures recorded per target resource-file name (for tests).
    const TextureRecords& StreamedTextures() const { return streamedTextures; }
    std::int64_t BytesDone() const { return bytesDone; }
    std::int64_t BytesTotal() const { return bytesTotal; }

private:
    // The same, recording streamed textures in `streamed`: conversions of
    // several files may then run at once.
    SharedBytes ConvertFile(SharedBytes data, TextureRecords& streamed);
    void ConvertTexture(SerializedFile::ObjectEntry& entry, TextureRecords& streamed);

    const TypeTreeLibrary& layouts;
    Report report;
    TextureRecords streamedTextures;
    std::int64_t bytesDone = 0;
    std::int64_t bytesTotal = 0;
    bool overlap = true;
};

}  // namespace vesk::conversion
