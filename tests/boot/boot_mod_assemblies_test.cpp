#include "boot/mod_assemblies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "boot_fakes.h"
#include "boot_test_support.h"
#include "core/files.h"
#include "platform/android/package_builder.h"
#include "platform/engine/headless_player.h"
#include "platform/il/module.h"
#include "platform/runtime/mono_interpreter.h"

namespace vesk::boot {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

std::string Fixture(const std::string& name) { return std::string(VESK_MOD_FIXTURES) + "/" + name; }

runtime::Interpreter& Runtime() { return runtime::MonoInterpreter::Shared(); }

class ModAssembliesTest : public testing::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        engine::HeadlessPlayerOptions options;
        player_ = std::make_unique<engine::HeadlessPlayer>(std::move(options));
        boot_ = Fresh();
    }
    std::unique_ptr<BootPreloader> Fresh() {
        auto boot = std::make_unique<BootPreloader>(*player_, java_, loading_);
        boot->state.ContentRoot = Path("content");
        boot->apkPath = Path("base.apk");
        return boot;
    }
    void PutMod(const std::string& relative, const std::string& fixture) {
        fs::create_directories(fs::path(Path("content/Mods/" + relative)).parent_path());
        fs::copy_file(Fixture(fixture), Path("content/Mods/" + relative));
    }
    void Package(const std::optional<std::string>& scriptingAssemblies) {
        fs::create_directories(Path("assets/bin"));
        if (scriptingAssemblies) Put("assets/bin/Data/ScriptingAssemblies.json", *scriptingAssemblies);
        android::BuildPackage(Path("assets"), Path("base.apk"));
    }
    std::vector<std::string> Taken(BootPreloader& boot) { return boot.TakeMessages(); }

    testing::NoJava java_;
    testing::NoLoading loading_;
    std::unique_ptr<engine::HeadlessPlayer> player_;
    std::unique_ptr<BootPreloader> boot_;
};

// One process, one runtime: what a step loads stays loaded, so the
// references are followed in one sequence.
TEST_F(ModAssembliesTest, ReferencesOnlyModsSupplyAreLoadedFirstAndOnce) {
    // Without a Mods folder nothing is read.
    ModAssemblies::LoadModReferences(*boot_, Runtime(), Path("nowhere.dll"));
    EXPECT_TRUE(Taken(*boot_).empty());

    PutMod("a/b/BootModFoo.dll", "BootModFoo.dll");
    PutMod("c/BootModBar.dll", "BootModBar.dll");
    // A platform library of the same name is never taken from Mods.
    Put("content/Mods/mscorlib.dll", "not an assembly");
    const std::string user = Fixture("BootGameUser.dll");

    // A game assembly's name is not taken from Mods.
    boot_->LoadOrder = {"BootModBar"};
    ModAssemblies::LoadModReferences(*boot_, Runtime(), user);
    EXPECT_TRUE(Taken(*boot_).empty());
    EXPECT_FALSE(RealAssemblyLoaded(Runtime(), "BootModBar"));

    // Letter case matters for the load order; the library's own reference
    // comes in before it.
    boot_ = Fresh();
    boot_->LoadOrder = {"bootmodbar"};
    ModAssemblies::LoadModReferences(*boot_, Runtime(), user);
    EXPECT_THAT(Taken(*boot_),
                ElementsAre("  loaded BootModFoo for BootModBar.dll", "  loaded BootModBar for BootGameUser.dll"));
    EXPECT_TRUE(RealAssemblyLoaded(Runtime(), "BootModFoo"));
    EXPECT_TRUE(RealAssemblyLoaded(Runtime(), "BootModBar"));
    // Every name considered is remembered, found or not, whatever its case.
    EXPECT_EQ(boot_->referencesVisited.count("bootmodmissing"), 1u);
    EXPECT_EQ(boot_->referencesVisited.count("BOOTMODBAR"), 1u);

    // A second file with the same references looks for nothing again.
    Put("content/Mods/x/Core.01", core::ReadTextFile(user));
    ModAssemblies::LoadModReferences(*boot_, Runtime(), Path("content/Mods/x/Core.01"));
    EXPECT_TRUE(Taken(*boot_).empty());

    // A file that is no assembly is one log line.
    ModAssemblies::LoadModReferences(*boot_, Runtime(), Path("content/Mods/mscorlib.dll"));
    auto lines = Taken(*boot_);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::StartsWith("  couldn't load references of mscorlib.dll: "));
}

// Makes `levels` nested folders named `name` below `folder` (through
// descriptors, so that the path may pass PATH_MAX) and puts each empty file
// into the folder at its level (1 is the first).
void MakeChain(const std::string& folder, const std::string& name, int levels,
               const std::vector<std::pair<int, const char*>>& files) {
    int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(at, 0);
    for (int level = 1; level <= levels; ++level) {
        ASSERT_EQ(::mkdirat(at, name.c_str(), 0755), 0);
        const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(at);
        ASSERT_GE(at = next, 0);
        for (const auto& [fileLevel, file] : files)
            if (level == fileLevel) ::close(::openat(at, file, O_CREAT | O_WRONLY, 0644));
    }
    ::close(at);
}

// Removes what MakeChain made, from the bottom up.
void RemoveChain(int parent, const std::string& name) {
    const int at = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY);
    if (at < 0) return;
    if (DIR* listing = ::fdopendir(::dup(at))) {
        std::vector<std::string> files;
        while (const dirent* entry = ::readdir(listing))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") files.push_back(entry->d_name);
        ::closedir(listing);
        for (const std::string& file : files)
            if (::unlinkat(at, file.c_str(), 0) != 0) RemoveChain(at, file);
    }
    ::close(at);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// The search for a mod's file in a Mods folder that anyone can shape: it
// holds one open folder at a time (here under a descriptor limit that a
// walk keeping one per level runs out of), goes down a bounded number of
// levels, follows no link, and leaves out with a line what it cannot list
// (a path past PATH_MAX) instead of failing.
TEST_F(ModAssembliesTest, TheSearchIsBoundedFollowsNoLinkAndLogsWhatItLeavesOut) {
    const std::string mods = Path("content/Mods");
    fs::create_directories(mods);
    MakeChain(mods, "d", 200, {{64, "AtTheBottom.dll"}, {65, "TooDeep.dll"}});
    MakeChain(mods, std::string(250, 'n'), 20, {{20, "PastPathMax.dll"}});
    Put("elsewhere/Linked.dll", "outside");
    Put("elsewhere/folder/InLinkedFolder.dll", "outside");
    fs::create_symlink(Path("elsewhere/Linked.dll"), mods + "/Linked.dll");
    fs::create_directory_symlink(Path("elsewhere/folder"), mods + "/folder");

    std::vector<std::string> lines;
    auto log = [&](const std::string& line) { lines.push_back(line); };
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    const auto open = static_cast<rlim_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
    rlimit tight = before;
    tight.rlim_cur = open + 16;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::string deepest = mods;
    for (int level = 1; level <= 64; ++level) deepest += "/d";
    const auto bottom = ModAssemblies::FindModAssembly(mods, "AtTheBottom", log);
    const auto tooDeep = ModAssemblies::FindModAssembly(mods, "TooDeep", log);
    const auto linked = ModAssemblies::FindModAssembly(mods, "Linked", log);
    const auto inLinkedFolder = ModAssemblies::FindModAssembly(mods, "InLinkedFolder", log);
    ::setrlimit(RLIMIT_NOFILE, &before);

    EXPECT_EQ(bottom, deepest + "/AtTheBottom.dll");
    EXPECT_EQ(tooDeep, std::nullopt);
    EXPECT_EQ(linked, std::nullopt);
    EXPECT_EQ(inLinkedFolder, std::nullopt);
    // Each walk that passes them says so (the first may find its file
    // before); where the path grows too long depends on the scratch folder's.
    std::set<std::string> distinct(lines.begin(), lines.end());
    EXPECT_EQ(distinct.erase("  left out mods folder deeper than 64 levels: " + deepest + "/d"), 1u);
    ASSERT_EQ(distinct.size(), 1u);
    const std::string& tooLong = *distinct.begin();
    EXPECT_TRUE(tooLong.starts_with("  couldn't inspect mods entry " + mods + "/" + std::string(250, 'n') + "/") ||
                tooLong.starts_with("  couldn't list mods folder " + mods + "/" + std::string(250, 'n') + "/"))
        << tooLong;
    EXPECT_TRUE(tooLong.ends_with(": File name too long")) << tooLong;
    EXPECT_GE(lines.size(), 6u);

    const int top = ::open(mods.c_str(), O_RDONLY | O_DIRECTORY);
    RemoveChain(top, std::string(250, 'n'));
    ::close(top);
}

// A damaged mod assembly never reaches the interpreter: it is left out
// with the line of a mod that cannot be loaded.
TEST_F(ModAssembliesTest, ADamagedModAssemblyIsLeftOutWithItsFault) {
    auto user = il::Module::Read(core::ReadFile(Fixture("BootGameUser.dll")));
    il::AssemblyName damaged;
    damaged.name = "BootModDamaged";
    user->AddAssemblyRef(damaged);
    core::WriteFile(Path("User.dll"), user->Write());
    Put("content/Mods/BootModDamaged.dll", testing::WithoutGuidHeap(core::ReadTextFile(Fixture("BootModFoo.dll"))));
    boot_->LoadOrder = {"BootModBar", "BootModMissing"};
    ModAssemblies::LoadModReferences(*boot_, Runtime(), Path("User.dll"));
    EXPECT_THAT(Taken(*boot_), ElementsAre("  couldn't load references of User.dll: The image is damaged: A GUID index is "
                                           "set but the image has no #GUID heap (row 1 of the Module table)."));
}

TEST_F(ModAssembliesTest, TheScriptAssemblyListNamesTheRegisteredMods) {
    struct Case {
        std::string json;
        std::optional<std::vector<std::string>> names;
    };
    using Names = std::vector<std::string>;
    const Case cases[] = {
        // Type 16 at the same place and a lower-case ".dll" suffix; a types
        // array too short leaves the rest out.
        {R"({"names":["Assembly-CSharp.dll","A.dll","B.dll","C.DLL","D.dll"],"types":[16, 16,2 ,16]})", Names{"Assembly-CSharp", "A"}},
        {"{\"names\" :\n [\"A.dll\", \"B.dll\"], \"types\": [ 16 , 16 ]}", Names{"A", "B"}},
        // Escapes are not read; items are quoted runs.
        {R"({"names":["A\.dll"],"types":[16]})", Names{"A\\"}},
        {"{\"names\":[\"A.dll\",\n\"B.dll\"],\"types\":[16,16]}", std::nullopt},
        {R"({"names":["A.dll"]})", std::nullopt},
        {R"({"types":[16]})", std::nullopt},
        {R"({"names":[],"types":[]})", Names{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(ModAssemblies::RegisteredNames(c.json), c.names);
    }
}

TEST_F(ModAssembliesTest, RegisteredModsGoToTheBridgesResolver) {
    auto bridge = Runtime().LoadAssembly(core::ReadFile(Fixture("ModBridge.dll")));
    boot_->MobileAssembly = bridge;
    Put("content/Mods/one/two/RegMod.dll", "mod");
    Put("content/Mods/BootBadMod.dll", "mod");
    Put("content/Mods/mscorlib.dll", "mod");
    Put("content/Mods/Game.dll", "mod");
    Package("\xEF\xBB\xBF{\"names\":[\"RegMod.dll\",\"BootBadMod.dll\",\"Absent.dll\",\"mscorlib.dll\",\"Game.dll\"],"
            "\"types\":[16,16,16,16,16]}");
    boot_->LoadOrder = {"Game"};
    ModAssemblies::LoadRegisteredModAssemblies(*boot_, Runtime());
    EXPECT_THAT(Taken(*boot_), ElementsAre("  loaded registered RegMod", "  couldn't load BootBadMod: resolver refused"));
    auto loaded = bridge->GetType("MobileModAssemblyResolver")->FindField("Loaded")->Get();
    EXPECT_EQ(std::get<std::string>(loaded), Path("content/Mods/one/two/RegMod.dll") + ";");
}

TEST_F(ModAssembliesTest, AListThatCannotBeUsedIsOneLogLine) {
    fs::create_directories(Path("content/Mods"));
    Put("content/Mods/RegMod.dll", "mod");
    const std::string list = R"({"names":["RegMod.dll"],"types":[16]})";
    // Each expected line is given by its beginning.
    struct Case {
        std::optional<std::string> json;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {std::nullopt,
         {"  couldn't load registered mod dlls: missing from the app package: assets/bin/Data/ScriptingAssemblies.json"}},
        // The bridge lacks the resolver type.
        {list, {"  couldn't load registered mod dlls: "}},
        // No types array: nothing to do, nothing said.
        {R"({"names":["RegMod.dll"]})", {}},
    };
    boot_->MobileAssembly = Runtime().LoadAssembly(core::ReadFile(Fixture("BootModMissing.dll")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json.value_or("no list"));
        fs::remove_all(Path("assets"));
        fs::remove(Path("base.apk"));
        Package(c.json);
        ModAssemblies::LoadRegisteredModAssemblies(*boot_, Runtime());
        auto lines = Taken(*boot_);
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], ::testing::StartsWith(c.lines[i]));
    }
}

}  // namespace
}  // namespace vesk::boot
