// vesk convert --package APK --game DIR --out OBB --build-id ID
//
// Converts a copied PC game data folder into the expansion file, as the
// loader's conversion thread does: the type trees come from the package.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <exception>
#include <string>

#include "command.h"
#include "options.h"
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
    void End() {
        if (terminal_ && !last_.empty()) std::printf("\n");
        std::fflush(stdout);
    }
    // What was running, for messages: "converting <file>" or "merging game
    // settings"; set by the caller before the converter starts.
    const std::string& Step() const { return step_; }
    void SetStep(std::string step) { step_ = std::move(step); }

private:
    bool terminal_;
    std::string last_;
    std::string step_;
};

int Run(const std::vector<std::string>& args) {
    const Options options(args, {"--package", "--game", "--out", "--build-id"});
    const std::string package = options.Text("--package"), game = options.Text("--game"),
                      out = options.Text("--out"), buildId = options.Text("--build-id");
    if (package.empty() || game.empty() || out.empty() || buildId.empty()) {
        std::fprintf(stderr, "usage: vesk convert --package APK --game DIR --out OBB --build-id ID\n");
        return 2;
    }

    ProgressLine progress;
    progress.SetStep("reading the type trees from " + package);
    try {
        std::string text;
        {
            core::ZipArchive apk(package);
            Bytes bytes = apk.ReadAll(apk.Get(kTypeTreesEntry));
            text.assign(bytes.begin(), bytes.end());
        }
        conversion::TypeTreeLibrary layouts(text);
        progress.SetStep("listing " + game);
        conversion::GameConverter converter(layouts, [&](const std::string& t) { progress.Show(t); });
        converter.Build(package, game, out, buildId);
        progress.End();
        std::printf("wrote %s\n", out.c_str());
        return 0;
    } catch (const std::exception& e) {
        progress.End();
        std::fprintf(stderr, "vesk convert: failed while %s: %s\n", progress.Step().c_str(), FullText(e).c_str());
        return 1;
    }
}

CommandRegistrar reg({"convert", "--package APK --game DIR --out OBB --build-id ID", &Run});

}  // namespace
}  // namespace vesk::app
