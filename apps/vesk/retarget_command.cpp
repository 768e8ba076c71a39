// vesk retarget FILE...: rewrites asset bundles in place for the Android
// player, printing the engine's log lines of each conversion.

#include <cstdio>
#include <string>
#include <vector>

#include "bundles/mobile_asset_bundle_retarget.h"
#include "command.h"
#include "platform/engine/engine_log.h"

namespace {

// Prints every line as it arrives and remembers whether one was a warning
// or an error, which is how a failed conversion shows itself.
class PrintingLog : public vesk::engine::EngineLog {
public:
    void Write(vesk::engine::LogType type, const std::string& message) override {
        std::printf("%s\n", message.c_str());
        std::fflush(stdout);
        if (type != vesk::engine::LogType::Log) failed = true;
    }
    bool failed = false;
};

int Run(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fprintf(stderr, "usage: vesk retarget FILE...\n");
        return 2;
    }
    PrintingLog log;
    vesk::engine::ScopedLog scope(log);
    for (const std::string& path : args) vesk::bundles::MobileAssetBundleRetarget::Convert(path);
    return log.failed ? 1 : 0;
}

vesk::app::CommandRegistrar reg({"retarget", "FILE...  (rewrite asset bundles in place for Android)", &Run});

}  // namespace
