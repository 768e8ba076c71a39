// Package reads by URL: text, a PNG and an Ogg Vorbis file from a ZIP made
// at test time with the zip tool, the PNG by stb_image_write and the Ogg by
// oggenc from a generated WAV.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/errors.h"
#include "core/files.h"
#include "platform/engine/headless_player.h"
#include "platform/engine/package_reader.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wmissing-field-initializers"
#pragma clang diagnostic ignored "-Wunused-function"
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb/stb_image_write.h>
#if defined(__clang__)
#pragma clang diagnostic pop
#else
#pragma GCC diagnostic pop
#endif

namespace vesk::engine {
namespace {

namespace fs = std::filesystem;

// Writes a mono 16-bit PCM file with a 44-byte header. The numbers go out in the host's byte
// order, which must be little-endian to match the format. For 22050 Hz and 0.5 s that gives 11025
// samples, or 22050 bytes of data.
void WriteWav(const std::string& path, int rate, double seconds) {
    int frames = static_cast<int>(rate * seconds);
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out the 8 bytes of the tag and the size itself, so it is the header's
    // other 36 bytes plus two bytes per sample.
    u32(36 + static_cast<std::uint32_t>(frames) * 2);
    out.write("WAVEfmt ", 8);
    // In order: chunk size 16, PCM, one channel, sample rate, bytes per second, bytes per sample
    // and bits per sample. With one channel of two bytes the byte rate is twice the sample rate.
    u32(16), u16(1), u16(1), u32(static_cast<std::uint32_t>(rate)), u32(static_cast<std::uint32_t>(rate) * 2), u16(2), u16(16);
    out.write("data", 4);
    u32(static_cast<std::uint32_t>(frames) * 2);
    // The value passes through a signed 16-bit integer first, because converting a negative double
    // straight to an unsigned type is undefined. The amplitude of 8000 is what the decoded clip is
    // measured against later.
    for (int i = 0; i < frames; ++i) u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i * 0.1))));
}

class PackageReads : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = fs::temp_directory_path() / ("vesk-reads-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::path music = root_ / "src" / "assets" / "vesk-shell" / "patcher" / "music";
        fs::path pictures = root_ / "src" / "assets" / "vesk-shell" / "patcher" / "tovlings";
        fs::create_directories(music);
        fs::create_directories(pictures);
        core::WriteTextFile((pictures / "list.json").string(), "[\"a.png\"]");
        // 3 x 2 pixels, red first, then a colour per pixel.
        std::vector<std::uint8_t> rgba(6 * 4);
        for (int i = 0; i < 6; ++i) {
            std::uint8_t* px = &rgba[i * 4];
            px[0] = static_cast<std::uint8_t>(255 - i * 40);
            px[1] = static_cast<std::uint8_t>(i * 40);
            px[2] = 7;
            px[3] = 255;
        }
        ASSERT_TRUE(stbi_write_png((pictures / "a.png").string().c_str(), 3, 2, 4, rgba.data(), 12));
        std::vector<std::uint8_t> grey(16 * 8 * 3, 128);
        ASSERT_TRUE(stbi_write_jpg((pictures / "b.jpg").string().c_str(), 16, 8, 3, grey.data(), 90));
        core::WriteTextFile((pictures / "broken.png").string(), "not a picture");
        WriteWav((root_ / "t.wav").string(), 22050, 0.5);
        std::string oggenc = "oggenc -Q -o " + (music / "t.ogg").string() + " " + (root_ / "t.wav").string();
        ASSERT_EQ(std::system(oggenc.c_str()), 0);
        std::string zip = "cd " + (root_ / "src").string() + " && zip -q -r " + (root_ / "base.apk").string() + " assets";
        ASSERT_EQ(std::system(zip.c_str()), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }

    // Such a URL names two things: the archive's path up to "!/" and the entry inside it after
    // that.
    static std::string Url(const std::string& path) {
        return "jar:file://" + (root_ / "base.apk").string() + "!/assets/vesk-shell/" + path;
    }

    template <class Read>
    static void RunUntilDone(HeadlessPlayer& player, const Read& read) {
        // A read is finished by running frames, so waiting without RunFrame would never end. The
        // pauses give background work time, and 2000 rounds keep a stuck read from hanging the
        // test.
        for (int i = 0; i < 2000 && !read->IsDone(); ++i) {
            player.RunFrame();
            if (!read->IsDone()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(read->IsDone());
    }

    static fs::path root_;
};

fs::path PackageReads::root_;

TEST_F(PackageReads, TextPictureAndMusicArriveDecodedOnLaterFrames) {
    HeadlessPlayer player({});
    player.Start();
    // All four reads are started before any frame runs, so they are under way together. The waits
    // below may come in any order, since frames run for one read also serve the others.
    auto text = player.ReadText(Url("patcher/tovlings/list.json"));
    auto picture = player.ReadTexture(Url("patcher/tovlings/a.png"));
    auto music = player.ReadAudioClip(Url("patcher/music/t.ogg"));
    auto photo = player.ReadTexture(Url("patcher/tovlings/b.jpg"));
    // Nothing is done within the frame that asked.
    EXPECT_FALSE(text->IsDone());
    RunUntilDone(player, text);
    RunUntilDone(player, picture);
    RunUntilDone(player, music);
    RunUntilDone(player, photo);
    ASSERT_FALSE(photo->Failed()) << *photo->Error();
    EXPECT_EQ(photo->Result()->width(), 16);
    EXPECT_EQ(photo->Result()->height(), 8);
    // JPEG is lossy, so the grey may be off by a little. The file has no alpha channel, and the
    // decoder fills in 255.
    EXPECT_NEAR(photo->Result()->pixels()[0], 128, 3);
    EXPECT_EQ(photo->Result()->pixels()[3], 255);
    EXPECT_FALSE(text->Failed());
    EXPECT_EQ(text->Result(), "[\"a.png\"]");
    ASSERT_FALSE(picture->Failed()) << *picture->Error();
    const auto& texture = picture->Result();
    EXPECT_EQ(texture->width(), 3);
    EXPECT_EQ(texture->height(), 2);
    // The texture is named after the file, without folder or extension.
    EXPECT_EQ(texture->name, "a");
    // The first eight bytes are the first two pixels as they were written, so rows arrive top
    // first and channels in the order red, green, blue, alpha.
    EXPECT_EQ(std::vector<std::uint8_t>(texture->pixels().begin(), texture->pixels().begin() + 8),
              (std::vector<std::uint8_t>{255, 0, 7, 255, 215, 40, 7, 255}));
    ASSERT_FALSE(music->Failed()) << *music->Error();
    const auto& clip = music->Result();
    EXPECT_EQ(clip->channels(), 1);
    EXPECT_EQ(clip->frequency(), 22050);
    EXPECT_NEAR(clip->length(), 0.5, 0.01);
    float peak = 0;
    for (float s : clip->data()) peak = std::max(peak, std::fabs(s));
    // A sample of 8000 on a 16-bit scale is about 0.244. The tolerance covers the lossy Ogg
    // coding.
    EXPECT_NEAR(peak, 8000.0 / 32768.0, 0.05);
    EXPECT_EQ(player.ReadsInFlight(), 0u);
}

TEST_F(PackageReads, FailuresAreReportedOnTheRequest) {
    HeadlessPlayer player({});
    player.Start();
    // The reads have different result types, so a case keeps the common operation for waiting and
    // a getter for the error. The getter is called after the wait, when the error is there.
    struct Case {
        std::shared_ptr<AsyncOperation> op;
        std::function<std::optional<std::string>()> error;
        std::string expected;
    };
    auto missing = player.ReadText(Url("patcher/none.json"));
    auto notPicture = player.ReadTexture(Url("patcher/tovlings/broken.png"));
    auto notOgg = player.ReadAudioClip(Url("patcher/tovlings/list.json"));
    // The package itself does not exist here, unlike the missing entry above. The expected text
    // stops after the error's name, so the rest of the message is left open.
    auto noPackage = player.ReadText("jar:file://" + (root_ / "none.apk").string() + "!/assets/x");
    auto scheme = player.ReadText("https://example.invalid/x");
    std::vector<Case> cases{
        {missing, [&] { return missing->Error(); }, "FileNotFoundError: No entry assets/vesk-shell/patcher/none.json"},
        {notPicture, [&] { return notPicture->Error(); }, "InvalidDataError: Cannot decode picture"},
        {notOgg, [&] { return notOgg->Error(); }, "InvalidDataError: Not an Ogg Vorbis stream"},
        {noPackage, [&] { return noPackage->Error(); }, "FileNotFoundError: "},
        {scheme, [&] { return scheme->Error(); }, "NotSupportedError: Unsupported URL"},
    };
    for (auto& c : cases) {
        RunUntilDone(player, c.op);
        auto error = c.error();
        ASSERT_TRUE(error) << c.expected;
        // Searching backwards from position 0 can match just at the start, so this asks whether
        // the error begins with the expected text.
        EXPECT_EQ(error->rfind(c.expected, 0), 0u) << *error;
    }
}

// A routine waits for a read without blocking frames.
class PictureLoader : public Behaviour {
public:
    explicit PictureLoader(std::string url) : url_(std::move(url)) {}
    std::shared_ptr<Texture2D> picture;
    std::int64_t startFrame = 0, doneFrame = 0;
    void Start() override { StartRoutine(Load()); }
    Routine Load() {
        startFrame = engine().Time().frameCount;
        auto read = engine().ReadTexture(url_);
        // The routine is suspended here until the read is done, while the player goes on running
        // frames.
        co_await read;
        doneFrame = engine().Time().frameCount;
        // A failed read leaves the picture null, and the test then reports it after its last
        // round.
        if (!read->Failed()) picture = read->Result();
    }

private:
    std::string url_;
};

TEST_F(PackageReads, RoutineWaitsForARead) {
    HeadlessPlayer player({});
    std::shared_ptr<PictureLoader> loader;
    player.SetScene(0, "s", [&](Engine& e) {
        loader = e.CreateGameObject("l")->AddComponent<PictureLoader>(Url("patcher/tovlings/a.png"));
    });
    player.Start();
    ASSERT_TRUE(loader);
    // The loop waits for the picture, not for a number of frames, because how many frames a read
    // takes depends on the machine.
    for (int i = 0; i < 2000 && !loader->picture; ++i) {
        player.RunFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(loader->picture);
    // Even a very fast read must not resume the routine in the frame that asked for it.
    EXPECT_GT(loader->doneFrame, loader->startFrame);
}

// Damaged pictures are refused with the documented error; the JPEG below
// once drove a decoder's Huffman table past its end.
TEST(PictureDecoding, DamagedPicturesAreRefused) {
    const Bytes jpegWithOverfullHuffmanTable = {0xff, 0xff, 0xff, 0xd8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xc4, 0x76, 0x00, 0x00, 0x00, 0xc4, 0xc4, 0x2b, 0xc4, 0xc4, 0xc4, 0xc4, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc4, 0xc4, 0xc4, 0xc4, 0xc4, 0xc4, 0xc4, 0xc4, 0xc4, 0xc4, 0xc4, 0xc4, 0xc4, 0xc4, 0xc4, 0xc4, 0x46, 0x00, 0xc4, 0xc4, 0xc4, 0xc4, 0xc4, 0xc4, 0xc4, 0xc4};
    // A correct PNG signature followed by zeros gets past format detection but offers no usable
    // header.
    Bytes png(64, 0);
    const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::copy(signature, signature + 8, png.begin());
    for (const Bytes& image : {jpegWithOverfullHuffmanTable, png, Bytes{0xFF, 0xD8, 0xFF}, Bytes{'G', 'I', 'F'}}) {
        // The decoder is called directly, without a player, so the exception itself is seen here
        // rather than the text a read request would report.
        EXPECT_THROW(DecodeTexture(image), InvalidDataError);
    }
}

}  // namespace
}  // namespace vesk::engine
