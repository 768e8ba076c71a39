// vesk-device: one app start on a simulated Android device, and the making
// of device folders.
//
//   vesk-device create DIR [--assets DIR] [--package NAME] [--version-code N]
//                          [--version-name TEXT] [--build-id ID] [--free-mb N] [--update]
//   vesk-device run DIR [--frames N] [--until TEXT] [--timeout SECONDS]
//                       [--click CAPTION]... [--grant NAME]...
//                       [--pick ANDROID-PATH] [--screen WxH] [--fps N] [--fast]
//                       [--log] [--device-status]
//
// `run` prints what changes on the screen, and what the device does for the
// app. The process ends when the app restarts (exit code 75: start it
// again), quits (0), after the given frames (0), once TEXT shows on the
// screen or in the log (0), or when SECONDS of real time have passed (1).
//
// The app's worker threads run on real time while --fast frames do not, so
// a frame count says nothing about how far they got: a run that waits for
// them ends on a text they lead to, with a real-time limit.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app_install.h"
#include "screen_report.h"
#include "core/errors.h"
#include "device_status_app.h"
#include "platform/android/android_names.h"
#include "platform/android/simulated_device.h"
#include "platform/engine/headless_player.h"

namespace vesk::device {

namespace {

// Kept apart from 1, which main returns for every other failure it catches.
constexpr int kUsageExit = 2;

// A command line that cannot be run.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Arguments {
    // The words that are not options, without the command name, which main has already taken off.
    std::vector<std::string> positional;
    // A list and not a map, so that repeated options such as --click all survive, in the order
    // given.
    std::vector<std::pair<std::string, std::string>> options;  // name, value ("" for flags)
};

// Options that take a value.
bool TakesValue(const std::string& name) {
    for (const char* n : {"--assets", "--package", "--version-code", "--version-name", "--build-id", "--free-mb",
                          "--frames", "--until", "--timeout", "--click", "--grant", "--pick", "--screen", "--fps"})
        if (name == n) return true;
    return false;
}

// Splits the arguments without judging option names: an unknown one is stored as a flag, and
// Create or Run rejects it. For example, "DIR --frames 10 --fast" gives the positional DIR and the
// options (--frames, 10) and (--fast, "").
Arguments Parse(const std::vector<std::string>& args) {
    Arguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!args[i].starts_with("--")) {
            parsed.positional.push_back(args[i]);
        } else if (TakesValue(args[i])) {
            // Only the presence of a value is checked, so a following argument that itself starts
            // with "--" is taken as the value.
            if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
            parsed.options.emplace_back(args[i], args[i + 1]);
            ++i;
        } else {
            parsed.options.emplace_back(args[i], "");
        }
    }
    return parsed;
}

// Reads a whole decimal number within min and max, both included, or throws a UsageError that
// names the option and the range.
long long Number(const std::string& option, const std::string& text, long long min, long long max) {
    std::size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // stoll stops at the first character it cannot use: "12x" leaves used at 2 while the size is
    // 3, so it is refused. Text it cannot convert, or a value too large for it, arrives here with
    // used at 0. Empty text needs its own test because 0 equals its size.
    if (used != text.size() || text.empty() || value < min || value > max)
        throw UsageError(option + " needs a number from " + std::to_string(min) + " to " + std::to_string(max));
    return value;
}

int Create(const Arguments& a) {
    if (a.positional.size() != 1) throw UsageError("create needs one device folder");
    android::DeviceSetup setup;
    setup.assetsFolder = VESK_DEFAULT_ASSETS;
    // When an option is repeated the last one wins. The version code's upper limit fits the 32-bit
    // cast. Free space is given in MB and shifted to bytes: 512 becomes 536870912, and the largest
    // accepted value, 2^40, becomes 2^60, which still fits a signed 64-bit number.
    for (const auto& [name, value] : a.options) {
        if (name == "--assets") setup.assetsFolder = value;
        else if (name == "--package") setup.settings.packageName = value;
        else if (name == "--version-code") setup.settings.versionCode = static_cast<std::int32_t>(Number(name, value, 1, 2100000000));
        else if (name == "--version-name") setup.settings.versionName = value;
        else if (name == "--build-id") setup.settings.buildId = value;
        else if (name == "--free-mb") setup.settings.freeBytes = Number(name, value, 0, 1LL << 40) << 20;
        else if (name == "--update") setup.update = true;
        else throw UsageError("create does not know " + name);
    }
    android::CreateDevice(a.positional[0], setup);
    // Opens the folder just made, so the line printed below reports what the device holds and not
    // what was asked for.
    android::SimulatedDevice device(a.positional[0]);
    std::printf("device %s: %s version %d, build id %s, package %s\n", device.Folder().c_str(),
                device.Settings().packageName.c_str(), device.Settings().versionCode, device.Settings().buildId.c_str(),
                device.PackagePath().c_str());
    return 0;
}

const char* TypeTag(engine::LogType type) {
    switch (type) {
        case engine::LogType::Log: return "log";
        case engine::LogType::Warning: return "warning";
        // Every type other than a plain log or a warning is shown as an error.
        default: return "error";
    }
}

int Run(const Arguments& a) {
    if (a.positional.size() != 1) throw UsageError("run needs one device folder");
    std::optional<long long> frames, timeout;
    std::optional<std::string> until;
    bool fast = false, showLog = false, deviceStatus = false;
    double fps = 60;
    engine::ScreenSize screen{1920, 1080};
    std::vector<std::string> clicks;
    android::SimulatedDeviceOptions deviceOptions;
    for (const auto& [name, value] : a.options) {
        if (name == "--frames") frames = Number(name, value, 1, 1LL << 40);
        else if (name == "--until") until = value;
        else if (name == "--timeout") timeout = Number(name, value, 1, 1000000);
        else if (name == "--click") clicks.push_back(value);
        else if (name == "--grant") deviceOptions.grants.insert(value);
        else if (name == "--pick") deviceOptions.pickedFolder = value;
        else if (name == "--fps") fps = static_cast<double>(Number(name, value, 1, 1000));
        else if (name == "--fast") fast = true;
        else if (name == "--log") showLog = true;
        else if (name == "--device-status") deviceStatus = true;
        else if (name == "--screen") {
            std::size_t x = value.find('x');
            if (x == std::string::npos) throw UsageError("--screen needs WIDTHxHEIGHT");
            screen.width = static_cast<int>(Number(name, value.substr(0, x), 1, 100000));
            screen.height = static_cast<int>(Number(name, value.substr(x + 1), 1, 100000));
        } else throw UsageError("run does not know " + name);
    }
    if (until && until->empty()) throw UsageError("--until needs a text");
    // A run that waits for a text or a time ends on that, not on a count
    // of frames, unless one is given too; an awaited text gets a limit.
    const bool waits = until || timeout;
    if (!frames) frames = waits ? std::numeric_limits<long long>::max() : 36000;
    if (until && !timeout) timeout = 120;

    android::SimulatedDevice device(a.positional[0], deviceOptions);
    engine::HeadlessPlayerOptions options;
    options.application = device.Application();
    options.device.deviceModel = "Simulated device";
    options.device.operatingSystem = "Android OS (simulated)";
    long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0) options.device.systemMemorySize = static_cast<int>((static_cast<long long>(pages) * pageSize) >> 20);
    options.device.processorCount = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    options.screen = screen;
    options.frameSeconds = 1.0 / fps;
    options.permissions = &device;
    engine::HeadlessPlayer player(options);

    // Build settings: the package's loader scene, and the game's scenes once
    // the converted game is mounted (they hold nothing this player can run).
    player.SetScene(0, "Loader", nullptr);
    if (device.ObbMounted()) player.SetScene(1, "Game", nullptr);
    android::AppPlatform platform{player, device};
    if (deviceStatus) InstallDeviceStatusApp(platform);
    else InstallApp(platform);
    for (const std::string& c : clicks) player.Tap(c);

    std::printf("device %s: starting %s (%s)\n", device.Folder().c_str(), device.Settings().packageName.c_str(),
                deviceStatus || !AppBuiltIn() ? "device status" : "app");
    // Said at once: a run without an end condition of its own lasts minutes.
    std::string ends = "when the app restarts or quits";
    if (until) ends += ", when \"" + *until + "\" shows";
    if (*frames != std::numeric_limits<long long>::max()) ends += ", after " + std::to_string(*frames) + " frames";
    if (timeout) ends += ", after " + std::to_string(*timeout) + " s of real time";
    std::printf("device %s: the run ends %s (--frames, --until and --timeout set this)\n", device.Folder().c_str(),
                ends.c_str());
    std::size_t logShown = 0, eventsShown = 0, tapsShown = 0, urlsShown = 0;
    ScreenReport screenReport;
    bool untilSeen = false;
    auto report = [&] {
        for (const auto& line : player.log().LinesFrom(logShown)) {
            if (showLog) {
                std::printf("%s: %s\n", TypeTag(line.type), line.message.c_str());
                if (!line.stackTrace.empty()) std::printf("%s\n", line.stackTrace.c_str());
            }
            if (until && line.message.find(*until) != std::string::npos) untilSeen = true;
            ++logShown;
        }
        auto events = device.Events();
        for (; eventsShown < events.size(); ++eventsShown) std::printf("device: %s\n", events[eventsShown].c_str());
        for (; tapsShown < player.DeliveredTaps().size(); ++tapsShown)
            std::printf("tap: %s\n", player.DeliveredTaps()[tapsShown].c_str());
        for (; urlsShown < player.OpenedUrls().size(); ++urlsShown)
            std::printf("app: open URL %s\n", player.OpenedUrls()[urlsShown].c_str());
        std::fputs(screenReport
                       .Update(player.LastScreen(), static_cast<long long>(player.Time().frameCount),
                               player.Time().realtimeSinceStartup)
                       .c_str(),
                   stdout);
        if (until)
            for (const engine::GuiElement& e : player.LastScreen().elements)
                if (e.text.find(*until) != std::string::npos) untilSeen = true;
        std::fflush(stdout);
    };

    player.Start();
    const auto begin = std::chrono::steady_clock::now();
    for (long long frame = 1; frame <= *frames; ++frame) {
        player.RunFrame();
        report();
        if (untilSeen) {
            std::printf("until: \"%s\" shows after %lld frames\n", until->c_str(), frame);
            return 0;
        }
        if (auto code = device.ExitCode()) {
            std::printf("device: the process ends (exit code %d: start the app again)\n", *code);
            std::fflush(stdout);
            return *code;
        }
        if (player.QuitRequested()) {
            std::printf("app: quit\n");
            return 0;
        }
        if (timeout && std::chrono::steady_clock::now() - begin >= std::chrono::seconds(*timeout)) {
            std::printf("time limit of %llds reached after %lld frames%s\n", *timeout, frame,
                        until ? (", \"" + *until + "\" did not show").c_str() : "");
            return 1;
        }
        if (!fast) std::this_thread::sleep_until(begin + std::chrono::duration<double>(player.Time().realtimeSinceStartup));
        // A fast run that waits for the worker threads leaves them the
        // processor most of the time instead of spinning through frames.
        else if (waits) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (until) {
        std::printf("frame limit reached after %lld frames, \"%s\" did not show\n", *frames, until->c_str());
        return 1;
    }
    std::printf("frame limit reached after %lld frames\n", *frames);
    return 0;
}

int Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage:\n"
                 "  vesk-device create DIR [--assets DIR] [--package NAME] [--version-code N]\n"
                 "                         [--version-name TEXT] [--build-id ID] [--free-mb N] [--update]\n"
                 "  vesk-device run DIR [--frames N] [--until TEXT] [--timeout SECONDS]\n"
                 "                      [--click CAPTION]... [--grant storage|PERMISSION]...\n"
                 "                      [--pick ANDROID-PATH] [--screen WxH] [--fps N] [--fast] [--log]\n"
                 "                      [--device-status]\n"
                 "run ends with exit code %d when the app restarts (start it again), 0 on quit, frame limit\n"
                 "or once TEXT shows on the screen or in the log (within 120 s of real time unless --timeout\n"
                 "says otherwise), 1 when the time limit passes first\n",
                 android::kRestartExitCode);
    return out == stdout ? 0 : kUsageExit;
}

}  // namespace

}  // namespace vesk::device

int main(int argc, char** argv) {
    using namespace vesk::device;
    if (argc < 2) return Usage(stderr);
    std::string command = argv[1];
    if (command == "help" || command == "--help") return Usage(stdout);
    try {
        Arguments args = Parse(std::vector<std::string>(argv + 2, argv + argc));
        if (command == "create") return Create(args);
        if (command == "run") {
            int code = Run(args);
            // The app's background threads end with the process, as on a
            // phone; they must not outlive the program's static objects.
            std::fflush(stdout);
            // _Exit does not flush the C streams, so anything still buffered would be lost.
            std::fflush(stderr);
            std::_Exit(code);
        }
    } catch (const UsageError& e) {
        // UsageError derives from std::runtime_error, so this handler must stand before the
        // general one, which would return 1.
        std::fprintf(stderr, "vesk-device %s: %s\n", command.c_str(), e.what());
        return kUsageExit;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vesk-device %s: %s\n", command.c_str(), vesk::FullText(e).c_str());
        return 1;
    }
    // Reached only after Parse has succeeded, so an option without its value is reported before an
    // unknown command.
    std::fprintf(stderr, "vesk-device: unknown command '%s'\n", command.c_str());
    return Usage(stderr);
}
