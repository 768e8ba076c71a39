/*
 * Turns the package's lists and the DLLs on disk into assemblies loaded in the interpreter.
 * LoadAotMetadata fills boot.LoadOrder, which LoadGame then walks, so it has to run first. For
 * each name, LoadGame picks a path, lets a user's mirrored copy take its place, loads the mod
 * libraries it references, and passes the plain or patched bytes to the interpreter. The bridge
 * comes last, from boot.MobileBytes, and is then wired to the native patcher. MirrorManaged writes
 * the copies and the stamp that ModifiedCopy later checks.
 */
#include "boot/game_assemblies.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "boot/boot_paths.h"
#include "boot/mod_assemblies.h"
#include "core/errors.h"
#include "core/file_stream.h"
#include "core/files.h"
#include "patching/game_patches.h"
#include "patching/mod_binary_patches.h"
#include "patching/patch_cache.h"

namespace vesk::boot {

namespace fs = std::filesystem;

namespace {

// A regular file at the path itself, not a link to one.
bool IsOwnFile(const std::string& path) {
    // The error_code overload does not throw: a missing or unreadable path has a type other than
    // regular, so the answer is false.
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

// The "*.dll" files directly in a folder, in listing order.
std::vector<fs::path> Dlls(const std::string& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename().string().ends_with(".dll")) found.push_back(entry.path());
    return found;
}

// 100-nanosecond intervals since 0001-01-01 00:00:00 UTC.
std::int64_t Ticks(fs::file_time_type time) {
    // The constant is the tick count at the Unix epoch. A file written one second after that epoch
    // gives 621355968000000000 + 10000000 = 621355968010000000.
    constexpr std::int64_t kUnixEpochTicks = 621355968000000000;
    auto since = std::chrono::file_clock::to_sys(time).time_since_epoch();
    using Tick = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    return kUnixEpochTicks + std::chrono::duration_cast<Tick>(since).count();
}

// An index past the end and a value of another type both give null, so the delegates pass null on
// to the patcher instead of throwing here.
SharedBytes ArgBytes(const std::vector<runtime::Value>& args, std::size_t i) {
    if (i < args.size())
        if (const auto* bytes = std::get_if<SharedBytes>(&args[i])) return *bytes;
    return nullptr;
}

// Throws instead of returning null, so a bridge without the expected field ends LoadGame before
// GameLoaded is set.
std::shared_ptr<runtime::Field> PublicStaticField(const runtime::Type& type, const std::string& name) {
    auto field = type.FindField(name);
    if (!field || !field->IsStatic() || !field->IsPublic())
        throw KeyNotFoundError("The bridge has no field " + type.FullName() + "." + name + ".");
    return field;
}

}  // namespace

// "a\r\nb" gives "a" and "b": the carriage return ends "a", the line feed then finds an empty
// piece and adds nothing, and "b" is added after the loop because no line end follows it.
std::vector<std::string> GameAssemblies::ListNames(const Bytes& text) {
    std::vector<std::string> names;
    std::string piece;
    for (std::uint8_t b : text) {
        if (b == '\n' || b == '\r') {
            if (!piece.empty()) names.push_back(std::move(piece));
            // A moved-from string has an unspecified value; clearing it makes the next name start
            // empty.
            piece.clear();
        } else {
            piece.push_back(static_cast<char>(b));
        }
    }
    if (!piece.empty()) names.push_back(std::move(piece));
    return names;
}

// An image that the interpreter refuses is only counted and logged, and the loop goes on: 5 names
// with 1 refusal log "4 loaded, 1 failed". An exception from ReadEntry is not caught here and
// leaves LoadOrder unset by this call.
void GameAssemblies::LoadAotMetadata(BootPreloader& boot, const core::ZipArchive& package, const std::string& prefix) {
    std::vector<std::string> names = ListNames(BootPreloader::ReadEntry(package, prefix + "aot/list.txt"));
    int failures = 0;
    for (const auto& name : names) {
        Bytes image = BootPreloader::ReadEntry(package, prefix + "aot/" + name + ".bytes");
        runtime::MetadataError code = interpreter_.LoadSupplementaryMetadata(image);
        if (code == runtime::MetadataError::kOk) continue;
        ++failures;
        boot.Log("  aot metadata " + name + ": " + runtime::MetadataErrorName(code));
    }
    boot.LoadOrder = ListNames(BootPreloader::ReadEntry(package, prefix + "aot/load-order.txt"));
    boot.Log("aot metadata " + std::to_string(static_cast<int>(names.size()) - failures) + " loaded, " +
             std::to_string(failures) + " failed");
}

void GameAssemblies::LoadGame(BootPreloader& boot) {
    // GameLoaded is set only after the bridge is bound, so a repeated call does nothing after a
    // success, while a call that threw leaves the flag false.
    if (boot.GameLoaded) return;
    const auto start = std::chrono::steady_clock::now();
    // Runs before any ModifiedCopy call, since a rewrite of the bridge's DLL in ManagedFolder
    // changes the stamp that ModifiedCopy compares.
    StageMobileReference(boot);
    int loaded = 0;
    for (const auto& name : boot.LoadOrder) {
        std::string file = ModifiedCopy(boot, GameAssemblyFile(boot, name));
        // A name without a file is logged and skipped; it neither stops the load nor counts in the
        // total.
        if (!fs::is_regular_file(file)) {
            boot.Log("  missing " + name + ".dll");
            continue;
        }
        // The mod libraries go in first, so that they are already loaded when the assembly that
        // references them arrives.
        LoadModReferences(boot, file);
        SharedBytes image = GameAssemblyBytes(boot, name, file);
        interpreter_.LoadAssembly(*image);
        ++loaded;
    }
    // StageMobileReference only logs a missing image; here it ends the load, because the next line
    // dereferences it.
    if (!boot.MobileBytes) throw InvalidDataError("The bridge's image was not read.");
    boot.MobileAssembly = interpreter_.LoadAssembly(*boot.MobileBytes);
    BindModPatcher(boot);
    boot.GameLoaded = true;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    boot.Log("loaded " + std::to_string(loaded) + " game dlls in " + std::to_string(ms) + "ms");
}

// Links the two sides in both directions: the bridge's static fields Transform and Unpack receive
// delegates that run native code, and RegisterResource receives a native function that calls the
// bridge's Register. Needs boot.MobileAssembly, so it follows the bridge's load.
void GameAssemblies::BindModPatcher(BootPreloader& boot) {
    const runtime::Assembly& bridge = *boot.MobileAssembly;
    auto transform = PublicStaticField(*bridge.GetType("MobileModBinary"), "Transform");
    transform->Set(interpreter_.CreateDelegate(*transform->FieldType(), [](const std::vector<runtime::Value>& args) {
        return runtime::Value(patching::ModBinaryPatches::Apply(ArgBytes(args, 0)));
    }));
    auto unpack = PublicStaticField(*bridge.GetType("MobileModBinary"), "Unpack");
    unpack->Set(interpreter_.CreateDelegate(*unpack->FieldType(), [](const std::vector<runtime::Value>& args) {
        // Stays empty when the second argument is missing or is not a string.
        std::string folder;
        if (args.size() > 1)
            if (const auto* text = std::get_if<std::string>(&args[1])) folder = *text;
        SharedBytes result = patching::ModBinaryPatches::Unpack(ArgBytes(args, 0), folder);
        // A null result becomes an empty Value, not a Value that holds a null byte pointer.
        return result ? runtime::Value(result) : runtime::Value();
    }));
    auto registerMethod = bridge.GetType("MobileModResources")->FindMethod("Register");
    if (!registerMethod || !registerMethod->IsPublic() || !registerMethod->IsStatic())
        throw MissingMethodError("The bridge has no method MobileModResources.Register.");
    runtime::NativeFunction call = runtime::BindStatic(registerMethod);
    // `call` is captured by value because the hook outlives this method. The bytes are copied into
    // a shared buffer of their own, so the bridge's copy does not depend on how long the caller
    // keeps its buffer.
    patching::ModBinaryPatches::RegisterResource = [call](const std::string& assembly, const std::string& resource,
                                                          const Bytes& bytes) {
        call({assembly, resource, std::make_shared<const Bytes>(bytes)});
    };
}

void GameAssemblies::StageMobileReference(BootPreloader& boot) {
    try {
        if (!boot.MobileBytes) throw InvalidDataError("The bridge's image was not read.");
        const Bytes& image = *boot.MobileBytes;
        std::string target = PathJoin(boot.ManagedFolder(), MobileFile);
        // An equal file is left untouched, and not just to save a write: OriginalsStamp covers
        // this DLL's write time too, so a needless rewrite would make OriginalChanged true and
        // ModifiedCopy would pass over the user's files. The length is compared first, so the
        // content is read only when it could match.
        if (fs::is_regular_file(target) && fs::file_size(target) == image.size() && core::ReadFile(target) == image) return;
        core::WriteFile(target, image);
    } catch (const std::exception& e) {
        boot.Log(std::string("couldn't copy VESKMobile.dll: ") + e.what());
    }
}

// Any load-order name with the Steamworks prefix may be served by another platform's build. With
// only the Posix file present, "Facepunch.Steamworks.Win64" fails the first two candidates and
// gets the Posix path. When nothing matches, the original path comes back and LoadGame logs it as
// missing.
std::string GameAssemblies::GameAssemblyFile(const BootPreloader& boot, const std::string& assemblyName) {
    const std::string managed = boot.ManagedFolder();
    std::string path = PathJoin(managed, assemblyName + ".dll");
    const std::string steam = "Facepunch.Steamworks.";
    if (fs::is_regular_file(path) || !assemblyName.starts_with(steam)) return path;
    for (const char* suffix : {"Win64", "Win32", "Posix"}) {
        std::string candidate = PathJoin(managed, steam + suffix + ".dll");
        if (fs::is_regular_file(candidate)) return candidate;
    }
    return path;
}

std::string GameAssemblies::MirrorFolder(const BootPreloader& boot) {
    return (fs::path(boot.state.ContentRoot.value_or("")) / "Ovrasand_Data" / "Managed").string();
}

// A 10-byte A.dll written one second after the Unix epoch adds "A.dll:10:621355968010000000;". The
// paths are sorted because a directory listing has no fixed order, and the same folder must always
// give the same text.
std::string GameAssemblies::OriginalsStamp(const BootPreloader& boot) {
    std::vector<std::string> files;
    for (const auto& path : Dlls(boot.ManagedFolder())) files.push_back(path.string());
    std::sort(files.begin(), files.end());
    std::string stamp;
    for (const auto& file : files) {
        stamp += FileName(file) + ":" + std::to_string(fs::file_size(file)) + ":" +
                 std::to_string(Ticks(fs::last_write_time(file))) + ";";
    }
    return stamp;
}

// A missing or unreadable stamp counts as changed. The final comparison lies outside the try, so
// errors from listing ManagedFolder reach the caller; ModifiedCopy and MirrorManaged both catch
// them.
bool GameAssemblies::OriginalChanged(const BootPreloader& boot) {
    std::string stamp = PathJoin(MirrorFolder(boot), OriginalsFile);
    // A stamp replaced by a link vouches for nothing; the mirror is made again.
    if (!IsOwnFile(stamp)) return true;
    Bytes text;
    try {
        core::FileStream file(stamp, core::FileMode::ReadRegular);
        text.resize(static_cast<std::size_t>(file.Length()));
        // Cuts the buffer to the bytes really read, in case the file ends before the length it
        // reported.
        text.resize(file.ReadFully(text.data(), text.size()));
    } catch (const IoError&) {
        return true;
    }
    return std::string(text.begin(), text.end()) != OriginalsStamp(boot);
}

std::string GameAssemblies::ModifiedCopy(BootPreloader& boot, const std::string& file) {
    try {
        std::string mirrored = PathJoin(MirrorFolder(boot), FileName(file));
        // Lengths decide: a mirrored file of 1200 bytes beside an original of 1000 is used, one of
        // equal length is not. The stamp check must hold as well, because after an update of the
        // originals an old mirrored copy would also differ in length and pass for a user's
        // replacement.
        if (fs::is_regular_file(file) && IsOwnFile(mirrored) && !OriginalChanged(boot) &&
            fs::file_size(mirrored) != fs::file_size(file)) {
            boot.Log("  using modified " + FileName(file));
            return mirrored;
        }
    } catch (const std::exception&) {
        // A mirror that cannot be examined is not used.
    }
    return file;
}

SharedBytes GameAssemblies::GameAssemblyBytes(BootPreloader& boot, const std::string& assemblyName,
                                              const std::string& file) {
    // `file` may be the user's copy in the shared mirror: read as it stands, never through a link.
    if (!patching::GamePatches::Patches(assemblyName)) return std::make_shared<const Bytes>(core::ReadRegularFile(file));
    const std::string folder = PathJoin(boot.GameFolder(), "Patched");
    const std::string dll = PathJoin(folder, assemblyName + ".dll");
    const std::string stamp = dll + ".stamp";
    std::optional<std::string_view> revision;
    if (boot.patchRevision) revision = *boot.patchRevision;
    const std::string key = patching::PatchCache::Key(revision, file);
    try {
        // The cached image counts only when both files exist and the stamp's text equals the key.
        // A read error is logged and leads to patching again, not to a failed load.
        if (fs::is_regular_file(dll) && fs::is_regular_file(stamp) && core::ReadTextFile(stamp) == key)
            return std::make_shared<const Bytes>(core::ReadFile(dll));
    } catch (const std::exception& e) {
        boot.Log("  patched " + assemblyName + " cache is bad, patching again: " + e.what());
    }
    boot.SetStage("Patching " + assemblyName);
    auto content = std::make_shared<const Bytes>(core::ReadRegularFile(file));
    SharedBytes patched = patching::GamePatches::Apply(assemblyName, content, boot.MobileBytes,
                                                       [&boot](const std::string& line) { boot.Log(line); });
    // Saving is optional: when it fails, the patched image is still returned, and it is patched
    // again at the next load that finds no matching stamp.
    try {
        fs::create_directories(folder);
        // The old stamp goes first: if writing the image fails half way, no
        // stamp may vouch for what is left of it.
        fs::remove(stamp);
        core::WriteFile(dll, *patched);
        // Written after the image, so a matching stamp means that the image's write had finished.
        core::WriteTextFile(stamp, key);
    } catch (const std::exception& e) {
        boot.Log("  couldn't save patched " + assemblyName + ": " + e.what());
    }
    return patched;
}

void GameAssemblies::MirrorManaged(BootPreloader& boot) {
    try {
        // Shared storage: any app may plant links there. The folders must be
        // folders, and a file is replaced by a new one, never written
        // through what stands at its name.
        const std::string mirror = MirrorFolder(boot);
        core::MakeFoldersWithoutLinks(boot.state.ContentRoot.value_or(""), mirror);
        // Taken once, before any copy, and kept for the whole loop, so that all files are treated
        // alike.
        bool changed = OriginalChanged(boot);
        for (const auto& path : Dlls(boot.ManagedFolder())) {
            const std::string target = (fs::path(mirror) / path.filename()).string();
            std::error_code ec;
            // While the originals are unchanged, whatever stands at the name stays, a user's
            // replacement included, and only missing files are copied. Once they have changed,
            // every original is copied again over the user's versions.
            if (!changed && fs::exists(fs::symlink_status(target, ec))) continue;
            // fs::remove would also delete an empty folder, so a folder at the name is excluded.
            if (!fs::is_directory(fs::symlink_status(target, ec))) fs::remove(target);
            core::CopyNewFile(path.string(), target);
        }
        // Written last: if a copy throws, the earlier stamp or its absence remains, and the next
        // run sees a change and copies again.
        if (changed) core::WriteRegularTextFile(PathJoin(mirror, OriginalsFile), OriginalsStamp(boot));
    } catch (const std::exception& e) {
        boot.Log(std::string("couldn't mirror game dlls: ") + e.what());
    }
}

void GameAssemblies::LoadModReferences(BootPreloader& boot, const std::string& file) {
    ModAssemblies::LoadModReferences(boot, interpreter_, file);
}

void GameAssemblies::LoadRegisteredModAssemblies(BootPreloader& boot) {
    ModAssemblies::LoadRegisteredModAssemblies(boot, interpreter_);
}

}  // namespace vesk::boot
