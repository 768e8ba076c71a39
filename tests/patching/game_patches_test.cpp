// The game patches: the primitives on our game fixture, the whole table run
// under Mono, the labels of what a game lacks, a hook that the bridge lacks,
// and the serializer and patching-library rewrites.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/errors.h"
#include "patching/game_patcher.h"
#include "patching/game_patches.h"
#include "patching_test_util.h"
#include "platform/il/module.h"

namespace vesk::patching {
namespace {

using il::Code;
using test::ReadFixture;
using test::SharedFixture;

struct LogLines {
    std::vector<std::string> lines;
    LogCallback Callback() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

std::vector<test::RunFile> GameRunFiles(const Bytes& patchedGame) {
    return {{"Assembly-CSharp.dll", patchedGame},           {"UnityEngine.dll", ReadFixture("UnityEngine.dll")},
            {"Ceras.dll", ReadFixture("Ceras.dll")},        {"VESKMobile.dll", ReadFixture("VESKMobile.dll")},
            {"GameDriver.exe", ReadFixture("GameDriver.exe")}};
}

constexpr const char* kPatchedGameOutput = R"(exit 0
== quit
after quit
after quit code
far 7
engine quit
True
== disk logger
== video
sync none
hook AfterVideoSync 0
sync 1
hook AfterVideoSync 1
sync 2
hook AfterVideoSync 2
sync many
hook AfterVideoSync 3
== settings
generate
hook AfterSettingsGenerated
42
hook FrameLimitSetting Frame limit
hook FrameLimitSetting Volume
number setting Volume
== pointer
(7,8,9) (6,6) True True True
(17,8,9)
== keys
True True True False
True
True True True
False
== input system
hook InputHeld jump
hook InputHeld run
held body run
True False
hook InputDown jump
hook InputUp jump
True True
hook WarnMissingControl Could not retrieve control stick
warning Other warning stick
== item button
hook ItemButtonPressed
hook RequirementsDialog Requirements
pointer down True
engine SetActive label True
hook SetPublishButtonActive publish True
hook SkipNotification
hook SkipNotification
1
2
3
notification Published
== steam
hook SteamNotInitialised
hook SteamNotInitialised
== mods
hook TryCompileBaked baked/a.cs
baked baked/a.cs
hook TryCompileBaked plain/b.cs
compile body plain/b.cs
compiled on desktop
system file exists
hook NeverExists /nonexistent/compiled.dll
hook CompileMod mod.cs
compiled mobile hash 3
hook LoadModAssembly 4 Wings
loaded VESKMobile
hook ModInvocationFailed failed 9 in Wings
log invoked Wings
== tool bar
tool buttons
hook AfterToolButtonsCreated
== utils
hook LoadMp3 song.mp3
hook LoadMp3 song.ogg
desktop audio song.ogg
mobile desktop
hook FixPath Textures\a.png
texture Textures/a.png 2
texture Textures/a.png 1
Mods/x Mods/x/c
hook SetStoredField Number 7
hook SetStoredProperty Text eight
7 eight
== serialiser
hook AlreadyConfigured
hook NewCerasSerializer mobile
mobile False
hook EncodeContraption crate
5
decoded 6
== grip
attach box
hook AfterGripAttach box
attached
hook GripAttachPickedUp nearest
picked up
== catalog
spawn by name crate
hook BeforeContraptionSpawn crate
spawn crate
item buttons
hook AfterItemButtonsCreated
category buttons
hook AfterCategoryButtonsCreated
modification
hook AfterModificationApplied
mobile state
hook SaveOutlineWithHeldObjects
hook SaveThumbnailIfPossible
hook RebuildItemButtons
== strings
Logs/|CompiledMods/|CompiledMods/.|ovsModCompiler/config.json|CompiledMods\x|Logs\a|Ovrasand_Data/Managed/Game.dll|Mods\Config|at Ovrasand_Data\x
)";

TEST(GamePatchTable, PatchedGameRunsEveryHookUnderMono) {
    LogLines log;
    SharedBytes game = SharedFixture("Assembly-CSharp.dll");
    SharedBytes patched = GamePatches::Apply("Assembly-CSharp", game, SharedFixture("VESKMobile.dll"), log.Callback());
    ASSERT_NE(patched, game);
    EXPECT_EQ(log.lines, std::vector<std::string>{"  patches: 62 applied, 0 missing, 2 paths fixed"});
    EXPECT_EQ(test::RunUnderMono(GameRunFiles(*patched), "GameDriver.exe"), kPatchedGameOutput);

    // Hooks whose signatures name game types make the game refer to its
    // own definitions, never to itself through an assembly reference.
    auto written = il::Module::Read(patched);
    for (const il::AssemblyName& ref : written->AssemblyRefs()) EXPECT_NE(ref.name, "Assembly-CSharp");
    bool bridge = false;
    for (const il::AssemblyName& ref : written->AssemblyRefs()) bridge |= ref.name == "VESKMobile";
    EXPECT_TRUE(bridge);

    // A data-folder path keeps every other code unit, an unpaired surrogate too.
    il::MethodDef* unpaired = nullptr;
    for (il::MethodDef* m : written->FindType("GameStrings")->Methods())
        if (m->Name() == "Unpaired") unpaired = m;
    ASSERT_NE(unpaired, nullptr);
    const auto* path = std::get_if<il::StringOperand>(&unpaired->Body().instructions.front()->operand);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->text, u"Ovrasand_Data/Raw\xD800");

    // Every definition keeps its token.
    auto original = il::Module::Read(game);
    ASSERT_EQ(written->TypeStore().size(), original->TypeStore().size());
    for (il::TypeDef* t : original->Types()) EXPECT_EQ(written->TypeAt(t->Rid())->FullName(), t->FullName());
    for (const auto& m : original->MethodStore()) EXPECT_EQ(written->MethodAt(m->Rid())->Name(), m->Name());
}

TEST(GamePatchTable, WhatTheGameLacksIsListedAndTheRestRuns) {
    LogLines log;
    SharedBytes patched = GamePatches::Apply("Assembly-CSharp", SharedFixture("partial/Assembly-CSharp.dll"),
                                             SharedFixture("VESKMobile.dll"), log.Callback());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"  patches: 59 applied, 3 missing, 2 paths fixed",
                                                   "    missing DiskLogger.Awake", "    missing DiskLogger.OnDestroy",
                                                   "    missing InputSystem.* -> WarnMissingControl"}));
    auto written = il::Module::Read(patched);
    EXPECT_NE(written->FindType("SettingsGeneratorBehaviour"), nullptr);
}

const std::vector<std::string> kEveryLabel = {
    "DiskLogger.Awake", "DiskLogger.OnDestroy", "VideoSettingsInitBehaviour.Sync", "SettingsGeneratorBehaviour.Generate",
    "SettingsGeneratorBehaviour.GenerateNumberSetting", "everywhere get_PointerPosition", "everywhere get_ScrollDelta",
    "everywhere GetMouseButton", "everywhere GetMouseButtonDown", "everywhere GetMouseButtonUp",
    "InputAction.* -> GetKey", "InputAction.* -> GetKeyDown", "InputAction.* -> GetKeyUp",
    "KeyTriggerBehaviour.* -> GetKey", "KeyTriggerBehaviour.* -> GetKeyDown", "KeyTriggerBehaviour.* -> GetKeyUp",
    "InputSystem.Held", "InputSystem.Down", "InputSystem.Up", "InputSystem.* -> WarnMissingControl",
    "ItemButtonBehaviour.OnPointerDown", "ItemButtonBehaviour.OnPointerDown -> RequirementsDialog",
    "ItemButtonBehaviour.Start -> SetPublishButtonActive", "PublishButtonBehaviour.* -> SkipNotification",
    "SteamworksInitialiser.Update", "SteamworksInitialiser.OnDestroy", "ModLoader.Compile", "everywhere CompileMod",
    "everywhere ModContentHash", "ModLoader.TryCompileMod -> NeverExists",
    "BackgroundItemLoader.ProcessModCompilationResult -> LoadModAssembly",
    "ModificationManager.Invoke -> ModInvocationFailed", "ToolBarGenerator.GenerateButtons", "Utils.FileToAudioClip",
    "ModAPI.* -> CombineModPath", "Utils.LoadTexture", "MonoBehaviourPrototype.* -> SetStoredField",
    "MonoBehaviourPrototype.* -> SetStoredProperty", "everywhere NewCerasSerializer",
    "ContraptionSerialiser.Initialise -> CreateContraptionConfig", "ContraptionSerialiser.Initialise -> AlreadyConfigured",
    "ContraptionSerialiser.SaveContraption -> EncodeContraption",
    "ContraptionSerialiser.LoadContraption -> DecodeContraption", "GripBehaviour.Attach",
    "GripBehaviour.PickUpNearestObject -> GripAttachPickedUp", "CatalogBehaviour.Spawn",
    "CatalogBehaviour.CreateItemButtons", "CatalogBehaviour.CreateCategoryButtons", "CatalogBehaviour.ApplyModification",
    "ContraptionSavePoint.Serialise -> ConvertSelectionWithHeldObjects",
    "ContraptionSavePoint.Serialise -> SaveOutlineWithHeldObjects",
    "ContraptionSavePoint.Serialise -> SaveThumbnailIfPossible", "ContraptionSavePoint.Serialise -> RebuildItemButtons",
};

TEST(GamePatchTable, AGameWithoutTargetsRecordsEveryLabelInTableOrder) {
    auto game = il::Module::Read(SharedFixture("EmptyGame.dll"));
    auto mobile = il::Module::Read(SharedFixture("VESKMobile.dll"));
    GamePatches::Patcher patcher(*game, *mobile, [](const std::string&) {});
    patcher.ApplyAll();
    EXPECT_EQ(patcher.Applied, 0);
    EXPECT_EQ(patcher.Missing, kEveryLabel);
}

TEST(GamePatchTable, AGameLackingTheTypesThatHooksNamePatchesWithEveryLabel) {
    // The game's own assembly name, none of its types: every hook whose
    // signature names a game type still imports, and every entry records
    // its label.
    LogLines log;
    SharedBytes patched = GamePatches::Apply("Assembly-CSharp", SharedFixture("bare/Assembly-CSharp.dll"),
                                             SharedFixture("VESKMobile.dll"), log.Callback());
    std::vector<std::string> expected = {"  patches: 0 applied, " + std::to_string(kEveryLabel.size()) +
                                         " missing, 0 paths fixed"};
    for (const std::string& label : kEveryLabel) expected.push_back("    missing " + label);
    EXPECT_EQ(log.lines, expected);
    auto written = il::Module::Read(patched);
    EXPECT_NE(written->FindType("Nothing"), nullptr);
    std::set<std::string> referenced;
    for (std::uint32_t r = 1; r <= written->Meta().Rows(il::Table::TypeRef); ++r)
        referenced.insert(written->TypeFullName(il::MakeToken(il::Table::TypeRef, r)));
    for (std::string_view type : {"VideoSettingsInitBehaviour", "SettingsGeneratorBehaviour", "ItemButtonBehaviour",
                                  "SteamworksInitialiser", "ModLoader", "ToolBarGenerator", "GripBehaviour",
                                  "CatalogBehaviour", "Contraption"})
        EXPECT_TRUE(referenced.count(std::string(type))) << type;
}

TEST(GamePatchTable, AHookTheBridgeLacksEndsTheRunAtItsEntry) {
    // The hook is imported before its target is looked up: the run fails at
    // the frame-limit entry with the targets of the earlier entries recorded.
    auto game = il::Module::Read(SharedFixture("EmptyGame.dll"));
    auto mobile = il::Module::Read(SharedFixture("nolimit/VESKMobile.dll"));
    GamePatches::Patcher patcher(*game, *mobile, [](const std::string&) {});
    try {
        patcher.ApplyAll();
        FAIL() << "no error";
    } catch (const MissingMethodError& e) {
        EXPECT_EQ(e.Message(), "Method 'VESKHooks.FrameLimitSetting' not found.");
    }
    EXPECT_EQ(patcher.Missing, std::vector<std::string>(kEveryLabel.begin(), kEveryLabel.begin() + 4));

    LogLines log;
    EXPECT_THROW(GamePatches::Apply("Assembly-CSharp", SharedFixture("Assembly-CSharp.dll"),
                                    SharedFixture("nolimit/VESKMobile.dll"), log.Callback()),
                 MissingMethodError);
    EXPECT_TRUE(log.lines.empty());
    // A bridge or game image that cannot be read gives the reader's error.
    EXPECT_THROW(GamePatches::Apply("Assembly-CSharp", SharedFixture("Assembly-CSharp.dll"), Share({1, 2, 3}), log.Callback()),
                 InvalidDataError);
    EXPECT_THROW(GamePatches::Apply("Assembly-CSharp", Share({}), SharedFixture("VESKMobile.dll"), log.Callback()),
                 InvalidDataError);
}

TEST(GamePatchTable, OtherAssembliesComeBackUnread) {
    LogLines log;
    SharedBytes garbage = Share({1, 2, 3});
    for (std::string_view name : {"UnityEngine", "assembly-csharp", "Ceras.Extra", ""})
        EXPECT_EQ(GamePatches::Apply(name, garbage, garbage, log.Callback()), garbage) << name;
    EXPECT_TRUE(log.lines.empty());
}

class Primitives : public ::testing::Test {
protected:
    void SetUp() override {
        game = il::Module::Read(SharedFixture("Assembly-CSharp.dll"));
        mobile = il::Module::Read(SharedFixture("VESKMobile.dll"));
        patcher = std::make_unique<GamePatches::Patcher>(*game, *mobile, [](const std::string&) {});
    }
    std::vector<std::string> Names(const GamePatches::Patcher::MethodSequence& seq) {
        std::vector<std::string> out;
        for (il::MethodDef* m : seq()) out.push_back(m->DeclaringType()->FullName() + "::" + std::string(m->Name()));
        return out;
    }
    std::unique_ptr<il::Module> game, mobile;
    std::unique_ptr<GamePatches::Patcher> patcher;
};

TEST_F(Primitives, SelectionTakesNestedTypesAndGeneratedMethods) {
    // MethodsOf takes the compiler's lambdas of the method; Single only the
    // method itself, and nested types' methods of the same name come after.
    auto lambdas = Names(patcher->MethodsOf("PointerUser", std::string("ReadInLambda")));
    ASSERT_EQ(lambdas.size(), 2u);
    EXPECT_EQ(lambdas[0], "PointerUser::ReadInLambda");
    EXPECT_EQ(lambdas[1].rfind("PointerUser::<ReadInLambda>", 0), 0u) << lambdas[1];
    EXPECT_EQ(Names(patcher->MethodsOf("InputAction", std::nullopt)),
              (std::vector<std::string>{"InputAction::.ctor", "InputAction::Read", "InputAction/Binding::.ctor",
                                        "InputAction/Binding::Held"}));
    EXPECT_EQ(patcher->Single("PointerUser", "ReadInLambda")->Name(), "ReadInLambda");
    EXPECT_TRUE(patcher->Missing.empty());

    // An overload by the simple name of one of its parameter types.
    il::MethodDef* spawn = patcher->Single("CatalogBehaviour", "Spawn", "Contraption");
    ASSERT_NE(spawn, nullptr);
    EXPECT_EQ(game->SimpleName(*spawn->Signature().parameters[0]), "Contraption");
    EXPECT_EQ(patcher->Single("CatalogBehaviour", "Spawn", "Vector3"), nullptr);
    EXPECT_EQ(patcher->Single("Nowhere", "Thing"), nullptr);
    EXPECT_EQ(patcher->Missing, (std::vector<std::string>{"CatalogBehaviour.Spawn", "Nowhere.Thing"}));
    EXPECT_EQ(patcher->Applied, 0);
}

TEST_F(Primitives, ArgumentsLoadByValueOrByAddress) {
    struct Case {
        const char* type;
        const char* method;
        bool byAddress;
        int count;
        std::vector<Code> codes;
    };
    const Case cases[] = {
        {"Utils", "LoadTexture", true, 1, {Code::Ldarga}},
        {"Utils", "LoadTexture", false, -1, {Code::Ldarg, Code::Ldarg}},
        {"Utils", "LoadTexture", true, 5, {Code::Ldarga, Code::Ldarga}},
        {"ModificationManager", "Invoke", true, 1, {Code::Ldarg, Code::Ldarga}},
        {"ModificationManager", "Invoke", false, 0, {Code::Ldarg}},
        {"ModificationManager", "Invoke", true, -1, {Code::Ldarg, Code::Ldarga, Code::Ldarga}},
    };
    for (const Case& c : cases) {
        il::MethodDef* m = patcher->Single(c.type, c.method);
        auto loaded = GamePatches::Patcher::LoadAllArguments(*m, c.byAddress, c.count);
        std::vector<Code> codes;
        for (std::size_t i = 0; i < loaded.size(); ++i) {
            codes.push_back(loaded[i]->code);
            EXPECT_EQ(std::get<il::Parameter*>(loaded[i]->operand), m->Parameters()[i]);
        }
        EXPECT_EQ(codes, c.codes) << c.method << " " << c.count;
    }
}

TEST_F(Primitives, MatchersLookAtTheirWindowOnly) {
    // Site lists of our own: a string at index 3, member references, calls.
    il::MethodBody body;
    auto add = [&](Code code, il::Operand operand = std::monostate{}) {
        body.instructions.push_back(body.Create(code, operand));
        return body.instructions.back();
    };
    for (int i = 0; i < 3; ++i) add(Code::Nop);
    add(Code::Ldstr)->SetText("Could not retrieve control x");
    for (int i = 4; i < 11; ++i) add(Code::Nop);
    PatchMatch preceded = GamePatches::Patcher::PrecededByString("Could not");
    const std::pair<std::size_t, bool> windows[] = {{0, false}, {3, false}, {4, true}, {9, true}, {10, false}};
    for (const auto& [i, expected] : windows) EXPECT_EQ(preceded(*game, body.instructions, i), expected) << i;
    EXPECT_FALSE(GamePatches::Patcher::PrecededByString("retrieve")(*game, body.instructions, 5));

    // IsCall over the game's own calls: overloads by parameter list, call
    // and callvirt alike, never newobj.
    auto sitesIn = [&](const char* type, const char* method, const PatchMatch& match) {
        il::MethodDef* m = patcher->Single(type, method);
        int n = 0;
        for (std::size_t i = 0; i < m->Body().instructions.size(); ++i) n += match(*game, m->Body().instructions, i);
        return n;
    };
    using P = GamePatches::Patcher;
    EXPECT_EQ(sitesIn("InputSystem", "Lookup", P::IsCall("UnityEngine.Debug", "LogWarning", {"System.Object"})), 2);
    EXPECT_EQ(sitesIn("InputSystem", "Lookup", P::IsCall("UnityEngine.Debug", "LogWarning", {"System.Object", "System.Object"})), 0);
    EXPECT_EQ(sitesIn("InputSystem", "Lookup", P::IsCall("UnityEngine.Debug", "LogWarning", {})), 2);
    EXPECT_EQ(sitesIn("ModAPI", "Paths", P::IsCall("System.IO.Path", "Combine", {})), 2);
    EXPECT_EQ(sitesIn("ModAPI", "Paths", P::IsCall("System.IO.Path", "Combine", {"System.String", "System.String"})), 1);
    EXPECT_EQ(sitesIn("ItemButtonBehaviour", "Start", P::IsCall("UnityEngine.GameObject", "SetActive", {})), 2);  // callvirt
    EXPECT_EQ(sitesIn("ItemButtonBehaviour", "Start",
                      PatchMatchExtensions::And(P::IsCall("UnityEngine.GameObject", "SetActive", {}),
                                                P::PrecededByMember("PublishedFileId"))), 1);
    EXPECT_EQ(sitesIn("ContraptionSerialiser", "Initialise", P::IsCall("Ceras.CerasSerializer", ".ctor", {})), 0);
    EXPECT_EQ(sitesIn("ContraptionSerialiser", "Initialise", P::IsNewObj("Ceras.CerasSerializer", 1)), 1);
    EXPECT_EQ(sitesIn("ContraptionSerialiser", "Initialise", P::IsNewObj("Ceras.CerasSerializer", 0)), 0);
    // A generic method's instantiation is matched by its generic signature.
    EXPECT_EQ(sitesIn("ContraptionSerialiser", "SaveContraption", P::IsCall("Ceras.CerasSerializer", "Serialize", {"!!0"})), 1);
    EXPECT_EQ(sitesIn("ContraptionSerialiser", "SaveContraption", P::IsCall("Ceras.CerasSerializer", "Serialize", {"Contraption"})), 0);
}

TEST_F(Primitives, AnInsertedArgumentKeepsBranchesInReach) {
    // A short branch over the site, right at the edge of its reach: the
    // inserted argument pushes its target one byte further.
    for (int gap : {119, 120}) {
        SetUp();
        il::MethodDef* m = patcher->Single("BackgroundItemLoader", "ProcessModCompilationResult");
        std::uint32_t load = 0;
        for (il::Instruction* in : m->Body().instructions)
            if (in->code == Code::Call) load = load ? load : in->Token();
        il::MethodBody& body = m->NewBody();
        il::Instruction* end = body.instructions.front();  // the ret
        body.instructions.clear();
        il::Instruction* branch = body.Create(Code::Br_S, end);
        body.instructions = {branch, body.Create(Code::Ldarg_1), body.Create(Code::Call, il::TokenOperand{load}),
                             body.Create(Code::Pop)};
        for (int i = 0; i < gap; ++i) body.instructions.push_back(body.Create(Code::Nop));
        body.instructions.push_back(end);
        std::uint32_t hook = patcher->Hook("LoadModAssembly");
        patcher->InsertArgumentBeforeCall("BackgroundItemLoader", "ProcessModCompilationResult",
                                          GamePatches::Patcher::IsCall("System.Reflection.Assembly", "Load", {"System.Byte[]"}),
                                          2, hook);
        // 1 + 1 + 5 + 1 + gap bytes lie between the branch and its target.
        EXPECT_EQ(branch->code, gap + 8 <= 127 ? Code::Br_S : Code::Br) << gap;
        EXPECT_EQ(branch->Target(), end);
        EXPECT_EQ(body.instructions[2]->code, Code::Ldarg_2);
        auto written = il::Module::Read(Share(game->Write()));
        il::MethodBody& again = written->MethodAt(m->Rid())->Body();
        EXPECT_EQ(again.instructions.front()->Target(), again.instructions.back()) << gap;
    }
}

TEST_F(Primitives, MobileQuitsLookFourInstructionsBack) {
    // The platform test k instructions before the quit call, in a body of
    // our own: within four the call goes, at five it stays.
    std::uint32_t isMobile = 0, quit = 0;
    for (il::Instruction* in : patcher->Single("QuitMenu", "QuitGame")->Body().instructions) {
        if (in->code != Code::Call) continue;
        const std::string name(game->MethodRef(in->Token()).name);
        if (name == "get_isMobilePlatform") isMobile = in->Token();
        if (name == "Quit") quit = in->Token();
    }
    ASSERT_NE(isMobile, 0u);
    ASSERT_NE(quit, 0u);
    for (int k : {1, 4, 5}) {
        SetUp();
        il::MethodBody& body = patcher->Single("QuitMenu", "QuitGame")->NewBody();
        il::Instruction* end = body.instructions.front();  // the ret
        body.instructions = {body.Create(Code::Call, il::TokenOperand{isMobile})};
        for (int i = 1; i < k; ++i) body.instructions.push_back(body.Create(Code::Nop));
        il::Instruction* site = body.Create(Code::Call, il::TokenOperand{quit});
        body.instructions.push_back(site);
        body.instructions.push_back(end);
        patcher->RemoveMobileQuits();
        EXPECT_EQ(site->code, k <= 4 ? Code::Nop : Code::Call) << k;
    }
}

TEST_F(Primitives, APostfixStartsWhereTheReturnWas) {
    // A branch straight to the return: the former ret now begins the
    // postfix, so the branch runs the hook.
    il::MethodBody& body = patcher->Single("VideoSettingsInitBehaviour", "Sync")->NewBody();
    il::Instruction* end = body.instructions.front();  // the ret
    il::Instruction* branch = body.Create(Code::Br_S, end);
    body.instructions = {branch, body.Create(Code::Nop), end};
    std::uint32_t hook = patcher->Hook("AfterVideoSync");
    patcher->Postfix("VideoSettingsInitBehaviour", "Sync", hook);
    ASSERT_EQ(branch->Target(), end);
    const auto& list = body.instructions;
    const std::size_t at = static_cast<std::size_t>(std::find(list.begin(), list.end(), end) - list.begin());
    ASSERT_EQ(list.size(), at + 3);
    EXPECT_NE(end->code, Code::Ret);
    EXPECT_EQ(list[at + 1]->code, Code::Call);
    EXPECT_EQ(list[at + 1]->Token(), hook);
    EXPECT_EQ(list[at + 2]->code, Code::Ret);
}

TEST_F(Primitives, ReportAndCountKeepTheTotals) {
    patcher->Report(0, "a");
    EXPECT_EQ(patcher->Applied, 0);
    patcher->Report(2, "b");
    patcher->Count();
    EXPECT_EQ(patcher->Applied, 3);
    EXPECT_EQ(patcher->Missing, std::vector<std::string>{"a"});
    // Whole strings only; no label for none found.
    patcher->ReplaceString("Logs\\", "Logs/");
    patcher->ReplaceString("Nothing like it", "x");
    EXPECT_EQ(patcher->Applied, 4);
    EXPECT_EQ(patcher->Missing, std::vector<std::string>{"a"});
    EXPECT_THROW(patcher->Mobile("MobileKeys", "GetKey", {"System.Int32"}), MissingMethodError);
    EXPECT_THROW(patcher->Mobile("NoSuchType", "GetKey", {}), MissingMethodError);
}

std::vector<test::RunFile> LibraryRunFiles(const Bytes& ceras, const Bytes& harmony) {
    return {{"Ceras.dll", ceras}, {"0Harmony.dll", harmony}, {"LibraryDriver.exe", ReadFixture("LibraryDriver.exe")}};
}

TEST(LibraryPatches, SerializerLookupsByNameAndStubbedPatchingRunUnderMono) {
    LogLines log;
    SharedBytes ceras = SharedFixture("Ceras.dll"), harmony = SharedFixture("0Harmony.dll");
    SharedBytes patchedCeras = GamePatches::Apply("Ceras", ceras, nullptr, log.Callback());
    SharedBytes patchedHarmony = GamePatches::Apply("0Harmony", harmony, nullptr, log.Callback());
    EXPECT_NE(patchedCeras, ceras);
    EXPECT_NE(patchedHarmony, harmony);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"  ceras: 2 lookups patched", "  harmony: 8 stubbed"}));
    EXPECT_EQ(test::RunUnderMono(LibraryRunFiles(*ceras, *harmony), "LibraryDriver.exe"), R"(exit 0
serializer lookup failed
miss;miss;
miss;miss;
elsewhere failed
Patch: threw patched
PatchAll: threw patched all
PatchAll(assembly): threw patched all of
PatchCategory: threw patched category
UnpatchSelf: threw unpatched self
UnpatchAll: threw unpatched all
Describe: harmony id
PatchProcessor.Patch: threw processor patched
PatchProcessor.Unpatch: threw processor unpatched
PatchClassProcessor.Patch: threw class processor patched
PatchClassProcessor.UnpatchCategory: threw class processor kept
Other.Patch: threw other patched
)");
    EXPECT_EQ(test::RunUnderMono(LibraryRunFiles(*patchedCeras, *patchedHarmony), "LibraryDriver.exe"), R"(exit 0
serializer found Target
Target;Target;
Other;Other;
elsewhere failed
Patch: null
PatchAll: done
PatchAll(assembly): done
PatchCategory: True
UnpatchSelf: threw unpatched self
UnpatchAll: done
Describe: harmony id
PatchProcessor.Patch: null
PatchProcessor.Unpatch: HarmonyLib.PatchProcessor
PatchClassProcessor.Patch: null
PatchClassProcessor.UnpatchCategory: threw class processor kept
Other.Patch: threw other patched
)");
}

TEST(LibraryPatches, NothingToRewriteInTheSerializer) {
    // Lookups with another second parameter, or no reference formatter at
    // all: the very same image; the patching library is always rewritten.
    LogLines log;
    SharedBytes other = SharedFixture("other/Ceras.dll"), engine = SharedFixture("UnityEngine.dll");
    EXPECT_EQ(GamePatches::Apply("Ceras", other, nullptr, log.Callback()), other);
    EXPECT_EQ(GamePatches::Apply("Ceras", engine, nullptr, log.Callback()), engine);
    SharedBytes harmony = GamePatches::Apply("0Harmony", engine, nullptr, log.Callback());
    EXPECT_NE(harmony, engine);
    EXPECT_NO_THROW(il::Module::Read(harmony));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"  ceras: 0 lookups patched", "  ceras: no ReferenceFormatter`1",
                                                   "  harmony: 0 stubbed"}));
    EXPECT_THROW(GamePatches::Apply("Ceras", Share({0, 1}), nullptr, log.Callback()), InvalidDataError);
    EXPECT_EQ(GamePatches::Apply("Ceras", other, nullptr, nullptr), other);
}

}  // namespace
}  // namespace vesk::patching
