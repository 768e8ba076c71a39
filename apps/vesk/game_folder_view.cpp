/*
 * Builds a temporary folder of links that stands in for the game folder, and turns its path back
 * into the game's in messages. The constructor makes the folder, registers it for removal on a
 * signal, then sends the entries through Show, which links, reports or silently passes over each.
 */
#include "game_folder_view.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "core/errors.h"

namespace vesk::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kManaged = "Managed";
constexpr const char* kAssembly = "Assembly-CSharp.dll";

constexpr const char* kLink = "a link, not followed (left out like a folder)";
constexpr const char* kSpecial = "not a regular file (left out like a folder)";

// Links `name` of the view to the same name in the game folder when that is
// a regular file other than the output; reports it when it is a link, a
// FIFO, a device or a socket.
void Show(const fs::path& game, const fs::path& view, const fs::path& name, const fs::path& output,
          const GameFolderView::Skipped& skipped) {
    const fs::file_status status = fs::symlink_status(game / name);
    std::error_code ec;
    if (fs::is_symlink(status)) {
        skipped(name.generic_string(), kLink);
    } else if (fs::is_regular_file(status)) {
        // An output that does not exist yet makes equivalent return false with ec set, so the file
        // is linked.
        if (!fs::equivalent(game / name, output, ec)) fs::create_symlink(game / name, view / name);
    } else if (!fs::is_directory(status)) {
        skipped(name.generic_string(), kSpecial);
    }
}

}  // namespace

GameFolderView::GameFolderView(const std::string& game, const std::string& output, const Skipped& skipped)
    : game_(game) {
    // Absolute, because a relative link target would resolve from the view, not from the working
    // folder.
    const fs::path source = fs::absolute(game);
    std::string pattern = (fs::temp_directory_path() / "vesk-game-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw IoError("Cannot create a folder in " + fs::temp_directory_path().string());
    view_ = pattern;
    cleanup_ = std::make_unique<SignalCleanup>(view_);
    try {
        for (const fs::directory_entry& entry : fs::directory_iterator(source))
            Show(source, view_, entry.path().filename(), output, skipped);
        const fs::file_status managed = fs::symlink_status(source / kManaged);
        if (fs::is_symlink(managed)) {
            skipped(kManaged, kLink);
        } else if (fs::is_directory(managed)) {
            fs::create_directory(fs::path(view_) / kManaged);
            // Tested first because Show would report a missing assembly as not a regular file.
            if (fs::exists(fs::symlink_status(source / kManaged / kAssembly)))
                Show(source, view_, fs::path(kManaged) / kAssembly, output, skipped);
        }
    } catch (...) {
        // The destructor does not run when the constructor throws, so the folder is removed here.
        std::error_code ignored;
        fs::remove_all(view_, ignored);
        throw;
    }
}

GameFolderView::~GameFolderView() {
    // cleanup_ is destroyed after this body, so a signal during the removal still finds the path
    // registered.
    std::error_code ignored;
    fs::remove_all(view_, ignored);
}

std::string GameFolderView::AsGamePaths(std::string text) const {
    std::string game = game_;
    while (game.size() > 1 && game.back() == '/') game.pop_back();
    // With game_ "/g/", the view's path followed by "/level0" becomes "/g/level0". The search
    // resumes after the inserted text, so a game path containing the view's is not replaced again.
    for (std::size_t at = text.find(view_); at != std::string::npos; at = text.find(view_, at + game.size()))
        text.replace(at, view_.size(), game);
    return text;
}

}  // namespace vesk::app
