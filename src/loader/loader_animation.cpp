// The loader's visuals and music: a cube that turns, pulses and bounces to
// the beat in a black orthographic view, pictures from the package on its
// faces, and background music from the package's track list.

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "loader/game_loader.h"
#include "platform/engine/json_record.h"

namespace vesk::loader {

namespace {

using engine::Vector3;

Vector3 Add(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 Sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 Half(const Vector3& a) { return {a.x / 2, a.y / 2, a.z / 2}; }
// The order of the arguments decides the direction of the result, and BuildCubeMesh relies on it
// for the winding of its faces.
Vector3 Cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Lerp(float a, float b, float t) { return a + (b - a) * t; }
// Maps 0 to 0, 0.5 to 0.5 and 1 to 1 with no slope at either end, so a turn starts and stops
// softly. The input must already lie within 0 to 1.
float SmoothStep(float t) { return 3 * t * t - 2 * t * t * t; }

GameLoader::Track ReadTrack(const engine::JsonRecord& record) {
    return {record.Text("file"), record.Text("title"), record.Text("composer"), record.Int("bpm")};
}

}  // namespace

// Has to run before the first Update, since AnimateCube uses the camera and the cube's transform,
// and the picture code uses the material.
void GameLoader::BuildVoid() {
    view_ = engine().CreateGameObject("Void Camera");
    camera_ = view_->AddComponent<engine::Camera>();
    // As children of the loader's object, the camera and the cube stay alive with it across scene
    // changes.
    view_->SetParent(gameObject(), false);
    view_->transform().SetPosition({0, 0, -10});
    camera_->clearFlags = engine::CameraClearFlags::SolidColor;
    camera_->backgroundColor = {0, 0, 0, 1};
    camera_->orthographic = true;
    // This is half the visible height, so the view covers 10 units from top to bottom.
    camera_->orthographicSize = 5;
    camera_->depth = -50;
    // Switches off the objects of the other cameras, so that only this view is drawn.
    for (const auto& other : engine().FindObjectsOfType<engine::Camera>())
        if (other != camera_)
            if (auto object = other->gameObject()) object->SetActive(false);
    if (engine().FindObjectsOfType<engine::AudioListener>().empty()) view_->AddComponent<engine::AudioListener>();

    // If neither lookup finds a shader, the material is still made from the second name, so
    // cubeMaterial_ is never null after this step.
    std::optional<engine::Shader> shader = engine().FindShader("Sprites/Default");
    if (!shader) shader = engine().FindShader("UI/Default");
    cubeMaterial_ = std::make_shared<engine::Material>(shader.value_or(engine::Shader{"UI/Default"}));

    cube_ = engine().CreateGameObject("Tovling Cube");
    cube_->SetParent(gameObject(), false);
    cube_->AddComponent<engine::MeshFilter>()->mesh = BuildCubeMesh();
    cube_->AddComponent<engine::MeshRenderer>()->material = cubeMaterial_;
    cube_->transform().localScale = {CubeSize, CubeSize, CubeSize};
}

// Builds a cube of side 1 around the origin. The faces share no vertices, because each needs its
// own grey and its own full picture: 24 vertices and 36 indices in all.
std::shared_ptr<engine::Mesh> GameLoader::BuildCubeMesh() {
    struct Face {
        Vector3 normal;
        float grey;
    };
    // The greys go into the vertex colours and give the sides different brightness without any
    // light in the scene.
    static constexpr Face faces[] = {{{0, 0, 1}, 1.0f},  {{0, 0, -1}, 0.55f}, {{0, 1, 0}, 0.85f},
                                     {{0, -1, 0}, 0.45f}, {{1, 0, 0}, 0.72f},  {{-1, 0, 0}, 0.62f}};
    auto mesh = std::make_shared<engine::Mesh>();
    mesh->name = "Tovling Cube";
    for (const Face& face : faces) {
        const Vector3& n = face.normal;
        // The up vector must not be parallel to the normal, or the cross product would be zero;
        // the top and bottom faces therefore use the z axis.
        Vector3 u = std::abs(n.y) > 0.5f ? Vector3{0, 0, 1} : Vector3{0, 1, 0};
        Vector3 r = Cross(u, n);
        int s = static_cast<int>(mesh->vertices.size());
        // The four corners go round the face in the same order as the texture coordinates below.
        // For the normal (0, 0, 1), r is (1, 0, 0) and the first corner is (-0.5, -0.5, 0.5).
        mesh->vertices.push_back(Half(Sub(Sub(n, r), u)));
        mesh->vertices.push_back(Half(Sub(Add(n, r), u)));
        mesh->vertices.push_back(Half(Add(Add(n, r), u)));
        mesh->vertices.push_back(Half(Add(Sub(n, r), u)));
        for (engine::Vector2 uv : {engine::Vector2{0, 0}, engine::Vector2{1, 0}, engine::Vector2{1, 1}, engine::Vector2{0, 1}}) {
            mesh->uv.push_back(uv);
            mesh->colors.push_back({face.grey, face.grey, face.grey, 1});
        }
        // Two triangles share the diagonal from s to s + 2; for the second face, where s is 4,
        // they are 4 6 5 and 4 7 6.
        for (int index : {s, s + 2, s + 1, s, s + 3, s + 2}) mesh->triangles.push_back(index);
    }
    mesh->RecalculateBounds();
    return mesh;
}

// Follows the playback time, so the cube stays on the beat even when frames are dropped: 30 s at
// 120 bpm is beat 60. Without playing music, the clock that Update advances takes over.
float GameLoader::BeatPosition() const {
    if (music_ && music_->isPlaying() && music_->clip) return static_cast<float>(music_->time()) * bpm_ / 60.0f;
    return fallbackBeatClock_;
}

// Goes from 0 to 1 in one period and back in the next. With a period of 4, beat 6 gives 1.5 and so
// 0.5. Using floor keeps the result in range for negative beats as well.
float GameLoader::PingPong(float beat, float period) {
    float t = beat / period;
    t -= 2 * std::floor(t / 2);
    return t < 1 ? t : 2 - t;
}

void GameLoader::AnimateCube() {
    if (!cube_) return;
    const float p = BeatPosition();
    const float f = p - std::floor(p);
    // The turn takes the first 0.4 of a beat and then rests. At p = 3.2 the eased part is 0.5 and
    // step is 3.5; at the end of the beat it reaches 4, where the next beat begins, so there is no
    // jump.
    const float step = std::floor(p) + SmoothStep(std::clamp(f * 2.5f, 0.0f, 1.0f));
    engine::Transform& t = cube_->transform();
    t.localRotation = engine::Quaternion::Euler(step * 45 + 20, step * 90, step * 30);
    // A pulse that peaks on the beat and dies away: 1.6 grows to 1.792 at f = 0 and is back to
    // about 1.606 at f = 0.5.
    const float scale = CubeSize * (1 + 0.12f * std::exp(-7 * f));
    t.localScale = {scale, scale, scale};
    const float h = camera_->orthographicSize, w = h * camera_->aspect();
    // Keeps the cube's centre 1.2 units inside the edges, so with h = 5 it moves between -3.8 and
    // 3.8 vertically.
    t.localPosition = {Lerp(1.2f - w, w - 1.2f, PingPong(p, BeatsPerSideCrossing)),
                       Lerp(1.2f - h, h - 1.2f, PingPong(p, BeatsPerVerticalCrossing)), 0};
    // Every four beats both movements are at an end of their path, so the picture changes while
    // the cube is in a corner: at beat 4 top left, at beat 8 bottom left.
    const auto bar = static_cast<std::int32_t>(std::floor(p / 4));
    if (bar != lastCornerBar_) {
        // The first pass only records the bar, so the picture already on the cube is kept.
        if (lastCornerBar_ != INT_MIN) PickRandomTovling();
        lastCornerBar_ = bar;
    }
}

void GameLoader::PickRandomTovling() {
    // With a single picture already on the cube, the loop below would never find a different one.
    if (tovlings_.size() < 2) return;
    const int count = static_cast<int>(tovlings_.size());
    std::shared_ptr<engine::Texture2D> next;
    do {
        next = tovlings_[static_cast<std::size_t>(engine().RandomRange(0, count))];
    } while (next == cubeMaterial_->mainTexture);
    cubeMaterial_->mainTexture = next;
}

// Reads the pictures one after another, so the cube shows the first as soon as it arrives and
// PickRandomTovling works with those loaded so far.
engine::Routine GameLoader::LoadTovlings() {
    const std::string folder = boot_.ShellUrl("patcher/tovlings");
    auto list = engine().ReadText(folder + "/list.json");
    co_await list;
    if (list->Failed()) co_return;
    const std::string& text = list->Result();
    // The text must be a bare JSON array, because it is wrapped into an object before parsing:
    // ["a.png"] becomes {"names":["a.png"]}.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos || text[text.find_first_not_of(" \t\r\n")] != '[')
        throw InvalidDataError("The picture list holds no names.");
    const std::vector<std::string> names = engine::JsonRecord::Parse("{\"names\":" + text + "}").TextList("names");
    for (const std::string& name : names) {
        auto read = engine().ReadTexture(folder + "/" + name);
        co_await read;
        // One picture that cannot be read is skipped without losing the others.
        if (read->Failed() || !read->Result()) continue;
        std::shared_ptr<engine::Texture2D> texture = read->Result();
        texture->wrapMode = engine::TextureWrapMode::Clamp;
        tovlings_.push_back(texture);
        // The nth picture replaces the current one with a chance of 1/n, which gives each an equal
        // share when no bar change steps in: the second of three stays with 1/2 times 2/3, or 1/3.
        if (tovlings_.size() == 1 || engine().RandomValue() < 1.0f / static_cast<float>(tovlings_.size()))
            cubeMaterial_->mainTexture = texture;
    }
}

// Plays random tracks until the menu shows. A missing list, an empty one or a clip that cannot be
// read ends the routine, and the loader goes on without music.
engine::Routine GameLoader::PlayMusic() {
    const std::string folder = boot_.ShellUrl("patcher/music");
    auto list = engine().ReadText(folder + "/tracks.json");
    co_await list;
    if (list->Failed()) co_return;
    engine::JsonRecord record = engine::JsonRecord::Parse(list->Result());
    TrackList tracks{record.Text("artist"), record.Text("license"), {}};
    for (const engine::JsonRecord& track : record.RecordList("tracks")) tracks.tracks.push_back(ReadTrack(track));
    trackList_ = tracks;
    if (tracks.tracks.empty()) co_return;
    music_ = gameObject()->AddComponent<engine::AudioSource>();
    // Without looping, isPlaying turns false at the end of a track, which is what lets the loop
    // below choose the next.
    music_->loop = false;
    const int count = static_cast<int>(tracks.tracks.size());
    // Matches no index, so the first pick is free; later ones are drawn again until they differ,
    // unless there is only one track.
    int previous = -1;
    while (!launcher_.MenuShown()) {
        int pick = engine().RandomRange(0, count);
        while (count > 1 && pick == previous) pick = engine().RandomRange(0, count);
        previous = pick;
        const Track& track = tracks.tracks[static_cast<std::size_t>(pick)];
        auto clip = engine().ReadAudioClip(folder + "/" + track.file);
        co_await clip;
        // The menu can appear while the clip is loading, so this is checked again before anything
        // starts to play.
        if (clip->Failed() || !clip->Result() || launcher_.MenuShown()) co_return;
        // A missing or zero tempo becomes 100. Values above 160 are then halved until they fit, so
        // 174 gives 87 and the cube moves on every second beat.
        bpm_ = track.bpm > 0 ? static_cast<float>(track.bpm) : DefaultBpm;
        while (bpm_ > 160) bpm_ /= 2;
        playing_ = track;
        music_->clip = clip->Result();
        music_->volume = 0.8f;
        music_->Play();
        while (music_->isPlaying() && !launcher_.MenuShown()) co_await engine::NextFrame{};
    }
}

void GameLoader::FadeOutMusic() {
    if (!fadingOut_ || !music_) return;
    // Falls by 1.5 per second of real time, so from 0.8 it is silent after about 0.53 s.
    music_->volume -= 1.5f * static_cast<float>(engine().Time().unscaledDeltaTime);
    if (music_->volume <= 0) {
        music_->Stop();
        fadingOut_ = false;
    }
}

std::string GameLoader::MusicLine() const {
    if (!playing_ || !trackList_) return "";
    std::string line = "Music: \"" + playing_->title + "\"";
    // A track without a composer of its own is credited to the list's artist; if both are empty,
    // the line has no by part.
    const std::string& by = playing_->composer.empty() ? trackList_->artist : playing_->composer;
    if (!by.empty()) line += " by " + by;
    return line + ". " + trackList_->license;
}

}  // namespace vesk::loader
