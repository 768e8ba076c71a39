// The whole conversion on the generated sample: a desktop game folder and
// the player shell's package become an expansion file, inspected entry by
// entry against the source files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "conversion/game_converter.h"
#include "conversion/serialized_file.h"
#include "conversion/shader_gles.h"
#include "conversion/texture_transcoder.h"
#include "conversion/type_tree_serializer.h"
#include "converter_support.h"
#include "core/byte_reader.h"
#include "core/files.h"
#include "core/zip_archive.h"
#include "glsl_check.h"
#include "support/gl_decoder.h"

namespace vesk::conversion {
namespace {

namespace fs = std::filesystem;
using testing::SampleGame;
using testing::SamplePackage;
using testing::Trees;

// The length test keeps out a name that is nothing but ".resS" (5 characters). Everything the two
// suffixes do not match counts as a serialized file in the tests below, so this split also decides
// which entries are parsed.
bool IsResource(const std::string& name) {
    return name.size() > 5 && (name.ends_with(".resS") || name.ends_with(".resource"));
}

// One conversion serves the whole suite, because building the archive is the costly part. The
// tests share its static state and read from it without changing it; a test that needs another
// build, as the one with the overlap turned off does, writes to a different file in the scratch
// folder.
class ConvertedSample : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The order matters: the archive's path lies inside the scratch folder, and the progress
        // callback appends through `reports_`, so both have to exist before Build runs.
        scratch_ = new testing::ScratchDir("sample");
        obb_ = (*scratch_ / "main.obb").string();
        reports_ = new std::vector<std::string>();
        GameConverter converter(Trees(), [](const std::string& t) { reports_->push_back(t); });
        converter.Build(SamplePackage().string(), SampleGame().string(), obb_, "0123456789abcdef");
        // Opened after Build has returned, when the archive is complete with its central
        // directory.
        zip_ = new core::ZipArchive(obb_);
    }
    static void TearDownTestSuite() {
        // The reader goes before the folder, so the archive is no longer in use when the scratch
        // folder with the file in it is removed.
        delete zip_;
        delete reports_;
        delete scratch_;
    }

    // Both helpers return the whole content as a fresh copy, so a test may rename or transcode the
    // bytes in place without touching the archive or the sample.
    static Bytes Entry(const std::string& name) { return zip_->ReadAll(zip_->Get(name)); }
    static Bytes Source(const std::string& name) { return core::ReadFile((SampleGame() / name).string()); }

    // Game file name -> packed name, in folder-listing order.
    static std::vector<std::pair<std::string, std::string>> Packed() {
        // The standard leaves the order of directory_iterator open, so the expected order is taken
        // from the folder itself and not sorted. This holds as long as the sample folder does not
        // change between the build and this listing.
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& e : fs::directory_iterator(SampleGame())) {
            if (!e.is_regular_file()) continue;
            // An empty result means the file is not packed under a name of its own, as with level3
            // or globalgamemanagers.
            auto target = GameConverter::TargetName(e.path().filename().string());
            if (target) files.emplace_back(e.path().filename().string(), *target);
        }
        return files;
    }

    // Pointers, so that the objects are made in SetUpTestSuite and destroyed in TearDownTestSuite,
    // not during the static initialization and exit of the program.
    static testing::ScratchDir* scratch_;
    static std::string obb_;
    static std::vector<std::string>* reports_;
    static core::ZipArchive* zip_;
};

testing::ScratchDir* ConvertedSample::scratch_ = nullptr;
std::string ConvertedSample::obb_;
std::vector<std::string>* ConvertedSample::reports_ = nullptr;
core::ZipArchive* ConvertedSample::zip_ = nullptr;

TEST_F(ConvertedSample, EveryStepInTurnGivesTheSameArchive) {
    // The build above overlaps its steps; this one runs them one after the
    // other on this thread. The archives and the reports are the same.
    std::vector<std::string> reports;
    const std::string plain = (*scratch_ / "plain.obb").string();
    GameConverter converter(Trees(), [&reports](const std::string& t) { reports.push_back(t); });
    // Has to come before Build, which is the call that runs the steps.
    converter.SetOverlap(false);
    converter.Build(SamplePackage().string(), SampleGame().string(), plain, "0123456789abcdef");
    // Compared inside EXPECT_TRUE, so a mismatch does not print two whole archives as byte lists
    // the way EXPECT_EQ would.
    EXPECT_TRUE(core::ReadFile(plain) == core::ReadFile(obb_));
    // The texts must agree in their order as well as in content, so overlapping steps may not let
    // a report overtake another.
    EXPECT_EQ(reports, *reports_);
}

TEST_F(ConvertedSample, EntriesFollowTheFixedOrder) {
    // The expected order is the build id, the data files, the resource files, the merged managers
    // and last the marker.
    std::vector<std::string> expected = {"assets/0123456789abcdef"};
    std::vector<std::string> resources;
    // Folder order is kept within each group. A listing of level0, sharedassets0.assets.resS,
    // resources.assets gives level1, resources.assets and then sharedassets1.assets.resS.
    for (const auto& [name, target] : Packed())
        (IsResource(name) ? resources : expected).push_back("assets/bin/Data/" + target);
    expected.insert(expected.end(), resources.begin(), resources.end());
    expected.push_back("assets/bin/Data/globalgamemanagers");
    // With the marker at the very end, a build that stops earlier leaves an archive without it.
    expected.push_back("assets/vesk-game.txt");
    EXPECT_EQ(testing::EntryNames(*zip_), expected);

    // The build-id entry starts the file: its name at byte 30, CRC and sizes 0.
    Bytes head(64);
    std::FILE* f = std::fopen(obb_.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(head.data(), 1, head.size(), f), head.size());
    std::fclose(f);
    EXPECT_EQ(core::LoadU32LE(head.data()), 0x04034B50u);
    // Offset 14 holds the CRC-32 and offset 18 the compressed size; both are 0 for an entry
    // without content.
    EXPECT_EQ(core::LoadU32LE(head.data() + 14), 0u);
    EXPECT_EQ(core::LoadU32LE(head.data() + 18), 0u);
    EXPECT_EQ(std::string(head.begin() + 30, head.begin() + 53), "assets/0123456789abcdef");
    // Method 0 means stored, so an entry's bytes lie in the archive uncompressed.
    for (const auto& e : zip_->Entries()) EXPECT_EQ(e.method, 0) << e.name;

    Bytes marker = Entry("assets/vesk-game.txt");
    std::string text(marker.begin(), marker.end());
    EXPECT_EQ(text, GameConverter::Fingerprint(SampleGame().string()));
    // The marker is the leading 4 and two file sizes in bytes, joined by bars. The same text is
    // computed here from the source folder, so a change in the size of either file gives another
    // fingerprint.
    EXPECT_EQ(text, "4|" + std::to_string(fs::file_size(SampleGame() / "Managed" / "Assembly-CSharp.dll")) + "|" +
                        std::to_string(fs::file_size(SampleGame() / "sharedassets0.assets")));
    EXPECT_TRUE(GameConverter::MarkerIsCurrent(text));

    // The game's own level3 and sharedassets3 files are not packed.
    EXPECT_EQ(zip_->Find("assets/bin/Data/level4"), nullptr);
    // The last percentage comes before the merge of the settings, so 100% is not the final report
    // of a run.
    EXPECT_EQ(reports_->back(), "Merging game settings");
    EXPECT_EQ(reports_->at(reports_->size() - 2), "Converting game data 100%");
}

TEST_F(ConvertedSample, SerializedFilesAreRetargetedAndRenamed) {
    for (const auto& [name, target] : Packed()) {
        if (IsResource(name)) continue;
        SCOPED_TRACE(name);
        SerializedFile source(Source(name));
        SerializedFile converted(Entry("assets/bin/Data/" + target));
        EXPECT_EQ(converted.Version, "2020.3.48f1");
        EXPECT_EQ(converted.Platform, 13);
        // ASSERT, since the loop below indexes both lists with the same i.
        ASSERT_EQ(converted.Externals.size(), source.Externals.size());
        for (std::size_t i = 0; i < source.Externals.size(); ++i)
            EXPECT_EQ(converted.Externals[i].Path, GameConverter::Rename(source.Externals[i].Path));
        // Object ids and their order survive the conversion, which lets the loop look up an object
        // in both files by one id.
        EXPECT_EQ(converted.Order, source.Order);
        for (std::int64_t id : source.Order) {
            std::int32_t c = source.ClassId(id);
            ASSERT_EQ(converted.ClassId(id), c);
            // These three classes are rewritten into the player's layout, so their bytes can't be
            // compared with the source. Parsing them with the new tree is the check instead.
            if (c == 48 || c == 240 || c == 241) {
                // Reads to its very end by the player's tree.
                EXPECT_NO_THROW(TypeTreeSerializer::Read(Trees().New(c), converted.Objects.at(id).Data)) << id;
            } else if (c != 28) {
                // Class 28, the textures, is left to the texture test. For the remaining classes
                // the one permitted change is the renaming of file names, which keeps the length
                // and so leaves the layout of the payload as it was.
                Bytes expected = source.Objects.at(id).Data;
                GameConverter::RenameInPlace(expected);
                EXPECT_EQ(converted.Objects.at(id).Data, expected) << id;
            }
        }
    }
    // The example of the folder layout: scene externals follow the moves.
    SerializedFile level1(Entry("assets/bin/Data/level1"));
    // This was level0 in the game folder. Its externals had to move along with the files they
    // name: sharedassets0.assets became sharedassets1.assets, and globalgamemanagers.assets took
    // the vesk name.
    ASSERT_EQ(level1.Externals.size(), 2u);
    EXPECT_EQ(level1.Externals[0].Path, "vesk_game_managers.assets");
    EXPECT_EQ(level1.Externals[1].Path, "sharedassets1.assets");
}

// Peak signal-to-noise ratio in dB over two RGBA images, with 255 as the peak. `b` must be at
// least as long as `a`, whose size drives the loop. If every sample is off by 8, the mean square
// is 64 and the result is 10 * log10(65025 / 64), about 30.07 dB, just above the limit the texture
// test sets.
double Psnr(const Bytes& a, const Bytes& b, bool alpha) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Byte 3 of each pixel is alpha; it is left out of both the sum and the count when not
        // asked for.
        if (!alpha && i % 4 == 3) continue;
        double d = double(a[i]) - double(b[i]);
        sum += d * d;
        ++n;
    }
    // Equal images would divide by zero below. The early return also covers empty input, where n
    // is still 0.
    if (sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

// Maps a texture's m_TextureFormat number to the decoder's constant, for source formats (10, 12,
// 25) and target formats alike. Other numbers end up as ETC2 RGBA8, so callers pass formats that
// TargetFormat accepts or returns.
std::uint32_t GlFormat(std::int64_t format) {
    switch (format) {
        case 10: return testing::GlDecoder::kDxt1;
        case 12: return testing::GlDecoder::kDxt5;
        case 25: return testing::GlDecoder::kBc7;
        case 45: return testing::GlDecoder::kEtc2Rgb;
        default: return testing::GlDecoder::kEtc2Rgba8;
    }
}

// The desktop blocks as RGBA rows: through the driver, or, where it has no
// S3TC (an extension a driver may leave out), through our own DXT decoders.
Bytes DecodeSource(testing::GlDecoder& gl, std::int64_t format, int w, int h, ByteSpan blocks) {
    std::uint32_t glFormat = GlFormat(format);
    // BC7 goes to the driver even when it is not reported as supported, because the code below can
    // decode just the two DXT formats.
    if (gl.Supports(glFormat) || format == 25) return gl.Decode(glFormat, w, h, blocks);
    Bytes rgba(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 255);
    // Sizes round up to whole 4x4 blocks: a width of 7 gives (7 + 3) / 4 = 2 blocks per row. A
    // DXT1 block takes 8 bytes, a DXT5 block 16.
    const int bw = (w + 3) / 4, bb = format == 10 ? 8 : 16;
    TextureTranscoder::Scratch s;
    for (int by = 0; by < (h + 3) / 4; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            const std::uint8_t* block = blocks.data() + static_cast<std::size_t>((by * bw + bx) * bb);
            // DXT1 has no separate alpha block, so its pixels stay opaque. For DXT5 the next line
            // overwrites these values.
            s.Alpha.fill(255);
            // A DXT5 block is 8 bytes of alpha followed by 8 bytes of colour, hence the step of 8
            // in the colour call.
            if (format == 12) TextureTranscoder::DecodeBc4Block(block, s.Alpha.data());
            TextureTranscoder::DecodeBc1ColourBlock(block + (format == 12 ? 8 : 0), s.Red.data(), s.Green.data(),
                                                    s.Blue.data(), format == 12);
            for (int p = 0; p < 16; ++p) {
                // Pixel p counts row by row inside the block: p = 6 in block (1, 0) is x = 4 + 2 =
                // 6, y = 1.
                int x = bx * 4 + p % 4, y = by * 4 + p / 4;
                // Blocks at the right and lower edge may reach past the image. A 2x2 image keeps
                // pixels 0, 1, 4 and 5 of its single block.
                if (x >= w || y >= h) continue;
                std::uint8_t* px = rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4;
                px[0] = s.Red[p], px[1] = s.Green[p], px[2] = s.Blue[p], px[3] = s.Alpha[p];
            }
        }
    return rgba;
}

TEST_F(ConvertedSample, TexturesBecomeEtc2AndResourceFilesKeepTheirLength) {
    // One driver for the process, never unloaded: the driver's own
    // allocations then stay attributable to it at exit.
    static testing::GlDecoder& gl = *new testing::GlDecoder();
    // One tree reads the textures on both sides, since conversion changes their values and not
    // their layout.
    const TypeNode& tree = Trees().New(28);
    // Per resource file: the source bytes with every recorded texture range
    // transcoded; the packed entry must be exactly that.
    std::map<std::string, Bytes> expectedResources;
    int transcoded = 0, kept = 0;
    for (const auto& [name, target] : Packed()) {
        if (IsResource(name)) continue;
        SerializedFile source(Source(name));
        SerializedFile converted(Entry("assets/bin/Data/" + target));
        for (std::int64_t id : source.FindClass(28)) {
            SCOPED_TRACE(name + " texture " + std::to_string(id));
            Value before = TypeTreeSerializer::Read(tree, source.Objects.at(id).Data);
            Value after = TypeTreeSerializer::Read(tree, converted.Objects.at(id).Data);
            const std::int64_t format = before["m_TextureFormat"].AsInt();
            // A negative target means the converter leaves this format alone; the payload is then
            // the source's, apart from renamed file names.
            const std::int64_t expected = TextureTranscoder::TargetFormat(static_cast<std::int32_t>(format));
            if (expected < 0) {
                Bytes renamed = source.Objects.at(id).Data;
                GameConverter::RenameInPlace(renamed);
                EXPECT_EQ(converted.Objects.at(id).Data, renamed);
                ++kept;
                continue;
            }
            EXPECT_EQ(after["m_TextureFormat"].AsInt(), expected);
            const int w = static_cast<int>(before["m_Width"].AsInt()), h = static_cast<int>(before["m_Height"].AsInt());
            const std::string path = before["m_StreamData"]["path"].AsText();
            Bytes src, dst;
            // An empty stream path means the pixels lie inside the object; otherwise the object
            // records a range of a resource file.
            if (path.empty()) {
                src = before["image data"].AsBytes();
                dst = after["image data"].AsBytes();
            } else {
                // Offsets stay valid: the same range of the packed file.
                const std::string packed = GameConverter::Rename(path);
                auto offset = static_cast<std::size_t>(before["m_StreamData"]["offset"].AsInt());
                auto size = static_cast<std::size_t>(before["m_StreamData"]["size"].AsInt());
                EXPECT_EQ(after["m_StreamData"]["path"].AsText(), packed);
                Bytes& expectedFile = expectedResources[packed];
                // Loaded at the first texture that names the file. Later textures work on the same
                // copy, so it gathers the transcoded ranges of all of them.
                if (expectedFile.empty()) expectedFile = Source(path);
                src.assign(expectedFile.begin() + static_cast<std::ptrdiff_t>(offset),
                           expectedFile.begin() + static_cast<std::ptrdiff_t>(offset + size));
                // Here `dst` is transcoded by the test and not read from the archive. The quality
                // measured below still applies to the packed entry, because the last loop requires
                // that entry to equal this expected file byte for byte.
                dst = src;
                TextureTranscoder::Transcode(dst, 0, static_cast<std::int32_t>(dst.size()), w, h,
                                             static_cast<std::int32_t>(before["m_MipCount"].AsInt()),
                                             static_cast<std::int32_t>(format));
                std::copy(dst.begin(), dst.end(), expectedFile.begin() + static_cast<std::ptrdiff_t>(offset));
            }
            // Source and target formats use the same number of bytes per block, which is why a
            // texture can be rewritten where it lies. The level taken from `dst` below relies on
            // this too.
            ASSERT_EQ(dst.size(), src.size());
            // The first level through Mesa, against the desktop blocks.
            const std::size_t level0 = static_cast<std::size_t>((w + 3) / 4) * static_cast<std::size_t>((h + 3) / 4) *
                                       (format == 10 ? 8 : 16);
            ByteSpan srcLevel(src.data(), level0), dstLevel(dst.data(), level0);
            Bytes a = DecodeSource(gl, format, w, h, srcLevel);
            Bytes b = gl.Decode(GlFormat(expected), w, h, dstLevel);
            // DXT1 becomes ETC2 RGB, so alpha is left out of its comparison.
            double psnr = Psnr(a, b, format != 10);
            std::printf("  %-26s %-32s format %2lld -> %lld  %4dx%-4d PSNR %.2f dB\n", name.c_str(),
                        before["m_Name"].AsText().c_str(), static_cast<long long>(format),
                        static_cast<long long>(expected), w, h, psnr);
            EXPECT_GT(psnr, 30.0);
            ++transcoded;
        }
    }
    // The two counts make sure the sample exercised both branches; without them a sample lacking
    // textures would pass.
    EXPECT_GT(transcoded, 8);
    EXPECT_GT(kept, 0);
    ASSERT_FALSE(expectedResources.empty());
    for (const auto& [name, target] : Packed()) {
        if (!IsResource(name)) continue;
        SCOPED_TRACE(name);
        Bytes packed = Entry("assets/bin/Data/" + target);
        EXPECT_EQ(packed.size(), fs::file_size(SampleGame() / name));
        // The map is keyed by packed name, the same form as `target`. A resource file no converted
        // texture points into is not in the map and must match its source exactly.
        auto it = expectedResources.find(target);
        EXPECT_TRUE(packed == (it != expectedResources.end() ? it->second : Source(name)));
    }
}

// Advances by one character after a hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// The GLSL text of a program entry.
std::string Glsl(const Bytes& entry) {
    // The inner call skips the strings that start at byte 24, the outer one those right after
    // them. What follows is a 32-bit length and then that many bytes of text.
    std::int32_t pos = ShaderGles::SkipStrings(entry, ShaderGles::SkipStrings(entry, 24));
    std::uint32_t n = core::LoadU32LE(entry.data() + pos);
    return std::string(entry.begin() + pos + 4, entry.begin() + pos + 4 + n);
}

TEST_F(ConvertedSample, ShaderStoresHoldEsslThatCompiles) {
    int compiled = 0, shaders = 0;
    for (const auto& [name, target] : Packed()) {
        if (IsResource(name)) continue;
        SerializedFile source(Source(name));
        SerializedFile converted(Entry("assets/bin/Data/" + target));
        for (std::int64_t id : source.FindClass(48)) {
            // Shaders change their layout, so the source is read with the old tree and the result
            // with the new one.
            Value before = TypeTreeSerializer::Read(Trees().Old(48), source.Objects.at(id).Data);
            Value after = TypeTreeSerializer::Read(Trees().New(48), converted.Objects.at(id).Data);
            SCOPED_TRACE(name + " " + before["m_Name"].AsText());
            // The position of platform 15 in the list. It serves also as the index of that
            // platform's segment in the compressed store, as passed to Decompress below.
            std::size_t gl = 0;
            const List& platforms = before["platforms"].AsList();
            while (gl < platforms.size() && platforms[gl].AsInt() != 15) ++gl;
            // A shader without that platform has nothing to translate, and its platform list must
            // come through unchanged.
            if (gl == platforms.size()) {
                EXPECT_EQ(after["platforms"], before["platforms"]);
                continue;
            }
            ++shaders;
            // One platform remains after conversion, so its data is at index 0 whatever index it
            // was read from.
            ASSERT_EQ(after["platforms"].AsList().size(), 1u);
            EXPECT_EQ(after["platforms"][0].AsInt(), 9);
            auto oldEntries = ShaderGles::ReadEntries(ShaderGles::Decompress(before, static_cast<std::int32_t>(gl)));
            auto newEntries = ShaderGles::ReadEntries(ShaderGles::Decompress(after, 0));
            // Entries are compared in pairs by position, so the count has to match first.
            ASSERT_EQ(newEntries.size(), oldEntries.size());
            for (std::size_t i = 0; i < newEntries.size(); ++i) {
                std::int32_t type = static_cast<std::int32_t>(core::LoadU32LE(newEntries[i].data() + 4));
                std::int32_t oldType = static_cast<std::int32_t>(core::LoadU32LE(oldEntries[i].data() + 4));
                // The type stands at byte 4 of an entry. A negative EsType marks a program that
                // isn't translated, and such an entry must be kept byte for byte.
                if (ShaderGles::EsType(oldType) < 0) {
                    EXPECT_EQ(newEntries[i], oldEntries[i]);
                    continue;
                }
                EXPECT_EQ(type, ShaderGles::EsType(oldType));
                std::string text = Glsl(newEntries[i]);
                // Both stages share one text, so the number of main functions shows that neither
                // was lost or doubled.
                EXPECT_EQ(Count(text, "void main()"), Count(Glsl(oldEntries[i]), "void main()"));
                // The same text is compiled once per stage, which adds 2 to the count for each
                // translated entry.
                for (const char* stage : {"VERTEX", "FRAGMENT"}) {
                    auto result = testing::CompileEsslStage(text, stage);
                    EXPECT_TRUE(result.ok) << stage << "\n" << result.log;
                    ++compiled;
                }
            }
            // The parsed form repeats the platform and the program types outside the store, and
            // both copies must tell the same story.
            for (const Value& sub : after["m_ParsedForm"]["m_SubShaders"].AsList())
                for (const Value& pass : sub["m_Passes"].AsList()) {
                    EXPECT_EQ(pass["m_Platforms"], Value(Bytes{9}));
                    for (const char* stage : {"progVertex", "progFragment"})
                        for (const Value& program : pass[stage]["m_SubPrograms"].AsList()) {
                            std::int64_t t = program["m_GpuProgramType"].AsInt();
                            EXPECT_TRUE(t == 3 || t == 4) << t;
                        }
                }
        }
    }
    EXPECT_GE(shaders, 4);
    // At two stages per entry, 24 stands for at least 12 translated entries.
    EXPECT_GE(compiled, 24);
}

// Turns a list into strings, keeping order and duplicates, so that a mismatch prints readable
// names instead of nested values.
std::vector<std::string> Keys(const Value& list, const std::function<std::string(const Value&)>& key) {
    std::vector<std::string> keys;
    for (const Value& item : list.AsList()) keys.push_back(key(item));
    return keys;
}

TEST_F(ConvertedSample, ManagersAreMergedIntoTheShells) {
    SerializedFile merged(Entry("assets/bin/Data/globalgamemanagers"));
    EXPECT_EQ(merged.Version, "2020.3.48f1");
    EXPECT_EQ(merged.Platform, 13);
    std::vector<std::string> externals;
    for (const auto& e : merged.Externals) externals.push_back(e.Path);
    // A reference names its file by position in this list, counted from 1, with 0 for the file
    // itself. Thus 2 is sharedassets0.assets, 3 is vesk_game_managers.assets and 4 is
    // sharedassets1.assets, which is how the keys below are to be read.
    EXPECT_EQ(externals, (std::vector<std::string>{"library/unity default resources", "sharedassets0.assets",
                                                   "vesk_game_managers.assets", "sharedassets1.assets",
                                                   "resources.assets"}));
    auto object = [&](std::int32_t c) {
        auto ids = merged.FindClass(c);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
        // return one.
        EXPECT_EQ(ids.size(), 1u);
        return TypeTreeSerializer::Read(Trees().New(c), merged.Objects.at(ids[0]).Data);
    };
    // Wholesale: the game's time settings.
    EXPECT_DOUBLE_EQ(object(5)["Fixed Timestep"].AsFloat(), static_cast<double>(0.0166f));
    // The merged list holds references into several files: "3:1" is object 1 of
    // vesk_game_managers.assets, while "0:9" is object 9 of this very file.
    Value mono = object(116);
    EXPECT_EQ(Keys(mono["m_Scripts"], GameConverter::PPtrKey),
              (std::vector<std::string>{"2:1", "1:5", "3:1", "3:2", "3:3", "0:9", "4:14"}));
    EXPECT_EQ(mono["m_ScriptHashes"].AsList().size(), 4u);
    Value names = object(94);
    EXPECT_EQ(Keys(names["m_Shaders"]["m_ObjectToName"], [](const Value& v) { return v[1].AsText(); }),
              (std::vector<std::string>{"Hidden/InternalErrorShader", "Vesk/Loader", "Ovrasand/Unlit",
                                        "Ovrasand/Shadowed", "Hidden/DepthCopy"}));
    // Element 3 is Ovrasand/Shadowed. Its reference must be object 20 of the fourth external,
    // sharedassets1.assets, the packed name of the game's sharedassets0.assets.
    EXPECT_EQ(GameConverter::PPtrKey(names["m_Shaders"]["m_ObjectToName"][3][0]), "4:20");
    Value graphics = object(30);
    EXPECT_EQ(Keys(graphics["m_AlwaysIncludedShaders"], GameConverter::PPtrKey),
              (std::vector<std::string>{"1:7", "3:10"}));
    EXPECT_EQ(graphics["m_TransparencySortMode"].AsInt(), 1);
    EXPECT_DOUBLE_EQ(graphics["m_TransparencySortAxis"]["y"].AsFloat(), 0.5);
    Value resources = object(147);
    EXPECT_EQ(Keys(resources["m_Container"], [](const Value& v) { return v[0].AsText(); }),
              (std::vector<std::string>{"loader/background", "shaders/unlit", "textures/kodim"}));
    EXPECT_EQ(resources["m_DependentAssets"].AsList().size(), 3u);
    // Objects the merge does not touch keep the shell's bytes.
    core::ZipArchive shell(SamplePackage().string());
    // The unmerged managers, read straight from the package, are the reference for the bytes that
    // must stay as they were.
    SerializedFile shellFile(shell.ReadAll(shell.Get("assets/bin/Data/globalgamemanagers")));
    for (std::int32_t c : {129, 141})
        EXPECT_EQ(merged.Objects.at(merged.FindClass(c)[0]).Data, shellFile.Objects.at(shellFile.FindClass(c)[0]).Data);
}

}  // namespace
}  // namespace vesk::conversion
