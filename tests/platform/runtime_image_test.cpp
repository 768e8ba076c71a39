// Damaged images through the Mono adapter, each in a child process of its
// own: Mono ends the process on an image it cannot read, so an abort here
// would end the child, not this program, and show as a failed case. This
// program never starts Mono itself (a forked child of a process that runs
// Mono would inherit a runtime without its threads).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/files.h"
#include "support/adapter_load_probe.h"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;

std::string RuntimeFixture(const std::string& name) { return std::string(VESK_RUNTIME_FIXTURES) + "/" + name; }
std::string IlFixture(const std::string& name) { return std::string(VESK_IL_FIXTURES_DIR) + "/" + name; }

std::vector<fs::path> Corpus() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(std::string(VESK_SOURCE_DIR) + "/tests/fixtures/runtime/abort_corpus"))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Every image of the corpus ended a process that handed it to Mono
// unchecked (make_abort_corpus.py keeps only those); through the adapter
// each must be refused, with the fault named, and the process live on,
// also where the probe would go on to run the image's code.
TEST(MonoImageCheck, ImagesThatAbortMonoAreRefusedCleanly) {
    const auto corpus = Corpus();
    ASSERT_GE(corpus.size(), 24u);
    for (const auto& file : corpus) {
        Bytes image = core::ReadFile(file.string());
        ChildEnd end = LoadThroughAdapterInChild(image, AdapterWalk::kRunMethods);
        EXPECT_EQ(end.exitCode, kAdapterRefusedDamage) << file.filename().string() << ": " << Describe(end);
    }
}

// The check lets whole images through: fixtures of our own, the corpus's
// sources among them, load and list, and their code runs.
TEST(MonoImageCheck, SoundImagesStillLoad) {
    const std::string images[] = {RuntimeFixture("EngineAttributes.dll"), RuntimeFixture("RuntimeFixture.dll"),
                                  RuntimeFixture("PartlyLoading.dll"),    RuntimeFixture("GenericShapes.dll"),
                                  IlFixture("Features.exe"),              IlFixture("Target.exe"),
                                  IlFixture("Bridge.dll"),                IlFixture("FieldData.dll")};
    for (const auto& path : images)
        for (AdapterWalk walk : {AdapterWalk::kList, AdapterWalk::kRunMethods}) {
            ChildEnd end = LoadThroughAdapterInChild(core::ReadFile(path), walk);
            EXPECT_EQ(end.exitCode, kAdapterLoaded) << path << ": " << Describe(end);
        }
}

}  // namespace
}  // namespace vesk::testing
