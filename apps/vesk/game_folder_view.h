#pragma once
// A private folder that shows the conversion the game folder's own files and
// nothing that they link to: it holds a link to each regular file directly
// inside the game folder, and to Managed/Assembly-CSharp.dll, whose length
// the conversion marker records. A link inside the game folder is left out,
// as a sub-folder is, so the conversion never follows one out of the folder
// (a "level1" that points at /etc/passwd is not packed as a scene). The
// file that the conversion writes may lie in the game folder too, under a
// name the conversion would take; it is left out as well, or the run would
// pack its own half-written output. The folder goes with the object.

#include <functional>
#include <string>

namespace vesk::app {

class GameFolderView {
public:
    // `output` is the file that the conversion writes; skipped is told the
    // name (relative to the game folder) of each link left out.
    GameFolderView(const std::string& game, const std::string& output,
                   const std::function<void(const std::string&)>& skipped);
    ~GameFolderView();
    GameFolderView(const GameFolderView&) = delete;
    GameFolderView& operator=(const GameFolderView&) = delete;

    const std::string& Path() const { return view_; }
    // The text with the view's path shown as the game folder's, for messages.
    std::string AsGamePaths(std::string text) const;

private:
    std::string game_;
    std::string view_;
};

}  // namespace vesk::app
