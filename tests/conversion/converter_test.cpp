/*
 * Tests the game converter in pieces and then in whole runs on an altered copy of the sample game.
 * The plain tests cover file names, renaming inside bytes, the marker, and single files or
 * textures, without building an archive. The ConverterRun tests each get a fresh copy of the game
 * folder, change it, and call BuildError, which runs Build and turns a thrown Error into text.
 * They then read the archive at `obb_` or the texts in `reports_`. A run that fails after it has
 * begun writing must leave a closed archive without the marker, while a folder without level0 must
 * fail before the output is touched.
 */
#include "conversion/game_converter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "conversion/serialized_file.h"
#include "conversion/texture_transcoder.h"
#include "conversion/type_tree_serializer.h"
#include "converter_support.h"
#include "core/errors.h"
#include "support/address_space.h"
#include "conversion/stored_zip_writer.h"
#include "core/file_stream.h"
#include "core/files.h"
#include "sample_textures.h"

namespace vesk::conversion {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::Trees;

TEST(GameConverter, TargetNames) {
    // A null target means the file isn't packed under its own name. Numbers 0 to 2 move up by one,
    // so 3 and above are refused, and level10 shows that a matching beginning such as "level1" is
    // not enough. Resources.assets shows that case matters.
    const std::pair<const char*, const char*> cases[] = {
        {"level0", "level1"},
        {"level2", "level3"},
        {"level3", nullptr},
        {"level10", nullptr},
        {"sharedassets0.assets", "sharedassets1.assets"},
        {"sharedassets0.assets.resS", "sharedassets1.assets.resS"},
        {"sharedassets2.assets", "sharedassets3.assets"},
        {"sharedassets3.assets", nullptr},
        {"sharedassets10.assets", nullptr},
        {"globalgamemanagers", nullptr},
        {"globalgamemanagers.assets", "vesk_game_managers.assets"},
        {"globalgamemanagers.assets.resS", "vesk_game_managers.assets.resS"},
        {"resources.assets", "resources.assets"},
        {"resources.assets.resS", "resources.assets.resS"},
        {"resources.resource", "resources.resource"},
        {"Resources.assets", nullptr},
        {"app.info", nullptr},
        {"data.unity3d", nullptr},
    };
    for (const auto& [name, target] : cases) {
        SCOPED_TRACE(name);
        auto got = GameConverter::TargetName(name);
        if (target) {
            // ASSERT, since the next line dereferences the optional.
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, target);
        } else {
            EXPECT_FALSE(got);
        }
    }
}

TEST(GameConverter, RenameIsOneStepSameLengthAndCopiesOnlyOnAMatch) {
    using namespace std::string_literals;
    // The second case holds two prefixes back to back, and each moves by one number: the new
    // "sharedassets1." is not raised again to 2. Names without the closing dot stay as they are.
    // In "sssharedassets0." the search has to recover from two false starts on the letter s.
    const std::pair<std::string, std::string> cases[] = {
        {"sharedassets1.assets", "sharedassets2.assets"},
        {"sharedassets0.sharedassets1.", "sharedassets1.sharedassets2."},
        // Spelled as std::string literals: a plain literal would end at the zero byte.
        {"xsharedassets2.assets.resS\0globalgamemanagers.assets"s,
         "xsharedassets3.assets.resS\0vesk_game_managers.assets"s},
        {"globalgamemanagers", "globalgamemanagers"},
        {"xxsharedassets0", "xxsharedassets0"},
        {"sssharedassets0.", "sssharedassets1."},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(GameConverter::Rename(in), out);
        // The byte form goes through another overload than the string above and must give the same
        // text.
        SharedBytes bytes = Share(Bytes(in.begin(), in.end()));
        SharedBytes renamed = GameConverter::Rename(bytes);
        EXPECT_EQ(std::string(renamed->begin(), renamed->end()), out);
        EXPECT_EQ(renamed == bytes, in == out);  // the very input when nothing matched
    }
}

// The plain form of renaming: every position tried in turn, the first
// matching prefix replaced and the search going on after it.
Bytes RenamedOneByOne(Bytes data) {
    // The loop header has no step, because the position moves either by a whole prefix or by one
    // byte.
    for (std::size_t pos = 0; pos < data.size();) {
        bool replaced = false;
        for (const auto& [prefix, replacement] : GameConverter::Renames()) {
            // The length check comes first so that std::equal does not read past the end. The
            // subtraction can't wrap around, as pos is below the size here.
            if (prefix.size() <= data.size() - pos && std::equal(prefix.begin(), prefix.end(), data.begin() + pos)) {
                std::copy(replacement.begin(), replacement.end(), data.begin() + static_cast<std::ptrdiff_t>(pos));
                // Skipping the text just written keeps it from matching again; otherwise
                // "sharedassets0." would turn into 1, then 2, then 3.
                pos += replacement.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) ++pos;
    }
    return data;
}

TEST(GameConverter, RenameInPlaceGivesWhatTryingEveryPositionGives) {
    // Random bytes strewn with whole prefixes, prefixes cut short, runs of
    // first letters and prefixes that overlap or stand back to back.
    const std::string pieces[] = {"sharedassets0.", "sharedassets1.", "sharedassets2.", "globalgamemanagers.",
                                  "sharedassets0", "globalgamemanager", "sssss", "ggg", "sharedassets0.sharedassets1.",
                                  "ssharedassets2.", "gglobalgamemanagers."};
    // A fixed seed and plain remainders, with no library distribution, give the same data on every
    // platform, so a failing round can be repeated.
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        Bytes data;
        // Sizes run from 0 to 3999, which includes empty input. A piece added at the end may carry
        // the data a little past the chosen size.
        const std::size_t size = rng() % 4000;
        while (data.size() < size) {
            // About one step in four adds a piece; the others add one byte, and about an eighth of
            // those are s, g or a dot, to give the search plenty of false starts.
            if (rng() % 4 == 0) {
                const std::string& piece = pieces[rng() % std::size(pieces)];
                data.insert(data.end(), piece.begin(), piece.end());
            } else {
                data.push_back(static_cast<std::uint8_t>(rng() % 8 == 0 ? "sg."[rng() % 3] : rng()));
            }
        }
        SCOPED_TRACE(round);
        const Bytes expected = RenamedOneByOne(data);
        Bytes inPlace = data;
        // The return value tells whether something was replaced. Since no replacement equals the
        // prefix it stands for, that is the same as the data having changed.
        EXPECT_EQ(GameConverter::RenameInPlace(inPlace), expected != data);
        EXPECT_EQ(inPlace, expected);
        // The shared form must agree with the in-place form on the same data.
        SharedBytes shared = Share(data);
        EXPECT_EQ(*GameConverter::Rename(shared), expected);
    }
}

TEST(GameConverter, MarkerAndFingerprint) {
    // The beginning "4|" decides, and what follows isn't looked at: "4|" alone is current, while
    // "40|1|2" and a bare "4" are not. The nullopt case stands for having no marker text.
    const std::pair<std::optional<std::string>, bool> markers[] = {
        {"4|0|0", true}, {"4|", true},  {std::nullopt, false}, {"", false},
        {"3|1|2", false}, {"40|1|2", false}, {" 4|1|2", false}, {"4", false},
    };
    for (const auto& [marker, current] : markers) EXPECT_EQ(GameConverter::MarkerIsCurrent(marker), current);

    ScratchDir dir("fingerprint");
    // A file that doesn't exist counts as size 0, so the fingerprint of an empty folder is still
    // well formed.
    EXPECT_EQ(GameConverter::Fingerprint(dir.Path().string()), "4|0|0");
    // The two files get different sizes, so swapped fields would show. The size of
    // sharedassets0.assets is the last field, although its file is written first here.
    core::WriteFile((dir / "sharedassets0.assets").string(), Bytes(2097152));
    EXPECT_EQ(GameConverter::Fingerprint(dir.Path().string()), "4|0|2097152");
    fs::create_directories(dir / "Managed");
    core::WriteFile((dir / "Managed" / "Assembly-CSharp.dll").string(), Bytes(1048576));
    EXPECT_EQ(GameConverter::Fingerprint(dir.Path().string()), "4|1048576|2097152");
}

TEST(GameConverter, FilesThatAreNotSerializedPassUnchanged) {
    GameConverter converter(Trees(), [](const std::string&) {});
    // Together with the empty input and the 56 zero bytes in the loop, this covers data too short
    // to hold a file, data with a blank header, and data of sufficient length with the wrong
    // format.
    Bytes notOurs(100, 's');
    notOurs[11] = 21;  // format 21
    for (Bytes data : {Bytes{}, Bytes(56, 0), notOurs}) {
        SharedBytes in = Share(data);
        // Compares the shared pointers and not the bytes: the converter must hand back the same
        // buffer without making a copy.
        EXPECT_EQ(converter.ConvertFile(in), in);
    }
}

TEST(GameConverter, TexturesAreTranscodedInlineOrRecordedForTheirResourceFile) {
    // ConvertTexture is called directly, without Build, so the list of streamed textures holds
    // just what this test puts there.
    GameConverter converter(Trees(), [](const std::string&) {});
    const TypeNode& tree = Trees().New(28);
    // Builds the payload of an 8x8 texture with four levels. With a path it is a streamed texture
    // and its pixels are taken to lie elsewhere; with an empty path the given bytes are stored
    // inside the object.
    auto texture = [&](std::int32_t format, const std::string& path, Bytes inline_) {
        samples::TextureInfo info;
        info.name = "t";
        info.width = 8;
        info.height = 8;
        info.format = format;
        info.mipCount = 4;
        info.imageData = std::move(inline_);
        info.path = path;
        info.offset = path.empty() ? 0 : 4096;
        // 112 bytes are the 7 blocks of the four levels (4 + 1 + 1 + 1) at 16 bytes each, as
        // format 12 needs.
        info.size = path.empty() ? 0 : 112;
        SerializedFile::ObjectEntry entry;
        entry.Data = samples::TexturePayload(tree, info);
        return entry;
    };
    // The second path shows how the key is made: the folder part is dropped and the file name is
    // renamed, so it equals the name of the packed resource file.
    const std::pair<std::string, std::string> streamed[] = {
        {"resources.assets.resS", "resources.assets.resS"},
        {"archive:/CAB-1/sharedassets0.assets.resS", "sharedassets1.assets.resS"},
        {"sharedassets2.assets.resS", "sharedassets3.assets.resS"},
    };
    for (const auto& [path, key] : streamed) {
        auto entry = texture(12, path, {});
        converter.ConvertTexture(entry);
        Value v = TypeTreeSerializer::Read(tree, entry.Data);
        // The object is given its new format at once, although the pixels are not at hand. The
        // recorded range tells the later pass over the resource file what to transcode, and so it
        // keeps the old format, 12.
        EXPECT_EQ(v["m_TextureFormat"].AsInt(), 47);
        // Throws if nothing was recorded under this key, which fails the test.
        const auto& list = converter.StreamedTextures().at(key);
        EXPECT_EQ(list.back().Offset, 4096);
        EXPECT_EQ(list.back().Size, 112);
        EXPECT_EQ(list.back().Width, 8);
        EXPECT_EQ(list.back().MipCount, 4);
        EXPECT_EQ(list.back().Format, 12);
    }
    EXPECT_EQ(converter.StreamedTextures().size(), 3u);

    // Inline DXT1 blocks (8x8, four levels: 4 + 1 + 1 + 1 blocks) become ETC2
    // where they lie; a format the converter does not handle keeps its bytes.
    Bytes blocks(56);
    // 37 is odd, so the 56 values modulo 256 are all different and the blocks aren't uniform.
    for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<std::uint8_t>(i * 37);
    auto dxt1 = texture(10, "", blocks);
    converter.ConvertTexture(dxt1);
    Value v = TypeTreeSerializer::Read(tree, dxt1.Data);
    EXPECT_EQ(v["m_TextureFormat"].AsInt(), 45);
    // 56 bytes are 7 blocks at 8 bytes each. The same transcoder is run on a copy, so this checks
    // that the converter passes it the right range, size, level count and format; the quality of
    // the result is not judged here.
    Bytes expected = blocks;
    TextureTranscoder::Transcode(expected, 0, 56, 8, 8, 4, 10);
    EXPECT_EQ(v["image data"].AsBytes(), expected);
    // Without this, a transcoder that did nothing would satisfy the check above.
    EXPECT_NE(expected, blocks);
    // 45 and 47 are the converter's own target formats: a texture that already has one of them is
    // not converted a second time.
    for (std::int32_t other : {4, 28, 45, 47}) {
        auto entry = texture(other, "", blocks);
        Bytes before = entry.Data;
        converter.ConvertTexture(entry);
        EXPECT_EQ(entry.Data, before) << other;
    }
}

// The converter on a copy of the sample game.
class ConverterRun : public ::testing::Test {
public:
    // GoogleTest makes a new fixture object for each test, so damage done to the copy in one test
    // doesn't reach the next.
    ConverterRun() : dir_("run") {
        game_ = dir_ / "game";
        obb_ = (dir_ / "main.obb.building").string();
        // The copy has no Managed folder, so the first size in the fingerprint of these runs is 0.
        testing::CopySampleGame(game_);
    }

    // Runs Build and returns the error it threw (none: empty).
    std::string BuildError(const TypeTreeLibrary& trees, std::function<void(const std::string&)> hook = nullptr,
                           const std::string& apk = testing::SamplePackage().string()) {
        // The hook runs inside the progress callback, after the text has been recorded, so a test
        // can change the game folder in the middle of a run. `reports_` is not cleared here: a
        // second call in the same test appends to it.
        GameConverter converter(trees, [&](const std::string& t) {
            reports_.push_back(t);
            if (hook) hook(t);
        });
        // Only the project's Error becomes text. Other exceptions pass through and fail the test,
        // so an unexpected kind of failure is not mistaken for an expected one.
        try {
            converter.Build(apk, game_.string(), obb_, "build-id");
        } catch (const Error& e) {
            // The kind comes first, so a test can compare just the beginning when the message is
            // of no interest.
            return e.Kind() + ": " + e.Message();
        }
        return "";
    }

    // The archive left behind after a failure: closed, without the marker,
    // its first entry the build id.
    void ExpectUnfinishedArchive() {
        // Read from the central directory alone, because a failed run may leave an entry cut
        // short, which the normal reader would refuse.
        auto names = testing::CentralDirectoryNames(obb_);
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.front(), "assets/build-id");
        EXPECT_EQ(std::count(names.begin(), names.end(), GameConverter::MarkerEntry), 0);
    }

    // Rewrites one object of a game file through its old tree.
    void EditObject(const std::string& file, std::int32_t classId, const std::function<void(Value&)>& edit) {
        std::string path = (game_ / file).string();
        SerializedFile f(core::ReadFile(path));
        // Takes the first object of the class; `at` throws when the file has none.
        auto id = f.FindClass(classId).at(0);
        // Textures have the same layout on both sides, so the new tree also fits the game's own
        // file. The other classes need the old one.
        const TypeNode& tree = classId == 28 ? Trees().New(28) : Trees().Old(classId);
        Value v = TypeTreeSerializer::Read(tree, f.Objects.at(id).Data);
        edit(v);
        f.Objects.at(id).Data = TypeTreeSerializer::Write(tree, v);
        // Written back with the file's own version and platform, so it still looks like an
        // untouched game file to the converter.
        core::WriteFile(path, f.Build(f.Version, f.Platform));
    }

    ScratchDir dir_;
    fs::path game_;
    std::string obb_;
    std::vector<std::string> reports_;
};

TEST_F(ConverterRun, TheExampleFolderPacksWhatItShould) {
    // level3, sharedassets3.assets and globalgamemanagers are kept in the folder on purpose: they
    // are present in the input but must not be packed as game files.
    const std::set<std::string> keep = {"level0", "level1", "level2", "level3", "sharedassets0.assets",
                                        "sharedassets0.assets.resS", "sharedassets3.assets", "globalgamemanagers",
                                        "globalgamemanagers.assets", "resources.assets", "resources.resource"};
    std::vector<std::string> data, resources;
    // Files outside the list are removed, and the expected names are gathered in the same pass, in
    // the order the folder lists them.
    for (const auto& e : fs::directory_iterator(game_)) {
        std::string name = e.path().filename().string();
        if (!e.is_regular_file()) continue;
        if (!keep.count(name)) {
            fs::remove(e.path());
            continue;
        }
        // The mapping is spelled out here instead of asking TargetName, so a mistake there can't
        // hide itself.
        const std::map<std::string, std::string> expected = {
            {"level0", "level1"}, {"level1", "level2"}, {"level2", "level3"},
            {"sharedassets0.assets", "sharedassets1.assets"}, {"globalgamemanagers.assets", "vesk_game_managers.assets"},
            {"resources.assets", "resources.assets"}, {"sharedassets0.assets.resS", "sharedassets1.assets.resS"},
            {"resources.resource", "resources.resource"}};
        auto it = expected.find(name);
        if (it == expected.end()) continue;  // level3, sharedassets3.assets, globalgamemanagers
        (name.ends_with(".resS") || name.ends_with(".resource") ? resources : data).push_back(it->second);
    }
    ASSERT_EQ(BuildError(Trees()), "");
    std::vector<std::string> names;
    names.push_back("assets/build-id");
    for (const auto& n : data) names.push_back("assets/bin/Data/" + n);
    for (const auto& n : resources) names.push_back("assets/bin/Data/" + n);
    names.push_back("assets/bin/Data/globalgamemanagers");
    names.push_back("assets/vesk-game.txt");
    core::ZipArchive zip(obb_);
    EXPECT_EQ(testing::EntryNames(zip), names);
    // The two counts add up to the 8 names of the map, which shows that the sample really
    // contained each of them.
    EXPECT_EQ(data.size(), 6u);
    EXPECT_EQ(resources.size(), 2u);
}

TEST_F(ConverterRun, NoLevel0WritesNothing) {
    // The check for level0 comes before the output is opened and before the first report. An
    // archive from an earlier run therefore survives a wrongly copied folder.
    fs::remove(game_ / "level0");
    core::WriteTextFile(obb_, "an earlier file");
    EXPECT_EQ(BuildError(Trees()), "FileNotFoundError: The copied folder is missing Ovrasand's scenes (level0).");
    EXPECT_EQ(core::ReadTextFile(obb_), "an earlier file");
    EXPECT_TRUE(reports_.empty());
}

TEST_F(ConverterRun, ProgressReportsNamesAndPercentages) {
    ASSERT_EQ(BuildError(Trees()), "");
    ASSERT_GE(reports_.size(), 3u);
    EXPECT_EQ(reports_.front().rfind("Converting ", 0), 0u);
    EXPECT_EQ(reports_.back(), "Merging game settings");
    // Starting at -1 lets a first report of 0% pass, and makes the final check fail if no
    // percentage was reported.
    int last = -1;
    for (const std::string& r : reports_) {
        if (r.rfind("Converting game data ", 0) != 0) continue;
        // "Converting game data " has 21 characters, so the number starts there; stoi stops at the
        // percent sign.
        int percent = std::stoi(r.substr(21));
        // Equal values in a row are fine, since a small file may not move the whole percentage.
        // Going backwards is not.
        EXPECT_GE(percent, last);
        EXPECT_EQ(r.back(), '%');
        last = percent;
    }
    EXPECT_EQ(last, 100);
}

TEST_F(ConverterRun, StreamedTexturesThatClaimMoreThanTheirFileConvertInBoundedMemory) {
    // Every texture of the first shared file whose data lies in its
    // resource file claims 2 GB from its offset on: each is cut at the
    // file's end, the file keeps its length, and the run stays inside an
    // address space far smaller than one such claim.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = (game_ / "sharedassets0.assets").string();
    SerializedFile f(core::ReadFile(path));
    int streamed = 0;
    for (std::int64_t id : f.FindClass(28)) {
        Value v = TypeTreeSerializer::Read(Trees().New(28), f.Objects.at(id).Data);
        // Textures stored inside the object have no range to enlarge.
        if (v["m_StreamData"]["path"].AsText().empty()) continue;
        // 0x7FFFFFFF is the largest value a signed 32-bit size can hold, one byte short of 2 GiB.
        v["m_StreamData"]["size"] = Value(std::int64_t{0x7FFFFFFF});
        f.Objects.at(id).Data = TypeTreeSerializer::Write(Trees().New(28), v);
        ++streamed;
    }
    // The test would prove nothing if the sample had no streamed texture in this file.
    ASSERT_GT(streamed, 0);
    core::WriteFile(path, f.Build(f.Version, f.Platform));
    // The limit can't be applied to the test program itself, so the run takes place in a child
    // process. 1 << 30 is 1 GiB, half of what a single texture claims; a buffer of the claimed
    // size could not be allocated there. The exit code carries the result back.
    EXPECT_EXIT(
        {
            testing::CapAddressSpace(std::size_t{1} << 30);
            std::exit(BuildError(Trees()).empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Built again in this process without the limit, because the child of a threadsafe death test
    // starts the test anew with a fixture of its own, and its archive is not the one at `obb_`
    // here.
    ASSERT_EQ(BuildError(Trees()), "");
    core::ZipArchive zip(obb_);
    EXPECT_EQ(zip.ReadAll(zip.Get("assets/bin/Data/sharedassets1.assets.resS")).size(),
              fs::file_size(game_ / "sharedassets0.assets.resS"));
}

TEST_F(ConverterRun, AResourceFileCutInsideATextureGetsTheZeroFilledTexture) {
    // The resource file ends inside a block of its last texture: every
    // texture comes out as if zeros filled the file up to its declared
    // size and it were transcoded whole, and the entry keeps the file's
    // own length.
    const fs::path resource = game_ / "sharedassets0.assets.resS";
    // What Transcode needs for one texture, gathered from the objects so that the expected file
    // can be built without the converter.
    struct Texture {
        std::int64_t offset;
        std::int32_t size, width, height, mips, format;
    };
    std::vector<Texture> textures;
    for (const fs::directory_entry& e : fs::directory_iterator(game_)) {
        // A folder gives empty bytes, which the next line is expected to turn away just like the
        // resource files.
        const Bytes bytes = e.is_regular_file() ? core::ReadFile(e.path().string()) : Bytes();
        if (!SerializedFile::Looks(bytes)) continue;
        SerializedFile f(bytes);
        for (std::int64_t id : f.FindClass(28)) {
            Value v = TypeTreeSerializer::Read(Trees().New(28), f.Objects.at(id).Data);
            const std::string path = v["m_StreamData"]["path"].AsText();
            const auto format = static_cast<std::int32_t>(v["m_TextureFormat"].AsInt());
            // Just the file name is compared, since a stream path may have a folder part in front.
            // Formats without a target stay untouched in the packed file and so play no part in
            // the expected bytes.
            if (fs::path(path).filename() != resource.filename() || TextureTranscoder::TargetFormat(format) < 0) continue;
            textures.push_back({v["m_StreamData"]["offset"].AsInt(), static_cast<std::int32_t>(v["m_StreamData"]["size"].AsInt()),
                                static_cast<std::int32_t>(v["m_Width"].AsInt()), static_cast<std::int32_t>(v["m_Height"].AsInt()),
                                static_cast<std::int32_t>(v["m_MipCount"].AsInt()), format});
        }
    }
    ASSERT_FALSE(textures.empty());
    // Sorted by offset, so that the last element is the one to cut and the overlap test below
    // needs to remember a single end position.
    std::sort(textures.begin(), textures.end(), [](const Texture& a, const Texture& b) { return a.offset < b.offset; });
    const Texture& last = textures.back();
    // The first level takes up more than half of a texture with its smaller levels. For 112 bytes
    // at offset 4096 the cut is at 4096 + 56 + 3 = 4155, which is byte 59 of the texture, within
    // the fourth of its 16-byte blocks.
    const std::int64_t cut = last.offset + last.size / 2 + 3;  // inside a block of its first level
    fs::resize_file(resource, static_cast<std::uintmax_t>(cut));

    Bytes expected = core::ReadFile(resource.string());
    // Filling up to the declared size gives the transcoder whole blocks to read, including the one
    // that was cut.
    expected.resize(static_cast<std::size_t>(last.offset + last.size), 0);
    std::int64_t covered = 0;
    for (const Texture& t : textures) {
        if (t.offset < covered) continue;  // inside an earlier one: never rewritten
        TextureTranscoder::Transcode(expected, static_cast<std::int32_t>(t.offset), t.size, t.width, t.height, t.mips, t.format);
        // The end of the range just rewritten; a texture that starts before it is passed over by
        // the check above.
        covered = t.offset + t.size;
    }
    // Back to the length of the cut file. The part of the split block in front of the cut stays,
    // in its transcoded form.
    expected.resize(static_cast<std::size_t>(cut));

    ASSERT_EQ(BuildError(Trees()), "");
    core::ZipArchive zip(obb_);
    EXPECT_EQ(zip.ReadAll(zip.Get("assets/bin/Data/sharedassets1.assets.resS")), expected);
}

TEST_F(ConverterRun, ReshapedClassesAreRenamedToo) {
    // A shader and both mixer classes name the game's first shared file;
    // after their reshape their payloads name its new place.
    for (std::int32_t c : {48, 240, 241})
        EditObject("sharedassets0.assets", c, [](Value& v) { v["m_Name"] = Value(std::string("sharedassets0.assets/x")); });
    ASSERT_EQ(BuildError(Trees()), "");
    core::ZipArchive zip(obb_);
    // The edited sharedassets0.assets is packed as sharedassets1.assets, so that is where the
    // objects are looked up.
    SerializedFile packed(zip.ReadAll(zip.Get("assets/bin/Data/sharedassets1.assets")));
    for (std::int32_t c : {48, 240, 241}) {
        // The order of objects is kept, so the first object of the class here is the one
        // EditObject changed.
        Value v = TypeTreeSerializer::Read(Trees().New(c), packed.Objects.at(packed.FindClass(c).at(0)).Data);
        EXPECT_EQ(v["m_Name"].AsText(), "sharedassets1.assets/x") << c;
    }
}

TEST_F(ConverterRun, ProgressPercentagesRoundDown) {
    ASSERT_EQ(BuildError(Trees()), "");
    // Every packed file is named once; the data files come first, each
    // counted whole in the one percentage that follows its name.
    std::vector<std::string> named;
    // Gathers the file names from the reports: 11 is the length of "Converting ". The percentage
    // texts start the same way and are left out by the second test.
    for (const std::string& r : reports_)
        if (r.rfind("Converting ", 0) == 0 && r.rfind("Converting game data ", 0) != 0) named.push_back(r.substr(11));
    std::int64_t total = 0;
    // The total includes the resource files, so the data files alone do not reach 100% as long as
    // a resource file has content.
    for (const std::string& name : named) total += static_cast<std::int64_t>(fs::file_size(game_ / name));
    std::int64_t done = 0;
    int checked = 0, fractional = 0;
    // Stops one short of the end, because each step looks at the report after the current one.
    for (std::size_t i = 0; i + 1 < reports_.size(); ++i) {
        const std::string& r = reports_[i];
        if (r.rfind("Converting ", 0) != 0 || r.rfind("Converting game data ", 0) == 0) continue;
        const std::string name = r.substr(11);
        // Data files are reported first, so the first resource file ends the part this test can
        // predict.
        if (name.ends_with(".resS") || name.ends_with(".resource")) break;
        done += static_cast<std::int64_t>(fs::file_size(game_ / name));
        // Multiplying before the integer division keeps the fraction until the end: 2 of 3 bytes
        // give 200 / 3 = 66, where rounding up would give 67. Dividing first would give 0.
        EXPECT_EQ(reports_[i + 1], "Converting game data " + std::to_string(done * 100 / total) + "%") << name;
        ++checked;
        // Adds 1 when the division leaves a remainder, as in 200 % 3 = 2. Only such cases can tell
        // rounding down from rounding up.
        fractional += done * 100 % total != 0;
    }
    EXPECT_GE(checked, 3);
    EXPECT_GT(fractional, 0);  // the case has teeth: rounding up would show
}

TEST_F(ConverterRun, EmptyPackedFilesReportZeroPercent) {
    for (const auto& e : fs::directory_iterator(game_)) {
        // level0 is emptied and not removed, so the check for it still passes. The managers keep
        // their content because the merge has to parse them.
        if (e.is_regular_file() && e.path().filename() != "globalgamemanagers")
            core::WriteFile(e.path().string(), Bytes());
    }
    ASSERT_EQ(BuildError(Trees()), "");
    for (const std::string& r : reports_) {
        if (r.rfind("Converting game data ", 0) == 0) {
            // The total is 0 bytes here, so a percentage worked out without a special case would
            // divide by zero.
            EXPECT_EQ(r, "Converting game data 0%");
        }
    }
}

TEST_F(ConverterRun, AClassMissingFromTheTypeTreesFailsTheRun) {
    // The trees without the mixer controller's layouts.
    std::string text = testing::TypeTreeText();
    // Everything from the old layout of class 241 up to the start of class 5 is cut out, so this
    // depends on the order of the sections in the text.
    std::size_t from = text.find("#241 old");
    std::size_t to = text.find("#5 old");
    ASSERT_NE(from, std::string::npos);
    TypeTreeLibrary partial(text.substr(0, from) + text.substr(to));
    // The trees themselves load without complaint; the gap shows when the run reaches an object of
    // that class, by which time the archive has been started.
    EXPECT_EQ(BuildError(partial).rfind("KeyNotFoundError: ", 0), 0u);
    ExpectUnfinishedArchive();
}

TEST_F(ConverterRun, AResourceFileThatEndsEarlyLeavesNoMarker) {
    const std::string resource = (game_ / "sharedassets0.assets.resS").string();
    // The file shrinks once its name has been reported, after its size was already counted on. A
    // resource file that is short from the beginning converts normally, as the test with the cut
    // texture shows; what fails is one that gives fewer bytes than it had when the run measured
    // it.
    std::string error = BuildError(Trees(), [&](const std::string& t) {
        if (t == "Converting sharedassets0.assets.resS") fs::resize_file(resource, fs::file_size(resource) / 2);
    });
    // The message names the packed entry and not the game's file, so the number in it is one
    // higher.
    EXPECT_EQ(error, "IoError: assets/bin/Data/sharedassets1.assets.resS ended early while being converted");
    ExpectUnfinishedArchive();
}

TEST_F(ConverterRun, DamagedInputFailsWithTheErrorOfItsReader) {
    // The function changes the fresh copy of the game; the text is compared as a beginning, so it
    // may be just the kind of the error.
    struct Case {
        const char* name;
        std::function<void(ConverterRun&)> damage;
        const char* error;  // the beginning of the error text
    };
    const Case cases[] = {
        {"a data file cut short",
         [](ConverterRun& r) {
             // 200 bytes leave the start of the file in place. It is thus still taken for a
             // serialized file and fails while being read, instead of passing through unchanged.
             auto p = r.game_ / "level1";
             fs::resize_file(p, 200);
         },
         "OutOfRangeError"},
        {"a data file with type trees",
         [](ConverterRun& r) {
             std::string p = (r.game_ / "level2").string();
             Bytes b = core::ReadFile(p);
             // 48 bytes of header, 12 for the version text with its closing zero and 4 for the
             // platform put the flag at byte 64. The sum holds for a version text of 11
             // characters.
             b[48 + 12 + 4] = 1;  // the type-tree flag after version and platform
             core::WriteFile(p, b);
         },
         "InvalidDataError: files with type trees are not handled"},
        {"a shader store whose block lies outside the blob",
         [](ConverterRun& r) {
             // 1 << 24 is 16 MiB, a length that reaches past the end of the stored blob.
             r.EditObject("sharedassets0.assets", 48, [](Value& s) { s["compressedLengths"][1][0] = Value(1 << 24); });
         },
         "OutOfRangeError"},
        {"a shader store whose block declares more than it can hold",
         [](ConverterRun& r) {
             // The declared size has to be refused as out of range by the block reader; the full
             // message is compared to make sure that the error comes from there.
             r.EditObject("sharedassets0.assets", 48,
                          [](Value& s) { s["decompressedLengths"][1][0] = Value(std::int64_t{0x7FFFFFFF}); });
         },
         "OutOfRangeError: LZ4 block reads or writes outside its arrays."},
        {"a shader store with a damaged index",
         [](ConverterRun& r) {
             r.EditObject("sharedassets0.assets", 48, [](Value& s) {
                 // One literal-only block whose index names a third segment.
                 Bytes index = {1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0};
                 // The first byte announces 15 literals and no match, and the second adds 1, so
                 // the 16 bytes of the index follow as they are. The block is 18 bytes long and
                 // unpacks correctly, which lets the damage inside the index reach its reader.
                 Bytes blob = {0xF0, 0x01};
                 blob.insert(blob.end(), index.begin(), index.end());
                 s["compressedBlob"] = Value(blob);
                 // The lists of this platform get a single element each, to agree with the one
                 // block the blob now holds.
                 s["offsets"][1] = Value(List{Value(0)});
                 s["compressedLengths"][1] = Value(List{Value(static_cast<std::int64_t>(blob.size()))});
                 s["decompressedLengths"][1] = Value(List{Value(16)});
             });
         },
         "OutOfRangeError"},
        {"a game managers file that is not one",
         [](ConverterRun& r) { core::WriteTextFile((r.game_ / "globalgamemanagers").string(), std::string(100, 'x')); },
         "InvalidDataError: not a format 22 serialized file"},
        {"a game managers file cut short",
         [](ConverterRun& r) {
             // The header survives and just the last 100 bytes are gone, so the failure comes from
             // reading the content and not from the format check of the case before.
             auto p = r.game_ / "globalgamemanagers";
             fs::resize_file(p, fs::file_size(p) - 100);
         },
         "OutOfRangeError"},
        {"no game managers file",
         [](ConverterRun& r) { fs::remove(r.game_ / "globalgamemanagers"); }, "FileNotFoundError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an undamaged copy, so that its error can't stem from the case
        // before it.
        fs::remove_all(game_);
        testing::CopySampleGame(game_);
        c.damage(*this);
        std::string error = BuildError(Trees());
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        // All of these cases fail after the output has been opened, so the build id is there and
        // the marker isn't.
        ExpectUnfinishedArchive();
    }
}

// A package of the given entries, written by our own archive writer.
void WritePackage(const std::string& path, const std::vector<std::pair<std::string, Bytes>>& entries) {
    // The writer works on top of the stream, so it is finished with Dispose before the stream is
    // closed.
    core::FileStream out(path, core::FileMode::Create);
    StoredZipWriter zip(out);
    for (const auto& [name, data] : entries) zip.Add(name, data);
    zip.Dispose();
    out.Close();
}

TEST_F(ConverterRun, APackageWithoutGoodManagersFails) {
    ScratchDir other("apk");
    // This path is never written, so the package itself is missing in the first case.
    std::string none = (other / "none.apk").string();
    std::string empty = (other / "empty.apk").string();
    std::string damaged = (other / "damaged.apk").string();
    // A readable package that lacks the managers entry, to separate that failure from a missing
    // package.
    WritePackage(empty, {{"AndroidManifest.xml", Bytes{1, 2, 3}}});
    Bytes shell;
    {
        // The block closes the sample package again as soon as its managers have been copied out.
        core::ZipArchive sample(testing::SamplePackage().string());
        shell = sample.ReadAll(sample.Get("assets/bin/Data/globalgamemanagers"));
    }
    // Half of the file keeps the header, so it is recognized and then fails while being read.
    shell.resize(shell.size() / 2);
    WritePackage(damaged, {{"assets/bin/Data/globalgamemanagers", shell}});
    const std::pair<std::string, const char*> cases[] = {
        {none, "FileNotFoundError"},
        {empty, "FileNotFoundError"},
        {damaged, "OutOfRangeError"},
    };
    for (const auto& [apk, error] : cases) {
        SCOPED_TRACE(apk);
        // The game folder is intact in all three cases and can be used again; the archive at
        // `obb_` is written anew by each run.
        std::string got = BuildError(Trees(), nullptr, apk);
        EXPECT_EQ(got.rfind(error, 0), 0u) << got;
        ExpectUnfinishedArchive();
    }
}

}  // namespace
}  // namespace vesk::conversion
