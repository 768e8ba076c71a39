/*
 * Finds and reads build-time fixtures, and runs a program under Mono in a temporary folder,
 * joining exit code and output into one string that a test can compare whole.
 */
#include "patching_test_util.h"

#include <filesystem>

#include "core/files.h"
#include "il_test_util.h"

namespace vesk::patching::test {

std::string FixturePath(const std::string& name) { return std::string(VESK_BUILD_DIR) + "/fixtures/patching/" + name; }
Bytes ReadFixture(const std::string& name) { return core::ReadFile(FixturePath(name)); }
SharedBytes SharedFixture(const std::string& name) { return Share(ReadFixture(name)); }

std::string RunUnderMono(const std::vector<RunFile>& files, const std::string& program,
                         const std::vector<std::string>& arguments) {
    std::string dir = il::test::TempFolder("patching");
    for (const RunFile& f : files) core::WriteFile(dir + "/" + f.name, f.bytes);
    // The shell changes into the folder, so Mono finds the assemblies beside the program and the
    // test's own working folder stays as it was.
    std::string command = "cd ";
    command += il::test::Quote(dir) + " && mono " + il::test::Quote(program);
    for (const std::string& a : arguments) {
        command += ' ';
        command += il::test::Quote(a);
    }
    il::test::RunResult r = il::test::Run(command);
    std::filesystem::remove_all(dir);
    return "exit " + std::to_string(r.exitCode) + "\n" + r.output;
}

}  // namespace vesk::patching::test
