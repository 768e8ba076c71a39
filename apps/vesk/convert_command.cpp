// vesk convert --package APK --game DIR --out OBB --build-id ID
//
// Converts a copied PC game data folder into the expansion file, as the
// loader's conversion thread does: the type trees come from the package.
//
// Unlike the loader, the command is handed paths that a user typed, so it
// keeps what they name safe:
// - an output that is, or links to, one of the files the conversion reads
//   (the package or any file of the game folder) is refused before anything
//   is written;
// - the expansion file is written beside the output under a temporary name
//   and renamed into place only when complete, so a file already at the
//   output survives any failure, a full disk included;
// - links inside the game folder are not followed: the conversion reads the
//   folder through a view that leaves them out, as it leaves out folders,
//   and that leaves out the temporary file when the output lies there;
//   FIFOs and devices there are left out as well;
// - an output that exists must be a regular file (a device or a FIFO is
//   never replaced, a folder is refused before converting); a link at the
//   output means its target, and a file replaced keeps its mode, extended
//   attributes and owner;
// - a run stopped by SIGINT, SIGTERM or SIGHUP removes its temporary file
//   and its view of the game folder;
// - the build id, which becomes an entry name, must be a build id.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "command.h"
#include "command_paths.h"
#include "game_folder_view.h"
#include "options.h"
#include "output_replacement.h"
#include "conversion/game_converter.h"
#include "conversion/type_tree_library.h"
#include "core/errors.h"
#include "core/zip_archive.h"

namespace vesk::app {
namespace {

constexpr const char* kTypeTreesEntry = "assets/vesk-shell/patcher/typetrees.txt";

// Progress texts: one updating line on a terminal, plain lines otherwise.
class ProgressLine {
public:
    ProgressLine() : terminal_(::isatty(STDOUT_FILENO) == 1) {}

    void Show(const std::string& text) {
        if (text.rfind("Converting game data ", 0) == 0) {
            // A percentage: the step stays the same.
        } else if (text.rfind("Converting ", 0) == 0) {
            step_ = "converting " + text.substr(11);
        } else {
            step_ = text;
            if (!step_.empty()) step_[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(step_[0])));
        }
        Print(text);
    }
    // A line of its own about the run, which is no step of it.
    void Note(const std::string& text) {
        if (terminal_ && !last_.empty()) std::printf("\n");
        last_.clear();
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
    void End() {
        if (terminal_ && !last_.empty()) std::printf("\n");
        std::fflush(stdout);
    }
    // What was running, for messages: "converting <file>" or "merging game
    // settings"; set by the caller before the converter starts.
    const std::string& Step() const { return step_; }
    void SetStep(std::string step) { step_ = std::move(step); }

private:
    void Print(const std::string& text) {
        if (terminal_) {
            std::printf("\r\033[K%s", text.c_str());
        } else {
            // The percentages come once per chunk: a log needs only the
            // changes.
            if (text == last_) return;
            std::printf("%s\n", text.c_str());
        }
        last_ = text;
        std::fflush(stdout);
    }

    bool terminal_;
    std::string last_;
    std::string step_;
};

constexpr const char* kUsage = "usage: vesk convert --package APK --game DIR --out OBB --build-id ID\n";

int UsageError(const std::string& problem) {
    std::fprintf(stderr, "vesk convert: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

// What a package's build id can be; it becomes the name of the archive's
// first entry, so nothing else (no "/", no "..") may pass.
bool IsBuildId(const std::string& id) {
    if (id.empty()) return false;
    for (unsigned char c : id)
        if (!std::isalnum(c) && c != '-') return false;
    return true;
}

// The files that the conversion reads, by identity: the package and the
// game folder's files at its top level and in Managed, where the view looks
// (links are not followed). Nothing deeper is read, so nothing deeper is
// listed: a game folder named by mistake may hold a whole disk.
std::map<FileId, std::string> Inputs(const std::string& package, const std::string& game) {
    namespace fs = std::filesystem;
    std::map<FileId, std::string> inputs;
    if (auto id = IdOf(package, true)) inputs.emplace(*id, package);
    for (const fs::path& folder : {fs::path(game), fs::path(game) / "Managed"}) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec))
            if (auto id = IdOf(it->path(), false)) inputs.emplace(*id, it->path().string());
    }
    return inputs;
}

// The input that writing `path` would overwrite, if any: the path itself or
// what it links to.
std::optional<std::string> InputAt(const std::string& path, bool followLinks,
                                   const std::map<FileId, std::string>& inputs) {
    const std::optional<FileId> id = IdOf(path, followLinks);
    if (!id) return std::nullopt;
    auto it = inputs.find(*id);
    if (it == inputs.end()) return std::nullopt;
    return it->second;
}

int Run(const std::vector<std::string>& args) {
    const Options options(args, {"--package", "--game", "--out", "--build-id"});
    const std::string package = options.Text("--package"), game = options.Text("--game"),
                      given = options.Text("--out"), buildId = options.Text("--build-id");
    if (package.empty() || game.empty() || given.empty() || buildId.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!IsBuildId(buildId)) return UsageError("the build id '" + buildId + "' may hold only letters, digits and hyphens");
    std::string out;
    try {
        out = OutputPath(given);
    } catch (const InvalidDataError& e) {
        return UsageError("--out " + e.Message());
    }
    {
        const std::map<FileId, std::string> inputs = Inputs(package, game);
        // The temporary file is written through only when it is no link.
        if (auto input = InputAt(out, true, inputs))
            return UsageError("--out " + given + " is " + *input + ", which the conversion reads");
        if (auto input = InputAt(OutputReplacement::TemporaryPathOf(out), false, inputs))
            return UsageError("--out " + given + " would be written as " + OutputReplacement::TemporaryPathOf(out) +
                              ", which is " + *input + ", read by the conversion");
    }
    ProgressLine progress;
    if (out != given) progress.Note("--out " + given + " is a link to " + out + "; writing the target");
    std::optional<GameFolderView> view;
    try {
        progress.SetStep("reading the type trees from " + package);
        std::string text;
        {
            core::ZipArchive apk(package);
            Bytes bytes = apk.ReadAll(apk.Get(kTypeTreesEntry));
            text.assign(bytes.begin(), bytes.end());
        }
        conversion::TypeTreeLibrary layouts(text);
        progress.SetStep("creating " + out);
        OutputReplacement output(out, [&] { progress.Note("Waiting for another run that writes " + out); });
        progress.SetStep("listing " + game);
        view.emplace(game, output.TemporaryPath(), [&](const std::string& name, const std::string& why) {
            progress.Note("Skipping " + name + ": " + why);
        });
        conversion::GameConverter converter(layouts, [&](const std::string& t) { progress.Show(t); });
        converter.Build(package, view->Path(), output.TemporaryPath(), buildId);
        progress.SetStep("moving the finished file to " + out);
        output.Commit();
        progress.End();
        std::printf("wrote %s\n", out.c_str());
        return 0;
    } catch (const std::exception& e) {
        progress.End();
        const std::string detail = view ? view->AsGamePaths(MessageText(e)) : MessageText(e);
        std::fprintf(stderr, "vesk convert: failed while %s: %s\n", progress.Step().c_str(), detail.c_str());
        return 1;
    }
}

CommandRegistrar reg({"convert", "--package APK --game DIR --out OBB --build-id ID", &Run});

}  // namespace
}  // namespace vesk::app
