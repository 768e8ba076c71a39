// The loader's cube, pictures and music on a simulated device.

#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdio>
#include <set>

#include "core/byte_writer.h"
#include "loader_test_support.h"
#include "platform/android/android_names.h"

namespace vesk::loader::testing {
namespace {

// Fixture for packages whose pictures and music vary by test. Storage access is already granted,
// so the first start goes to the import face, where the cube, its camera and the music can be
// checked.
class AnimationTest : public DeviceTest {
protected:
    // A device whose package holds `extra` files below vesk-shell/patcher.
    void CreateWith(const std::function<void(const fs::path& patcher)>& extra) {
        android::DeviceSettings settings;
        settings.storageAccess = true;
        android::DeviceSetup setup;
        setup.assetsFolder = MakeAssets();
        setup.settings = settings;
        // The extra files go in after MakeAssets has given the folder and before CreateDevice
        // receives it, so they are in place when the device is set up.
        extra(fs::path(setup.assetsFolder) / "vesk-shell/patcher");
        android::CreateDevice(Device(), setup);
    }
    void StartOnImportFace() {
        StartApp(Granted());
        ASSERT_TRUE(RunUntil([&] { return Loader().patcherShown(); })) << Screen();
    }
};

// Writes a 4x4 opaque picture in which only the red channel varies: 255 gives white, 0 gives cyan.
// The last argument of the write call is the row stride, 4 pixels of 4 bytes.
void WritePng(const fs::path& path, std::uint8_t red) {
    std::vector<std::uint8_t> rgba(4 * 4 * 4, 255);
    for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i] = red;
    fs::create_directories(path.parent_path());
    ASSERT_NE(stbi_write_png(path.string().c_str(), 4, 4, 4, rgba.data(), 16), 0);
}

// Two seconds of a tone, as Ogg Vorbis (through oggenc).
void WriteOgg(const fs::path& path) {
    const int rate = 22050, frames = rate * 2;
    core::ByteWriter wav;
    auto text = [&](const char* s) { wav.Append(std::string_view(s)); };
    text("RIFF");
    // The RIFF size counts everything after this field: 4 bytes for WAVE, 24 for the fmt chunk, 8
    // for the data header, then the samples. Here 36 + 44100 * 2 = 88236.
    wav.U32LE(static_cast<std::uint32_t>(36 + frames * 2));
    text("WAVE");
    text("fmt ");
    wav.U32LE(16);
    // Format 1 is plain PCM, and the next field is one channel. That makes a frame 2 bytes, which
    // the byte rate and block size below must agree with.
    wav.U16LE(1);
    wav.U16LE(1);
    wav.U32LE(rate);
    wav.U32LE(rate * 2);
    wav.U16LE(2);
    wav.U16LE(16);
    text("data");
    wav.U32LE(static_cast<std::uint32_t>(frames * 2));
    // A step of 0.05 radians at 22050 Hz is a tone of about 175 Hz. Going through int16_t keeps
    // the bit pattern of negative samples in the unsigned write.
    for (int i = 0; i < frames; ++i)
        wav.U16LE(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i * 0.05))));
    fs::create_directories(path.parent_path());
    const std::string wavPath = path.string() + ".wav";
    core::WriteFile(wavPath, wav.Data());
    // Needs oggenc on the path. A non-zero exit status fails the test here.
    ASSERT_EQ(std::system(("oggenc -Q -o '" + path.string() + "' '" + wavPath + "'").c_str()), 0);
    fs::remove(wavPath);
}

TEST_F(AnimationTest, CubeBouncesToTheBeatInABlackOrthographicView) {
    CreateWith([](const fs::path&) {});
    StartOnImportFace();
    GameLoader& loader = Loader();
    auto camera = loader.viewObject()->GetComponent<engine::Camera>();
    ASSERT_TRUE(camera);
    EXPECT_TRUE(camera->orthographic);
    EXPECT_EQ(camera->orthographicSize, 5);
    EXPECT_EQ(camera->depth, -50);
    EXPECT_EQ(camera->clearFlags, engine::CameraClearFlags::SolidColor);
    EXPECT_EQ(loader.viewObject()->transform().position().z, -10);
    auto mesh = loader.cubeObject()->GetComponent<engine::MeshFilter>()->mesh;
    // Four vertices for each of six faces, not eight shared corners; 36 indices are two triangles
    // per face.
    EXPECT_EQ(mesh->vertices.size(), 24u);
    EXPECT_EQ(mesh->triangles.size(), 36u);
    EXPECT_EQ(mesh->bounds.size, (engine::Vector3{1, 1, 1}));
    EXPECT_EQ(loader.cubeMaterial()->mainTexture, nullptr);  // no pictures in this package
    EXPECT_EQ(loader.music(), nullptr);                      // nor music

    // The wave climbs from 0 to 1 over one period and falls back over the next, so beat 2 gives 0
    // with period 1 but 0.5 with period 4. Negative beats mirror: -1 with period 4 gives 0.25.
    struct Case {
        float beat, period, wave;
    } waves[] = {{0, 1, 0}, {0.5f, 1, 0.5f}, {1, 1, 1}, {1.5f, 1, 0.5f}, {2, 1, 0}, {2, 4, 0.5f}, {4, 4, 1}, {-1, 4, 0.25f}};
    for (const Case& c : waves) EXPECT_FLOAT_EQ(GameLoader::PingPong(c.beat, c.period), c.wave) << c.beat << " " << c.period;

    const float h = 5, w = h * 1920.0f / 1080.0f;
    // The cube's centre stays 1.2 units inside the view and crosses it in one beat sideways, in
    // four beats upwards. At beat 1, x is at the right end, 8.889 - 1.2 = 7.689, and y is a
    // quarter up, -3.8 + 7.6 * 0.25 = -1.9.
    struct Place {
        float beat, x, y;
    } places[] = {{0, 1.2f - w, 1.2f - h}, {1, w - 1.2f, (1.2f - h) + (2 * h - 2.4f) * 0.25f}, {4, 1.2f - w, h - 1.2f}};
    for (const Place& p : places) {
        loader.SetFallbackBeatClock(p.beat);
        loader.AnimateCube();
        const engine::Transform& t = loader.cubeObject()->transform();
        EXPECT_NEAR(t.localPosition.x, p.x, 1e-4) << p.beat;
        EXPECT_NEAR(t.localPosition.y, p.y, 1e-4) << p.beat;
        // The pulse is largest on the beat.
        EXPECT_NEAR(t.localScale.x, 1.6f * 1.12f, 1e-4);
    }

    loader.OnMenuStarted();
    EXPECT_FALSE(loader.viewObject()->activeSelf());
    EXPECT_FALSE(loader.cubeObject()->activeSelf());
    EXPECT_FALSE(loader.patcherShown());
}

TEST_F(AnimationTest, PicturesChangeEveryFourBeatsAndMusicPlaysWithItsLine) {
    CreateWith([](const fs::path& patcher) {
        WritePng(patcher / "tovlings/red.png", 255);
        WritePng(patcher / "tovlings/blue.png", 0);
        // The list names a picture that was never written; the loader must skip it and still end
        // up with the other two.
        core::WriteTextFile((patcher / "tovlings/list.json").string(), "[\"red.png\", \"missing.png\", \"blue.png\"]");
        WriteOgg(patcher / "music/a.ogg");
        WriteOgg(patcher / "music/b.ogg");
        core::WriteTextFile((patcher / "music/tracks.json").string(),
                            R"({"artist": "The Band", "license": "CC BY 4.0", "tracks": [
                                {"file": "a.ogg", "title": "Fast", "composer": "", "bpm": 200},
                                {"file": "b.ogg", "title": "Slow", "composer": "Someone", "bpm": 130}]})");
    });
    StartOnImportFace();
    GameLoader& loader = Loader();
    // Pictures and music may need several frames to load. The loop below dereferences playing(),
    // so a track must be present first.
    ASSERT_TRUE(RunUntil([&] { return loader.tovlings().size() == 2 && loader.playing().has_value(); })) << Screen();
    EXPECT_TRUE(loader.cubeMaterial()->mainTexture == loader.tovlings()[0] ||
                loader.cubeMaterial()->mainTexture == loader.tovlings()[1]);

    // Two tracks alternate; each plays at its tempo, halved above 160.
    std::set<std::string> titles;
    // Starts empty, so the first track already counts as an alternation; a count of five means
    // four real switches.
    std::string last;
    int changes = 0, alternations = 0;
    auto texture = loader.cubeMaterial()->mainTexture;
    for (int frame = 0; frame < 20000 && alternations < 5; ++frame) {
        player_->RunFrame();
        ::usleep(200);
        if (loader.playing()->title != last) {
            ++alternations;
            last = loader.playing()->title;
            titles.insert(last);
            EXPECT_EQ(loader.bpm(), last == "Fast" ? 100.0f : 130.0f);
            // As the screen shows it, with its quotes escaped.
            const std::string line = last == "Fast" ? "Music: \\\"Fast\\\" by The Band. CC BY 4.0"
                                                    : "Music: \\\"Slow\\\" by Someone. CC BY 4.0";
            player_->RunFrame();
            EXPECT_TRUE(Shows(line)) << Screen();
        }
        if (loader.cubeMaterial()->mainTexture != texture) {
            ++changes;
            texture = loader.cubeMaterial()->mainTexture;
        }
    }
    EXPECT_EQ(titles.size(), 2u);
    EXPECT_GE(alternations, 4);
    EXPECT_GE(changes, 1);

    // On the menu's start the music fades out in about 0.53 s, then stops.
    ASSERT_TRUE(RunUntil([&] { return loader.music()->isPlaying() && loader.music()->time() < 0.5; }));
    // The wait above leaves about 1.5 s of the two-second track, so the stop checked below comes
    // from the fade and not from the track's end.
    loader.OnMenuStarted();
    for (int frame = 0; frame < 30; ++frame) player_->RunFrame();
    EXPECT_TRUE(loader.music()->isPlaying());
    // From 0.8 the volume drops 1.5 per second, or 0.025 a frame: after 30 frames 0.05 is left,
    // which two more use up. The third frame below leaves room for rounding.
    EXPECT_NEAR(loader.music()->volume, 0.8f - 30 * 1.5f / 60, 1e-3);
    for (int frame = 0; frame < 3; ++frame) player_->RunFrame();
    EXPECT_FALSE(loader.music()->isPlaying());
    EXPECT_FALSE(loader.fadingOut());
}

}  // namespace
}  // namespace vesk::loader::testing
