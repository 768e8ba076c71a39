// Every assembly that Mono ships for the 4.5 profile (real compiler output,
// hundreds of images) is read and written back unchanged. Each written
// image must disassemble exactly as the original does, RVAs and data labels
// aside, and the runtime must list the same types and members for it.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/errors.h"
#include "core/files.h"
#include "il_test_util.h"
#include "platform/il/image_validation.h"
#include "platform/il/module.h"

namespace vesk::il {
namespace {

namespace fs = std::filesystem;

// Sweeps the installed Mono assemblies in parallel and reports each one that does not survive a
// read and write. The list is sorted, and worker threads draw indices into it from one shared
// atomic counter, handing each file to Check. Check works in a folder of its own per index and
// returns an empty string on success or a description of the problem. Problems collect under a
// mutex, and the main thread reports them once the workers have joined.
std::vector<std::string> FrameworkAssemblies() {
    std::vector<std::string> files;
    for (const char* dir : {"/usr/lib/mono/4.5", "/usr/lib/mono/4.5/Facades"}) {
        // A missing folder is skipped here; the count check in the test catches an absent
        // installation.
        if (!fs::is_directory(dir)) continue;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::string ext = e.path().extension().string();
            if (e.is_regular_file() && (ext == ".dll" || ext == ".exe")) files.push_back(e.path().string());
        }
    }
    // Directory iteration has no fixed order, so sorting keeps the indices, and with them the
    // sample below, the same from run to run.
    std::sort(files.begin(), files.end());
#ifdef VESK_IL_SWEEP_STRIDE
    std::vector<std::string> sample;
    // A stride of 10 keeps files 0, 10, 20 and so on, while mscorlib is kept whatever its index.
    for (std::size_t i = 0; i < files.size(); ++i)
        if (i % VESK_IL_SWEEP_STRIDE == 0 || files[i].ends_with("/mscorlib.dll")) sample.push_back(files[i]);
    files = std::move(sample);
#endif
    return files;
}

std::string Check(const std::string& file, const std::string& work, std::size_t index) {
    std::string name = fs::path(file).filename().string();
    std::string originalDir = work + "/" + std::to_string(index) + "/o", writtenDir = work + "/" + std::to_string(index) + "/w";
    fs::create_directories(originalDir);
    fs::create_directories(writtenDir);
    std::string original = originalDir + "/" + name, written = writtenDir + "/" + name;
    Bytes image = core::ReadFile(file);
    Bytes out;
    try {
        // Sound compiler output passes the full check, before and after a write.
        ValidateImage(image);
        auto module = Module::Read(Share(image));
        out = module->Write();
        ValidateImage(out);
        auto again = Module::Read(Share(out));
        if (again->Pe().Cli().strongName.size != module->Pe().Cli().strongName.size) return "strong-name space changed";
    } catch (const Error& e) {
        return e.FullText();
    }
    core::WriteFile(original, image);
    core::WriteFile(written, out);
    std::string before = test::Disassembly(original), after = test::Disassembly(written);
    if (before != after) {
        // Name the first line that differs.
        std::size_t at = static_cast<std::size_t>(
            std::mismatch(before.begin(), before.end(), after.begin(), after.end()).first - before.begin());
        std::size_t start = before.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        auto line = [start](const std::string& text) { return text.substr(start, text.find('\n', start) - start); };
        return "disassembly differs: \"" + line(before) + "\" became \"" + line(after) + "\"";
    }
    std::string lister = test::FixturePath("Lister.exe");
    auto listed = [&](const std::string& dir, const std::string& path) {
        return test::Run("MONO_PATH=" + test::Quote(dir) + " mono " + test::Quote(lister) + " " + test::Quote(path));
    };
    test::RunResult a = listed(originalDir, original), b = listed(writtenDir, written);
    if (a.exitCode != b.exitCode || a.output != b.output) return "the runtime lists it differently";
    fs::remove_all(work + "/" + std::to_string(index));
    return {};
}

TEST(IlFrameworkSweep, EveryAssemblyRoundTripsUnchanged) {
    std::vector<std::string> files = FrameworkAssemblies();
    // The count is taken after sampling, so a stride must leave more than 20 files.
    ASSERT_GT(files.size(), 20u) << "Mono's 4.5 assemblies are missing";
    std::string work = test::TempFolder("sweep");
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::vector<std::string> failures;
    // The lower bound matters because hardware_concurrency may return 0.
    unsigned workers = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w)
        pool.emplace_back([&] {
            // The atomic increment gives each index to just one worker.
            for (std::size_t i; (i = next++) < files.size();) {
                std::string problem = Check(files[i], work, i);
                if (!problem.empty()) {
                    std::lock_guard<std::mutex> g(lock);
                    failures.push_back(files[i] + ": " + problem);
                }
            }
        });
    // Joining comes first because the lines below read the failures and delete the work folder
    // without a lock.
    for (auto& t : pool) t.join();
    fs::remove_all(work);
    std::sort(failures.begin(), failures.end());
    for (const auto& f : failures) ADD_FAILURE() << f;
}

}  // namespace
}  // namespace vesk::il
