/*
 * Finds assemblies in the Mods folder by file name and gets them into the process in two ways.
 * LoadModReferences reads a DLL's reference table and loads the missing libraries straight into
 * the interpreter, deepest first. LoadRegisteredModAssemblies takes names from a JSON list in the
 * package and passes file paths to the bridge's resolver, so it needs boot.MobileAssembly to be
 * set. Both search through WalkModFiles and skip names that are in the load order or already
 * loaded.
 */
#include "boot/mod_assemblies.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include "boot/boot_paths.h"
#include "boot/inner_error.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/regex.h"
#include "core/zip_archive.h"
#include "platform/il/module.h"

namespace vesk::boot {

namespace fs = std::filesystem;

namespace {

bool InLoadOrder(const BootPreloader& boot, const std::string& name) {
    return std::find(boot.LoadOrder.begin(), boot.LoadOrder.end(), name) != boot.LoadOrder.end();
}

std::string Trim(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string InnerMessage(const std::exception& error) {
    return WithInnerError(error, [](const std::exception& e) { return std::string(e.what()); });
}

// The content of the first one-line array under the key.
std::optional<std::string> ArrayContent(const std::string& json, const std::string& key) {
    // The lazy group stops at the first closing bracket, so "types": [2, 16] gives "2, 16". The
    // key enters the pattern unescaped and must hold no regex characters.
    core::Regex pattern("\"" + key + "\"\\s*:\\s*\\[(.*?)\\]");
    auto match = pattern.Find(json);
    if (!match) return std::nullopt;
    return std::string((*match)[1]);
}

}  // namespace

std::string ModAssemblies::ModsFolder(const BootPreloader& boot) {
    return (fs::path(boot.state.ContentRoot.value_or("")) / "Mods").string();
}

// An assembly of the right name but without types does not count as loaded, so the real file can
// still be brought in.
bool RealAssemblyLoaded(runtime::Interpreter& interpreter, const std::string& name) {
    for (const auto& assembly : interpreter.LoadedAssemblies()) {
        try {
            if (assembly->Name() == name && !assembly->Types().empty()) return true;
        } catch (const std::exception&) {
            // An assembly that cannot be read is not the one.
        }
    }
    return false;
}

namespace {

// Each folder's listing is read whole and closed before its sub-folders are
// entered, so the walk holds one open folder at a time.
bool WalkBelow(const fs::path& folder, int depth, const std::function<bool(const fs::path&)>& visit,
               const std::function<void(const std::string&)>& log) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    // An error part way through the listing also ends up here: the entries read so far are
    // dropped, and false lets the walk go on with the folder's siblings.
    if (ec) {
        log("  couldn't list mods folder " + folder.string() + ": " + ec.message());
        return false;
    }
    for (const auto& entry : entries) {
        // Links are not followed: a mod is a file in the Mods folder itself.
        std::error_code status;
        const fs::file_type type = entry.symlink_status(status).type();
        if (status) {
            log("  couldn't inspect mods entry " + entry.path().string() + ": " + status.message());
            continue;
        }
        if (type == fs::file_type::regular && visit(entry.path())) return true;
        if (type != fs::file_type::directory) continue;
        // Mods itself is depth 0. In a folder at depth 64 the files are still visited, but its
        // sub-folders are logged and skipped.
        if (depth == ModAssemblies::DeepestModsLevel) {
            log("  left out mods folder deeper than " + std::to_string(ModAssemblies::DeepestModsLevel) +
                " levels: " + entry.path().string());
            continue;
        }
        // True means that the visitor is done, and it passes up through every level to end the
        // whole walk.
        if (WalkBelow(entry.path(), depth + 1, visit, log)) return true;
    }
    return false;
}

}  // namespace

void ModAssemblies::WalkModFiles(const std::string& modsFolder, const std::function<bool(const fs::path&)>& visit,
                                 const std::function<void(const std::string&)>& log) {
    WalkBelow(modsFolder, 0, visit, log);
}

std::optional<std::string> ModAssemblies::FindModAssembly(const std::string& modsFolder, const std::string& name,
                                                          const std::function<void(const std::string&)>& log) {
    const std::string wanted = name + ".dll";
    std::optional<std::string> found;
    WalkModFiles(
        modsFolder,
        [&](const fs::path& file) {
            if (file.filename() != wanted) return false;
            found = file.string();
            return true;
        },
        log ? log : [](const std::string&) {});
    return found;
}

// Recurses into each library before loading it: if a file references A and A references B, B is
// loaded first, then A. A missing Mods folder makes the call do nothing.
void ModAssemblies::LoadModReferences(BootPreloader& boot, runtime::Interpreter& interpreter, const std::string& file) {
    const std::string mods = ModsFolder(boot);
    if (!fs::is_directory(mods)) return;
    try {
        auto module = il::Module::Read(std::make_shared<const Bytes>(core::ReadRegularFile(file)));
        for (const auto& reference : module->AssemblyRefs()) {
            const std::string& name = reference.name;
            // Load-order names are left to LoadGame, which loads them itself, and are not marked
            // as visited.
            if (InLoadOrder(boot, name)) continue;
            // Marked before the search and the recursion. Two libraries that reference each other
            // therefore cannot recurse without end, and a name that was not found does not cost
            // another walk of the Mods folder.
            if (!boot.referencesVisited.insert(name).second) continue;
            if (RealAssemblyLoaded(interpreter, name)) continue;
            auto found = FindModAssembly(mods, name, [&boot](const std::string& line) { boot.Log(line); });
            if (!found) continue;
            // Its own references first; that call reports its own failures.
            LoadModReferences(boot, interpreter, *found);
            interpreter.LoadAssembly(core::ReadRegularFile(*found));
            boot.Log("  loaded " + name + " for " + FileName(file));
        }
    } catch (const std::exception& e) {
        // The try spans the whole loop, so an error drops the remaining references of this file
        // only. A caller further up goes on, since nothing thrown inside the try as a
        // std::exception leaves this call.
        boot.Log("  couldn't load references of " + FileName(file) + ": " + e.what());
    }
}

// Pairs the two arrays by position. Names ["A.dll", "B.dll"] with types [2, 16] give "B": A's type
// is not 16, B's is, and its last four characters are cut off.
std::optional<std::vector<std::string>> ModAssemblies::RegisteredNames(const std::string& json) {
    auto names = ArrayContent(json, "names");
    auto types = ArrayContent(json, "types");
    if (!names || !types) return std::nullopt;
    std::vector<std::string> pieces;
    // Runs once even for an empty array, giving one empty piece that matches no type.
    for (std::size_t at = 0;;) {
        std::size_t comma = types->find(',', at);
        pieces.push_back(Trim(std::string_view(*types).substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    std::vector<std::string> registered;
    core::Regex item("\"([^\"]+)\"");
    std::size_t position = 0;
    for (const auto& match : item.FindAll(*names)) {
        std::string_view value = match[1];
        // Advances for skipped names too; otherwise later names would be compared with the wrong
        // type.
        std::size_t at = position++;
        if (at >= pieces.size() || pieces[at] != ModAssemblyType || !value.ends_with(".dll")) continue;
        registered.emplace_back(value.substr(0, value.size() - 4));
    }
    return registered;
}

void ModAssemblies::LoadRegisteredModAssemblies(BootPreloader& boot, runtime::Interpreter& interpreter) {
    const std::string mods = ModsFolder(boot);
    if (!fs::is_directory(mods)) return;
    try {
        std::string json;
        {
            // The inner block closes the archive as soon as the text is copied, before any mod is
            // loaded.
            core::ZipArchive package(boot.ApkPath());
            Bytes bytes = BootPreloader::ReadEntry(package, ScriptingAssembliesEntry);
            json.assign(bytes.begin(), bytes.end());
        }
        // Drops a UTF-8 byte order mark.
        if (json.starts_with("\xEF\xBB\xBF")) json.erase(0, 3);
        auto names = RegisteredNames(json);
        if (!names) return;
        // Set by LoadGame, so that has to succeed first; otherwise the outer catch logs this and
        // no mod is loaded.
        if (!boot.MobileAssembly) throw InvalidDataError("The bridge assembly is not loaded.");
        auto resolver = boot.MobileAssembly->GetType(ResolverType);
        auto loadFile = resolver->FindMethod(ResolverMethod);
        // Only a static, non-public method is accepted. Any other counts as missing, which is then
        // reported for each mod found.
        if (loadFile && (!loadFile->IsStatic() || loadFile->IsPublic())) loadFile = nullptr;
        for (const auto& name : *names) {
            if (InLoadOrder(boot, name) || RealAssemblyLoaded(interpreter, name)) continue;
            auto found = FindModAssembly(mods, name, [&boot](const std::string& line) { boot.Log(line); });
            if (!found) continue;
            // A try for each name, so one mod that fails to load does not keep the later ones out.
            try {
                if (!loadFile)
                    throw MissingMethodError(std::string("Method not found: ") + ResolverType + "." + ResolverMethod);
                loadFile->Invoke({*found});
                boot.Log("  loaded registered " + name);
            } catch (const std::exception& e) {
                // Invoke may wrap the resolver's own error, so the inner message is the one
                // logged.
                boot.Log("  couldn't load " + name + ": " + InnerMessage(e));
            }
        }
    } catch (const std::exception& e) {
        boot.Log("  couldn't load registered mod dlls: " + InnerMessage(e));
    }
}

}  // namespace vesk::boot
