// The device runner as a program: one process per app start, ending with
// the code that tells the runner's caller to start the app again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "core/files.h"
#include "platform/android/android_names.h"
#include "platform/android/simulated_device.h"
#include "support/command.h"

namespace vesk::android {
namespace {

namespace fs = std::filesystem;

using Outcome = vesk::testing::CommandResult;

// Error output is merged into the normal output, so the tests can look for messages in one string.
// The shell parses the arguments, so values with spaces need quotes of their own.
Outcome RunProgram(const std::string& arguments) {
    return vesk::testing::RunCommand(std::string(VESK_DEVICE_PROGRAM) + " " + arguments + " 2>&1");
}

// Creates the device with the program under test, so a broken create command fails every test here
// in SetUp, before its body runs.
class DeviceRunner : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("vesk-runner-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "assets" / "vesk-shell");
        core::WriteTextFile((root_ / "assets" / "vesk-shell" / "x.txt").string(), "x");
        // The version code 3 given here returns in the status label that the first test looks for.
        // No package name is passed, so that label also shows the program's default.
        Outcome made = RunProgram("create " + Dev() + " --assets " + (root_ / "assets").string() +
                                  " --version-code 3 --build-id 12345678-aaaa-4bbb-8ccc-1234567890ab");
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    void TearDown() override { fs::remove_all(root_); }
    std::string Dev() const { return (root_ / "device").string(); }
    fs::path root_;
};

TEST_F(DeviceRunner, EachStartEndsWithItsExitCode) {
    struct Case {
        std::string arguments;
        int code;
        std::string shows;
    };
    std::vector<Case> cases{
        {"--frames 3", 0, "frame limit reached after 3 frames"},
        {"--click Restart", kRestartExitCode, "exit code 75: start the app again"},
        {"--click Quit", 0, "app: quit"},
        {"--frames 3 --click Nowhere", 0, "frame limit reached"},
        // A run that waits for a text ends on it, or fails at its limit.
        {"--until 'Storage access: '", 0, "until: \"Storage access: \" shows after 1 frames"},
        {"--until Nowhere --frames 5", 1, "frame limit reached after 5 frames, \"Nowhere\" did not show"},
        {"--until Nowhere --timeout 1", 1, "time limit of 1s reached"},
        {"--timeout 1", 1, "time limit of 1s reached"},
    };
    for (const Case& c : cases) {
        Outcome run = RunProgram("run " + Dev() + " --device-status --fast " + c.arguments);
        EXPECT_EQ(run.exitCode, c.code) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.shows), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("label \"Package: com.tovik_64.vesk version 3 (1.0)\""), std::string::npos);
    }
}

TEST_F(DeviceRunner, GrantedAccessLastsIntoTheNextStart) {
    // The grant is scripted and the button click asks for it. The button text has spaces, hence
    // the inner quotes.
    Outcome first = RunProgram("run " + Dev() + " --device-status --fast --frames 5 --grant storage --click 'Allow storage access'");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_NE(first.output.find("device: storage access granted"), std::string::npos) << first.output;
    // A new process without --grant, so the granted state can come only from the device folder.
    // The button is then disabled, as there is nothing left to ask for.
    Outcome second = RunProgram("run " + Dev() + " --device-status --fast --frames 1");
    EXPECT_NE(second.output.find("label \"Storage access: granted\""), std::string::npos) << second.output;
    EXPECT_NE(second.output.find("button \"Allow storage access\" (disabled)"), std::string::npos);
}

// Without --assets the package is the built one, the stand-ins included,
// so the app's first start gets as far as asking for storage access.
TEST_F(DeviceRunner, TheBuiltPackageStartsTheApp) {
    const std::string device = (root_ / "built").string();
    Outcome made = RunProgram("create " + device);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    Outcome run = RunProgram("run " + device + " --fast --timeout 120 --grant storage --click 'Allow storage access'");
    EXPECT_EQ(run.exitCode, kRestartExitCode) << run.output;
    EXPECT_NE(run.output.find("window 0 \"Patcher\""), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("tap: Allow storage access"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("missing from the app package"), std::string::npos) << run.output;
}

TEST_F(DeviceRunner, BadCommandLinesAndFoldersAreRefused) {
    struct Case {
        std::string arguments;
        int code;
        std::string says;
    };
    std::vector<Case> cases{
        {"run", 2, "run needs one device folder"},
        {"run " + Dev() + " --frames none", 2, "--frames needs a number"},
        {"run " + Dev() + " --frobnicate", 2, "run does not know --frobnicate"},
        {"run " + Dev() + " --until ''", 2, "--until needs a text"},
        {"run " + Dev() + " --until x --timeout 0", 2, "--timeout needs a number"},
        {"run " + (root_ / "nothing").string(), 1, "No simulated device"},
        {"create " + Dev() + " --assets " + (root_ / "assets").string(), 1, "A device already exists"},
        {"launch", 2, "unknown command"},
    };
    for (const Case& c : cases) {
        Outcome run = RunProgram(c.arguments);
        EXPECT_EQ(run.exitCode, c.code) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
}

}  // namespace
}  // namespace vesk::android
