#pragma once
// A private folder that shows the conversion the game folder's own files and
// nothing that they link to: it holds a link to each regular file directly
// inside the game folder, and to Managed/Assembly-CSharp.dll, whose length
// the conversion marker records. A link inside the game folder is left out,
// as a sub-folder is, so the conversion never follows one out of the folder
// (a "level1" that points at /etc/passwd is not packed as a scene). The
// file that the conversion writes may lie in the game folder too, under a
// name the conversion would take; it is left out as well, or the run would
// pack its own half-written output. A FIFO or a device is left out too: it
// is no game file, and reading a FIFO would block the run. The folder goes
// with the object, or with the process when it is stopped by a signal.

#include <functional>
#include <memory>
#include <string>

#include "signal_cleanup.h"

namespace vesk::app {

class GameFolderView {
public:
    // Told the name (relative to the game folder) of each entry left out
    // that could pass for a game file, and why it was.
    using Skipped = std::function<void(const std::string& name, const std::string& why)>;

    // `output` is the file that the conversion writes.
    GameFolderView(const std::string& game, const std::string& output, const Skipped& skipped);
    ~GameFolderView();
    GameFolderView(const GameFolderView&) = delete;
    GameFolderView& operator=(const GameFolderView&) = delete;

    const std::string& Path() const { return view_; }
    // The text with the view's path shown as the game folder's, for messages.
    std::string AsGamePaths(std::string text) const;

private:
    std::string game_;
    std::string view_;
    std::unique_ptr<SignalCleanup> cleanup_;
};

}  // namespace vesk::app
