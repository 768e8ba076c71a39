/*
 * Runs a device out of a folder: settings loaded at construction supply the names from which its
 * paths are built, and Java calls pass through a table of handles. In turns argument handles into
 * objects, the SimObject found by Lookup does the work, and Out stores returned objects under new
 * handles. StartActivity records an exit code for a restart or runs PickAndCopy on a thread of its
 * own, which reports through a status file and the mutex-guarded event list. CreateDevice writes
 * the folder that the constructor expects.
 */
#include "platform/android/simulated_device.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "core/errors.h"
#include "core/file_replacement.h"
#include "core/files.h"
#include "core/zip_archive.h"
#include "platform/android/android_names.h"
#include "platform/android/package_builder.h"

namespace vesk::android {

namespace fs = std::filesystem;

namespace {

std::string Join(const std::string& a, const std::string& b) { return (fs::path(a) / b).string(); }

// True when `path` lies at or below `root`, both resolved through links.
bool Inside(const fs::path& root, const fs::path& path, bool strictly) {
    std::error_code ec;
    // weakly_canonical resolves links in the part that exists and keeps the rest as text, so a
    // target folder not made yet can be tested. A path that cannot be resolved counts as outside.
    fs::path r = fs::weakly_canonical(root, ec);
    if (ec) return false;
    fs::path p = fs::weakly_canonical(path, ec);
    if (ec) return false;
    // Compares whole components: with root /d/files, the path /d/files2/x differs at "files2" and
    // is outside, though its text starts with the root's.
    auto [rootEnd, pathAt] = std::mismatch(r.begin(), r.end(), p.begin(), p.end());
    if (rootEnd != r.end()) return false;
    // With `strictly` the root itself is refused, so the picker cannot replace the whole data
    // folder.
    return !strictly || pathAt != p.end();
}

void WriteStatus(const std::string& path, const std::string& text) {
    // Whole texts only: written beside, then moved over the old one.
    core::ReplaceFile(path, path + ".writing", ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

SimulatedDevice::SimulatedDevice(const std::string& folder, SimulatedDeviceOptions options)
    : folder_(fs::absolute(folder).lexically_normal().string()), options_(std::move(options)) {
    while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
    if (!fs::is_regular_file(SettingsPath()))
        throw FileNotFoundError("No simulated device in " + folder_ + " (no settings.json).");
    settings_ = DeviceSettings::Load(SettingsPath());
}

// A std::thread destroyed while joinable ends the process, and the picker uses this object's
// members, so destruction waits for the copy to end.
SimulatedDevice::~SimulatedDevice() {
    if (picker_.joinable()) picker_.join();
}

std::string SimulatedDevice::SettingsPath() const { return Join(folder_, "settings.json"); }
std::string SimulatedDevice::PackagePath() const {
    return Join(folder_, "data/app/" + settings_.packageName + "/base.apk");
}
std::string SimulatedDevice::SharedStorage() const { return Join(folder_, "storage/emulated/0"); }
std::string SimulatedDevice::PersistentDataPath() const {
    return Join(SharedStorage(), "Android/data/" + settings_.packageName + "/files");
}
std::string SimulatedDevice::ObbFolder() const { return Join(SharedStorage(), "Android/obb/" + settings_.packageName); }
std::string SimulatedDevice::ContentRoot() const { return Join(SharedStorage(), "VESK"); }
// Version code 7 of package a.b gives "main.7.a.b.obb", so an update with another version code
// looks for another file.
std::string SimulatedDevice::ObbPath() const {
    return Join(ObbFolder(), "main." + std::to_string(settings_.versionCode) + "." + settings_.packageName + ".obb");
}

// Opens the archive on each call once a build id and the file exist, so the answer follows the
// file on disk. An Error while reading it counts as not mounted.
bool SimulatedDevice::ObbMounted() const {
    if (settings_.buildId.empty() || !fs::is_regular_file(ObbPath())) return false;
    try {
        core::ZipArchive obb(ObbPath());
        return !obb.Entries().empty() && obb.Entries().front().name == "assets/" + settings_.buildId;
    } catch (const Error&) {
        return false;
    }
}

engine::ApplicationInfo SimulatedDevice::Application() const {
    engine::ApplicationInfo info;
    info.identifier = settings_.packageName;
    info.version = settings_.versionName;
    info.dataPath = PackagePath();
    info.persistentDataPath = PersistentDataPath();
    info.streamingAssetsPath = "jar:file://" + (ObbMounted() ? ObbPath() : PackagePath()) + "!/assets";
    return info;
}

std::vector<std::string> SimulatedDevice::Events() const {
    std::lock_guard lock(eventsMutex_);
    return events_;
}

void SimulatedDevice::Note(const std::string& event) {
    std::lock_guard lock(eventsMutex_);
    events_.push_back(event);
}

// Does nothing when no picker ran or it was already joined. It must not be called from pickerStep,
// which runs on the thread being joined.
void SimulatedDevice::WaitForPicker() {
    if (picker_.joinable()) picker_.join();
}

std::string SimulatedDevice::LocalPath(const std::string& androidPath) const {
    std::string root = kSharedStorageRoot;
    // The added slash keeps a sibling such as root + "1" from passing as a path below the root.
    if (androidPath != root && !androidPath.starts_with(root + "/"))
        throw InvalidDataError("Not a shared-storage path: " + androidPath);
    // relative_path drops the leading slash, which would otherwise make the join below discard
    // SharedStorage. Normalizing moves any surplus ".." to the front: "/a/../../x" becomes "../x"
    // and is refused, while "/a/../x" becomes "x" and passes.
    fs::path relative = fs::path(androidPath.substr(root.size())).relative_path().lexically_normal();
    if (!relative.empty() && *relative.begin() == "..")
        throw InvalidDataError("Not a shared-storage path: " + androidPath);
    fs::path local = fs::path(SharedStorage()) / relative;
    std::string text = local.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// ---------------------------------------------------------------- bridge

JavaRef SimulatedDevice::Keep(std::shared_ptr<SimObject> object) {
    // Null gets no table entry. Ids start at 1 and are not reused, so Lookup reports a released
    // handle instead of reaching a newer object. An object kept twice has two handles, each to be
    // released.
    if (!object) return {};
    JavaRef ref{nextHandle_++};
    handles_[ref.id] = std::move(object);
    return ref;
}

std::shared_ptr<SimObject> SimulatedDevice::Lookup(JavaRef ref) const {
    if (ref.id == 0) throw JavaException("java.lang.NullPointerException: call on a null object");
    auto it = handles_.find(ref.id);
    if (it == handles_.end()) throw JavaException("java.lang.IllegalStateException: the handle was released");
    return it->second;
}

SimValue SimulatedDevice::In(const JavaValue& value) const {
    return std::visit(
        [this](const auto& v) -> SimValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, JavaRef>) {
                // A null argument is passed on as an empty value; a null receiver goes straight to
                // Lookup, which throws.
                if (v.id == 0) return std::monostate{};
                return Lookup(v);
            } else {
                return v;
            }
        },
        value);
}

std::vector<SimValue> SimulatedDevice::In(const std::vector<JavaValue>& values) const {
    std::vector<SimValue> out;
    for (const JavaValue& v : values) out.push_back(In(v));
    return out;
}

JavaValue SimulatedDevice::Out(SimValue value) {
    return std::visit(
        [this](auto& v) -> JavaValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::shared_ptr<SimObject>>) {
                return Keep(std::move(v));
            } else {
                return v;
            }
        },
        value);
}

JavaRef SimulatedDevice::FindClass(const std::string& name) {
    std::shared_ptr<SimObject> type = FindSimClass(*this, name);
    if (!type) throw JavaException("java.lang.ClassNotFoundException: " + name);
    return Keep(std::move(type));
}

JavaRef SimulatedDevice::NewObject(const std::string& className, const std::vector<JavaValue>& args) {
    return Keep(NewSimObject(*this, className, In(args)));
}

JavaValue SimulatedDevice::CallStatic(JavaRef type, const std::string& method, const std::vector<JavaValue>& args) {
    return Out(Lookup(type)->Call(method, In(args)));
}

JavaValue SimulatedDevice::GetStatic(JavaRef type, const std::string& field) { return Out(Lookup(type)->Get(field)); }

JavaValue SimulatedDevice::Call(JavaRef object, const std::string& method, const std::vector<JavaValue>& args) {
    return Out(Lookup(object)->Call(method, In(args)));
}

JavaValue SimulatedDevice::Get(JavaRef object, const std::string& field) { return Out(Lookup(object)->Get(field)); }

void SimulatedDevice::Release(JavaRef handle) { handles_.erase(handle.id); }

// ---------------------------------------------------------------- user answers

void SimulatedDevice::SaveSettings() { settings_.Save(SettingsPath()); }

bool SimulatedDevice::HasUserAuthorizedPermission(const std::string& permission) {
    const auto& granted = settings_.permissions;
    return std::find(granted.begin(), granted.end(), permission) != granted.end();
}

// A grant is saved at once, so it is there when the device is opened again. A dismissed request
// leaves no mark in the settings, and the next one is answered anew.
void SimulatedDevice::RequestUserPermission(const std::string& permission) {
    if (HasUserAuthorizedPermission(permission)) return;
    if (!options_.grants.count(permission)) {
        Note("permission request dismissed: " + permission);
        return;
    }
    settings_.permissions.push_back(permission);
    SaveSettings();
    Note("permission granted: " + permission);
}

void SimulatedDevice::RequestStorage() {
    if (settings_.storageAccess) return;
    if (!options_.grants.count(kStorageGrant)) {
        Note("storage access settings shown, not granted");
        return;
    }
    settings_.storageAccess = true;
    SaveSettings();
    Note("storage access granted");
}

// ---------------------------------------------------------------- activities

void SimulatedDevice::StartActivity(const IntentData& intent) {
    auto text = [&](const std::string& name) -> std::optional<std::string> {
        auto it = intent.extras.find(name);
        if (it == intent.extras.end()) return std::nullopt;
        if (auto* s = std::get_if<std::string>(&it->second)) return *s;
        return std::nullopt;
    };
    if (intent.component == kRestartActivity) {
        auto it = intent.extras.find("pid");
        const std::int32_t* pid = it == intent.extras.end() ? nullptr : std::get_if<std::int32_t>(&it->second);
        if (!pid || *pid != static_cast<std::int32_t>(::getpid())) {
            Note("RestartActivity: no process of this app to end");
            return;
        }
        Note("RestartActivity: ending process " + std::to_string(*pid) + "; the app starts again");
        // The process runs on: the code is only recorded here, for ExitCode to report.
        exitCode_ = kRestartExitCode;
        return;
    }
    if (intent.component == kGameFolderActivity) {
        std::optional<std::string> target = text("targetDir");
        if (!target || target->empty())
            throw JavaException("java.lang.IllegalArgumentException: GameFolderActivity needs the extra targetDir");
        // The picker replaces the target folder: it must be the app's own.
        if (!Inside(PersistentDataPath(), *target, true))
            throw JavaException("java.lang.SecurityException: targetDir is outside the app's data folder: " + *target);
        // Assigning to a joinable std::thread would end the process, so a second start blocks
        // until the first copy is done.
        WaitForPicker();
        Note("GameFolderActivity: picking a folder for " + *target);
        picker_ = std::thread([this, target = *target, picked = options_.pickedFolder] { PickAndCopy(target, picked); });
        return;
    }
    throw JavaException("android.content.ActivityNotFoundException: Unable to find explicit activity class {" +
                        settings_.packageName + "/" + intent.component + "}");
}

// Runs on the picker's thread, where an escaping exception would end the process, so failures
// become a status text and a note. The status file lies beside the target and outlasts its
// removal.
void SimulatedDevice::PickAndCopy(const std::string& target, std::optional<std::string> picked) {
    std::string status = target + ".status";
    bool begun = false;
    try {
        if (!picked) {
            WriteStatus(status, "cancelled");
            Note("GameFolderActivity: cancelled");
            return;
        }
        fs::path source = LocalPath(*picked);
        // LocalPath checked only the text; this refuses a folder that leads out of shared storage
        // through a link. The shared-storage root itself may be picked.
        if (!Inside(SharedStorage(), source, false))
            throw IoError("the picked folder is outside shared storage: " + *picked);
        if (!fs::is_directory(source)) throw FileNotFoundError("no folder " + *picked);
        // Top-level data files, then Managed/*.dll; links are not followed.
        std::vector<fs::path> files;
        auto regular = [](const fs::directory_entry& e) { return e.symlink_status().type() == fs::file_type::regular; };
        for (const auto& e : fs::directory_iterator(source))
            if (regular(e)) files.push_back(e.path());
        // Marks where the Managed files begin, so each group is sorted by itself: with level0,
        // level1 and Managed/A.dll it is 2. Directory listings have no specified order; sorting
        // makes the copy order repeatable.
        std::size_t topLevel = files.size();
        if (fs::symlink_status(source / "Managed").type() == fs::file_type::directory)
            for (const auto& e : fs::directory_iterator(source / "Managed"))
                if (regular(e) && e.path().extension() == ".dll") files.push_back(e.path());
        std::sort(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(topLevel));
        std::sort(files.begin() + static_cast<std::ptrdiff_t>(topLevel), files.end());
        // "level0" in the target tells the app that the copy is complete:
        // it goes first and comes back last, under a temporary name until
        // every other file is in.
        auto step = [&] {
            if (options_.pickerStep) options_.pickerStep();
        };
        const fs::path finished = fs::path(target) / kFinishedCopyFile;
        // symlink_status does not follow a link, so nothing is deleted inside a folder the target
        // merely links to; remove_all below then takes away the link itself.
        if (fs::symlink_status(target).type() == fs::file_type::directory) {
            // remove_all promises no order of deletion, so without this step an end of the process
            // midway could leave the old marker in a partly emptied folder.
            fs::remove_all(finished);
            step();
        }
        fs::remove_all(target);
        step();
        fs::create_directories(fs::path(target) / "Managed");
        // Set only once the new target exists: after an earlier failure, such as a missing source
        // folder, the catch block does not delete the target.
        begun = true;
        bool hasFinished = false;
        for (std::size_t i = 0; i < files.size(); ++i) {
            fs::path relative = files[i].lexically_relative(source);
            WriteStatus(status, "copying " + std::to_string(i + 1) + "/" + std::to_string(files.size()) + " " +
                                    relative.string());
            fs::path destination = fs::path(target) / relative;
            // The marker is copied in its sorted turn as "level0.part"; only its rename waits for
            // the end.
            if (destination == finished) {
                destination += ".part";
                hasFinished = true;
            }
            // From the descriptor it opens: a file swapped for a link since
            // the listing is refused, never followed.
            core::CopyNewFile(files[i].string(), destination.string());
            step();
        }
        // A source without the marker still ends as done, but its target never gets the marker.
        if (hasFinished) {
            core::CommitReplacement((fs::path(finished) += ".part").string(), finished.string());
            step();
        }
        WriteStatus(status, "done " + std::to_string(files.size()) + " files");
        Note("GameFolderActivity: copied " + std::to_string(files.size()) + " files from " + *picked);
    } catch (const std::exception& e) {
        // What was copied goes again, so a copy that filled the volume does not leave it full.
        std::error_code ec;
        // Deleting before the status is written also frees room for that text on a full volume.
        // The error_code overload reports a failed deletion without throwing out of the handler.
        if (begun) fs::remove_all(target, ec);
        const std::string message = ErrorMessage(e);
        try {
            WriteStatus(status, "failed: " + message);
        } catch (const std::exception&) {
        }
        Note("GameFolderActivity: failed: " + message);
    }
}

// ---------------------------------------------------------------- making devices

namespace {

std::string NewBuildId() {
    std::random_device random;
    const char* hex = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 32; ++i) {
        // i counts digits, not characters, so the dashes split the 32 digits into groups of 8, 4,
        // 4, 4 and 12.
        if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
        id += hex[random() % 16];
    }
    return id;
}

}  // namespace

void CreateDevice(const std::string& folder, const DeviceSetup& setup) {
    fs::path root = fs::absolute(folder);
    fs::path settingsPath = root / "settings.json";
    DeviceSettings settings = setup.settings;
    if (fs::exists(settingsPath)) {
        if (!setup.update) throw IoError("A device already exists in " + root.string() + ".");
        DeviceSettings old = DeviceSettings::Load(settingsPath.string());
        settings.storageAccess = old.storageAccess;
        settings.permissions = old.permissions;
        if (!settings.freeBytes) settings.freeBytes = old.freeBytes;
    }
    if (!fs::is_directory(setup.assetsFolder)) throw FileNotFoundError("No assets folder " + setup.assetsFolder + ".");
    // The old device's build id is not carried over. An update without one gets a new id, and
    // ObbMounted then rejects an expansion file made for the earlier id.
    if (settings.buildId.empty()) settings.buildId = NewBuildId();
    fs::create_directories(root);
    // The settings are checked by loading them back before anything is made.
    settings.Save(settingsPath.string() + ".new");
    DeviceSettings::Load(settingsPath.string() + ".new");

    fs::path package = root / "data" / "app" / settings.packageName / "base.apk";
    fs::create_directories(package.parent_path());
    BuildPackage(setup.assetsFolder, package.string());
    // The settings go in after the package, since settings.json is what makes the folder a device:
    // a failed build leaves the old settings or no device at all.
    core::CommitReplacement(settingsPath.string() + ".new", settingsPath.string());
    // Opened to reuse its path methods, which needs settings.json in place. Folders that exist are
    // left as they are, so an update keeps their files.
    SimulatedDevice device(root.string());
    for (const std::string& dir : {device.SharedStorage() + "/Download", device.PersistentDataPath(), device.ObbFolder()})
        fs::create_directories(dir);
}

}  // namespace vesk::android
