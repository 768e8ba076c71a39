// The mod patcher: rewritten mods run under Mono against the bridge fixture;
// exclusions, unchanged images, path literals, stubbed imports, resource
// redirects, bundle unpacking and the module writer's field data.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.h"
#include "core/files.h"
#include "il_test_util.h"
#include "patching/mod_binary_patches.h"
#include "patching_test_util.h"
#include "platform/il/module.h"

namespace vesk::patching {
namespace {

namespace fs = std::filesystem;
using il::Code;
using test::ReadFixture;
using test::SharedFixture;

struct Registered {
    std::string assembly, resource;
    Bytes data;
    bool operator==(const Registered&) const = default;
};

// Binds the resource callback for one test and unbinds it after.
class ModPatches : public ::testing::Test {
protected:
    void SetUp() override {
        ModBinaryPatches::RegisterResource = [this](const std::string& a, const std::string& r, const Bytes& d) {
            registered.push_back({a, r, d});
        };
    }
    void TearDown() override { ModBinaryPatches::RegisterResource = nullptr; }
    std::vector<Registered> registered;
};

std::string RunMod(const std::string& fileName, const Bytes& image, const std::string& entryType) {
    return test::RunUnderMono({{fileName, image},
                               {"UnityEngine.dll", ReadFixture("UnityEngine.dll")},
                               {"VESKMobile.dll", ReadFixture("VESKMobile.dll")},
                               {"ModDriver.exe", ReadFixture("ModDriver.exe")}},
                              "ModDriver.exe", {fileName, entryType});
}

// "opcode Type::Name" for each method operand of a method, "ldstr text"
// for each string.
std::vector<std::string> Sites(il::Module& m, const std::string& type, std::string_view method) {
    std::vector<std::string> out;
    for (il::MethodDef* d : m.FindType(type)->Methods()) {
        if (d->Name() != method) continue;
        for (il::Instruction* in : d->Body().instructions) {
            std::string op = il::Info(in->code).name;
            if (in->code == Code::Ldstr) out.push_back(op + " " + in->Text());
            else if (in->Token() && m.IsMethodToken(in->Token())) {
                il::MethodRefInfo info = m.MethodRef(in->Token());
                out.push_back(op + " " + m.TypeFullName(info.declaringType) + "::" + std::string(info.name));
            }
        }
    }
    return out;
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

constexpr const char* kRewrittenModOutput = R"(exit 0
natives 0 False 0 0,0 0 0 0 True
Mods/Config|/|a\b|C:\Mods|..\..|/d/d|Mods/Config|Mods/Über|Mods\_x
bridge LoadAssembly 5
VESKMobile
bridge LoadAssembly domain 5
VESKMobile
by name FileNotFoundException
with symbols BadImageFormatException
mobile:SampleMod
bridge LoadAssembly 5
delegate VESKMobile
delegate names greeting.txt
bridge stream greeting.txt
stream 2
bridge stream ModMain greeting.txt
typed stream 3
names bridge-names
bridge resources SampleMod.Strings
manager True
bridge resources of ModMain
typed manager True
set manager False
derived manager False
engine memory 7
)";

TEST_F(ModPatches, RewrittenModRunsAgainstTheBridge) {
    SharedBytes mod = SharedFixture("SampleMod.dll");
    SharedBytes patched = ModBinaryPatches::Apply(mod);
    ASSERT_NE(patched, mod);
    EXPECT_EQ(registered, (std::vector<Registered>{{"SampleMod", "greeting.txt", core::ReadFile(std::string(VESK_SOURCE_DIR) + "/tests/fixtures/il/greeting.txt")}}));
    EXPECT_EQ(RunMod("SampleMod.dll", *patched, "ModMain"), kRewrittenModOutput);

    // One of the bundle families: its in-memory bundle loads go to the bridge too.
    SharedBytes family = ModBinaryPatches::Apply(SharedFixture("Nilwise.UI.dll"));
    std::string expected = kRewrittenModOutput;
    expected.replace(expected.find("mobile:SampleMod"), 16, "mobile:Nilwise.UI");
    expected.replace(expected.find("engine memory 7"), 15, "bridge memory 7");
    EXPECT_EQ(RunMod("Nilwise.UI.dll", *family, "ModMain"), expected);
}

TEST_F(ModPatches, StubbedImportsReturnDefaultsThroughManagedBodies) {
    auto m = il::Module::Read(ModBinaryPatches::Apply(SharedFixture("SampleMod.dll")));
    struct Case {
        const char* method;
        std::vector<Code> codes;  // empty: still an import
    };
    const Case cases[] = {
        {"MessageBox", {Code::Ldc_I4_0, Code::Ret}},
        {"IsWindowVisible", {Code::Ldc_I4_0, Code::Ret}},
        {"GetTickCount64", {Code::Ldc_I8, Code::Ret}},
        {"GetPoint", {Code::Ldloca, Code::Initobj, Code::Ldloc, Code::Ret}},
        {"Volume", {Code::Ldc_R8, Code::Ret}},
        {"Handle", {Code::Ldc_I4_0, Code::Conv_I, Code::Ret}},
        {"Scale", {Code::Ldc_R4, Code::Ret}},
        {"Name", {Code::Ldnull, Code::Ret}},
        {"getpid", {}},
        {"Other", {}},
    };
    for (const Case& c : cases) {
        il::MethodDef* method = nullptr;
        for (il::MethodDef* d : m->FindType("Native")->Methods())
            if (d->Name() == c.method) method = d;
        ASSERT_NE(method, nullptr) << c.method;
        if (c.codes.empty()) {
            EXPECT_TRUE(method->IsPInvokeImpl()) << c.method;
            EXPECT_TRUE(method->PInvoke().has_value()) << c.method;
            continue;
        }
        EXPECT_FALSE(method->IsPInvokeImpl()) << c.method;
        EXPECT_FALSE(method->PInvoke().has_value()) << c.method;
        EXPECT_EQ(method->ImplFlags(), 0) << c.method;
        std::vector<Code> codes;
        for (il::Instruction* in : method->Body().instructions) codes.push_back(in->code);
        EXPECT_EQ(codes, c.codes) << c.method;
        if (std::string_view(c.method) == "GetPoint") {
            EXPECT_TRUE(method->Body().initLocals);
        }
    }
}

TEST_F(ModPatches, ExcludedAndUnchangedModsComeBackAsTheSameArray) {
    // The method-patching library's relatives: nothing registered, nothing read further.
    SharedBytes rocks = SharedFixture("Mono.Cecil.Rocks.dll");
    EXPECT_EQ(ModBinaryPatches::Apply(rocks), rocks);
    EXPECT_TRUE(registered.empty());
    // Resources registered, but nothing else to change.
    SharedBytes plain = SharedFixture("ResourceOnly.dll");
    EXPECT_EQ(ModBinaryPatches::Apply(plain), plain);
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].assembly, "ResourceOnly");
    EXPECT_EQ(registered[0].resource, "greeting.txt");
    // One stubbed import is a change.
    SharedBytes native = SharedFixture("PInvokeOnly.dll");
    SharedBytes written = ModBinaryPatches::Apply(native);
    EXPECT_NE(written, native);
    EXPECT_FALSE(il::Module::Read(written)->FindType("OnlyNative")->Methods()[0]->IsPInvokeImpl());
    EXPECT_THROW(ModBinaryPatches::Apply(Share({1, 2, 3})), InvalidDataError);
}

TEST_F(ModPatches, ResourceCallsStayWithoutTheStoreOrResources) {
    ModBinaryPatches::RegisterResource = nullptr;
    auto m = il::Module::Read(ModBinaryPatches::Apply(SharedFixture("SampleMod.dll")));
    auto sites = Sites(*m, "ModMain", "Run");
    EXPECT_TRUE(Has(sites, "callvirt System.Reflection.Assembly::GetManifestResourceStream"));
    EXPECT_TRUE(Has(sites, "newobj System.Resources.ResourceManager::.ctor"));
    EXPECT_TRUE(Has(sites, "call MobileModFiles::LoadAssembly"));
    EXPECT_TRUE(Has(sites, "call MobileModFiles::AssemblyLocation"));
    EXPECT_TRUE(Has(sites, "call UnityEngine.AssetBundle::LoadFromMemory"));

    // A failing store fails the rewrite.
    ModBinaryPatches::RegisterResource = [](const std::string&, const std::string&, const Bytes&) {
        throw IoError("store is full");
    };
    EXPECT_THROW(ModBinaryPatches::Apply(SharedFixture("SampleMod.dll")), IoError);
}

TEST(ModPathLiterals, OnlyRelativeWindowsPathsAreTurned) {
    const std::pair<std::string_view, bool> cases[] = {
        {"Mods\\Config", true}, {"\\", true},          {"a\\b", false},      {"C:\\Mods", false},
        {"..\\..", false},      {"\\d\\d", true},       {"Mods/Config", false}, {"Mods\\_x", false},
        {"Mods\\\xC3\x9C" "ber", true}, {"Mods\\ Config", false}, {"Mods\\Con fig", true}, {"", false},
        {"Mods\\Config!", false}, {"x\\\\y", true}, {"Mods\\9", true}, {"ab\\\\", false},
    };
    for (const auto& [literal, expected] : cases)
        EXPECT_EQ(ModBinaryPatches::LooksLikeWindowsPath(literal), expected) << literal;
}

class BundleUnpack : public ::testing::Test {
protected:
    void SetUp() override { root = il::test::TempFolder("unpack"); }
    void TearDown() override { fs::remove_all(root); }
    std::string root;
};

TEST_F(BundleUnpack, EntriesBecomeFilesThatTheBridgeLoads) {
    std::string folder = root + "/bundles/BundleMod";
    fs::create_directories(folder);
    core::WriteFile(folder + "/Alpha.bundle", Bytes(50, 0xEE));  // replaced
    SharedBytes image = ModBinaryPatches::Unpack(SharedFixture("BundleMod.dll"), folder);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(core::ReadFile(folder + "/Alpha.bundle"), (Bytes{1, 2, 3}));
    EXPECT_EQ(core::ReadFile(folder + "/Beta.bundle"), (Bytes{4, 5, 6, 7}));
    EXPECT_EQ(core::ReadFile(folder + "/Gamma.bundle"), (Bytes{8, 9, 10, 11, 12}));
    EXPECT_FALSE(fs::exists(folder + "/Note.bundle"));
    EXPECT_FALSE(fs::exists(folder + "/Absent.bundle"));
    EXPECT_FALSE(fs::exists(folder + "/Delta.bundle"));

    // The partly extracted resource file stays; the fully extracted one goes.
    auto m = il::Module::Read(image);
    std::vector<std::string> names;
    for (const il::Resource& r : m->Resources()) names.push_back(r.name);
    EXPECT_EQ(names, std::vector<std::string>{"BundleMod.Properties.Resources.resources"});

    auto sites = Sites(*m, "BundleLoader", "Run");
    const std::string alpha = "ldstr " + folder + "/Alpha.bundle";
    EXPECT_EQ(std::count(sites.begin(), sites.end(), alpha), 2);
    EXPECT_EQ(std::count(sites.begin(), sites.end(), std::string("call MobileModBundles::LoadFromFile")), 4);
    EXPECT_TRUE(Has(sites, "call BundleMod.Properties.Resources::get_Note"));
    EXPECT_TRUE(Has(sites, "call Resources::get_Alpha"));
    EXPECT_TRUE(Has(sites, "call BundleMod.Properties.Resources::get_Delta"));

    EXPECT_EQ(RunMod("BundleMod.dll", *image, "BundleLoader"),
              "exit 0\nbridge file Alpha.bundle 3|bridge file Alpha.bundle 3|bridge file Beta.bundle 4|"
              "bridge file Gamma.bundle 5|engine memory 1|note kept|absent kept|engine memory 2\n");
}

TEST_F(BundleUnpack, AModWithoutSitesGivesNoneAndNoFiles) {
    std::string folder = root + "/none";
    EXPECT_EQ(ModBinaryPatches::Unpack(SharedFixture("SampleMod.dll"), folder), nullptr);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_THROW(ModBinaryPatches::Unpack(Share({0}), folder), InvalidDataError);
}

TEST(ModWrite, FieldDataOfUnknownSizeIsKept) {
    auto m = il::Module::Read(SharedFixture("FieldData.dll"));
    il::TypeDef* holder = m->FindType("FieldHolder");
    auto field = [&](std::string_view name) {
        for (il::FieldDef* f : holder->Fields())
            if (f->Name() == name) return f;
        return static_cast<il::FieldDef*>(nullptr);
    };
    ASSERT_FALSE(field("First")->InitialValue().has_value());
    ModBinaryPatches::KeepFieldData(*m);
    // Sized by the largest distance to the next data, 32 bytes, each read
    // from its own place; the field with the highest RVA stays without.
    Bytes first(32), second(32);
    for (int i = 0; i < 16; ++i) first[i] = static_cast<std::uint8_t>(i + 1);
    for (int i = 0; i < 16; ++i) first[16 + i] = static_cast<std::uint8_t>(0x21 + i);
    for (int i = 0; i < 32; ++i) second[i] = static_cast<std::uint8_t>(0x21 + i);
    EXPECT_EQ(field("First")->InitialValue(), first);
    EXPECT_EQ(field("Second")->InitialValue(), second);
    EXPECT_FALSE(field("Last")->InitialValue().has_value());
    EXPECT_EQ(field("Number")->InitialValue(), (Bytes{77, 0, 0, 0}));
    auto layout = m->FindType("Blob")->Layout();
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->classSize, 32u);
    EXPECT_EQ(layout->packingSize, 1);

    // Written, the data is in the image and readable by the type's size.
    auto again = il::Module::Read(ModBinaryPatches::Write(*m));
    for (il::FieldDef* f : again->FindType("FieldHolder")->Fields()) {
        if (f->Name() == "First") {
            EXPECT_EQ(f->InitialValue(), first);
        }
        if (f->Name() == "Second") {
            EXPECT_EQ(f->InitialValue(), second);
        }
    }
}

TEST(ModWrite, TypesScopedToTheModuleAreScopedToItsAssembly) {
    auto m = il::Module::Read(SharedFixture("FieldData.dll"));
    std::uint32_t local = m->AddTypeRef(il::MakeToken(il::Table::Module, 1), "", "Blob");
    auto written = il::Module::Read(ModBinaryPatches::Write(*m));
    std::uint32_t scope = written->TypeRefScope(local);
    ASSERT_EQ(il::TokenTable(scope), il::Table::AssemblyRef);
    il::AssemblyName ref = written->AssemblyRefAt(il::TokenRid(scope));
    EXPECT_EQ(ref.name, "FieldData");
    EXPECT_EQ(ref.version, (il::Version{1, 0, 0, 0}));
    EXPECT_EQ(written->ResolveType(local), written->FindType("Blob"));
}

}  // namespace
}  // namespace vesk::patching
