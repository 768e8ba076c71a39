// Editing a loaded module: body operations, new references, the importer,
// removed import maps, class layouts and field data. Each patched image is
// run under Mono.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.h"
#include "core/files.h"
#include "il_test_util.h"
#include "platform/il/importer.h"
#include "platform/il/module.h"

namespace vesk::il {
namespace {

namespace fs = std::filesystem;

std::string RunPatched(const Bytes& image, const std::string& exeName) {
    std::string dir = test::TempFolder("edit");
    core::WriteFile(dir + "/" + exeName, image);
    fs::copy_file(test::FixturePath("Bridge.dll"), dir + "/Bridge.dll");
    test::RunResult r = test::Run("mono " + test::Quote(dir + "/" + exeName));
    fs::remove_all(dir);
    return "exit " + std::to_string(r.exitCode) + "\n" + r.output;
}

MethodDef* MethodOf(Module& m, const std::string& type, std::string_view name) {
    TypeDef* t = m.FindType(type);
    if (!t) return nullptr;
    for (MethodDef* d : t->Methods())
        if (d->Name() == name) return d;
    return nullptr;
}

bool IsBranch(Code c) {
    auto v = static_cast<std::uint16_t>(c);
    return (v >= 0x2B && v <= 0x44) || c == Code::Leave || c == Code::Leave_S;
}
bool IsShort(Code c) {
    auto v = static_cast<std::uint16_t>(c);
    return (v >= 0x2B && v <= 0x37) || c == Code::Leave_S;
}

// Short exactly where the target is in reach of a short branch.
void ExpectBranchesOptimal(Module& written, const std::string& type, std::string_view name) {
    MethodBody& body = MethodOf(written, type, name)->Body();
    for (Instruction* in : body.instructions) {
        if (!IsBranch(in->code)) continue;
        std::int64_t shortDelta = std::int64_t(in->Target()->offset) - (std::int64_t(in->offset) + 2);
        if (!IsShort(in->code)) shortDelta = std::int64_t(in->Target()->offset) - (std::int64_t(in->offset) + 5) + (in->Target()->offset > in->offset ? -3 : 0);
        bool reach = shortDelta >= -128 && shortDelta <= 127;
        EXPECT_EQ(IsShort(in->code), reach) << name << " at IL_" << in->offset;
    }
}

class IlEdit : public ::testing::Test {
protected:
    void SetUp() override {
        target = Module::Read(Share(test::ReadFixture("Target.exe")));
        bridge = Module::Read(Share(test::ReadFixture("Bridge.dll")));
        importer = std::make_unique<Importer>(*target);
    }
    std::uint32_t Hook(std::string_view name) {
        MethodDef* m = MethodOf(*bridge, "Hooks", name);
        if (!m) throw MissingMethodError(std::string(name));
        return importer->ImportMethod(*bridge, m->Token());
    }
    MethodBody& Body(std::string_view name) { return MethodOf(*target, "Fixtures.Edit.Sites", name)->Body(); }
    std::unique_ptr<Module> target, bridge;
    std::unique_ptr<Importer> importer;
};

TEST_F(IlEdit, PatchedMethodsRunUnderMono) {
    // A prefix in front of a loop that jumps back to the first instruction:
    // the jump still lands on the former first instruction.
    {
        MethodDef* countdown = MethodOf(*target, "Fixtures.Edit.Sites", "Countdown");
        MethodBody& b = countdown->Body();
        Instruction* first = b.instructions.front();
        b.SimplifyBranches();
        b.InsertBefore(first, b.Create(Code::Ldarg, countdown->Parameters()[0]));
        b.InsertBefore(first, b.Create(Code::Call, TokenOperand{Hook("Prefix")}));
        b.OptimizeBranches();
        b.OptimizeMacros();
    }
    // A postfix before each of three returns: each ret becomes the hook's
    // call, a new ret follows it, so branches to a return pass the hook.
    {
        MethodBody& b = Body("Classify");
        b.SimplifyBranches();
        std::uint32_t post = Hook("Post");
        int rets = 0;
        for (std::size_t i = 0; i < b.instructions.size(); ++i) {
            Instruction* in = b.instructions[i];
            if (in->code != Code::Ret) continue;
            ++rets;
            in->code = Code::Call;
            in->operand = TokenOperand{post};
            b.InsertAfter(in, b.Create(Code::Ret));
            ++i;
        }
        EXPECT_EQ(rets, 3);
        b.OptimizeBranches();
    }
    // callvirt of an instance method redirected to a static hook, by hand-made references.
    {
        std::uint32_t bridgeRef = target->AddAssemblyRef({"Bridge", {0, 0, 0, 0}, {}, ""});
        std::uint32_t hooks = target->AddTypeRef(bridgeRef, "", "Hooks");
        MethodSig sig;
        sig.returnType = TypeSig::Primitive(ElementType::String);
        sig.parameters = {TypeSig::Primitive(ElementType::Object)};
        std::uint32_t describe = target->AddMemberRef(hooks, "Describe", sig);
        for (Instruction* in : Body("Describe").instructions)
            if (in->code == Code::Callvirt) {
                in->code = Code::Call;
                in->operand = TokenOperand{describe};
            }
    }
    // newobj redirected to a static factory.
    for (Instruction* in : Body("Build").instructions)
        if (in->code == Code::Newobj) {
            in->code = Code::Call;
            in->operand = TokenOperand{Hook("MakeBuilder")};
        }
    // A pop inserted before a call, without widening short branches first.
    {
        MethodBody& b = Body("UsesPick");
        for (Instruction* in : std::vector<Instruction*>(b.instructions))
            if (in->code == Code::Call) {
                b.InsertBefore(in, b.Create(Code::Pop));
                in->operand = TokenOperand{Hook("PickOne")};
            }
    }
    // A new body with a new local, initialised by initobj.
    {
        MethodDef* origin = MethodOf(*target, "Fixtures.Edit.Sites", "Origin");
        MethodBody& b = origin->NewBody();
        std::uint32_t point = target->FindType("Fixtures.Edit.Point")->Token();
        Local* local = b.AddLocal(TypeSig::Named(ElementType::ValueType, point));
        b.initLocals = true;
        Instruction* ret = b.instructions.back();
        b.InsertBefore(ret, b.Create(Code::Ldloca_S, local));
        b.InsertBefore(ret, b.Create(Code::Initobj, TokenOperand{point}));
        b.InsertBefore(ret, b.Create(Code::Ldloc_S, local));
    }
    // Code inserted inside a short branch's span pushes its target out of
    // reach; the writer widens it.
    {
        MethodBody& b = Body("Spin");
        Instruction* third = b.instructions[2];
        for (int i = 0; i < 150; ++i) b.InsertBefore(third, b.Create(Code::Nop));
    }

    Bytes out = target->Write();
    // A second write adds nothing more: the new local signature is reused.
    std::uint32_t signatures = target->Meta().Rows(Table::StandAloneSig);
    EXPECT_EQ(target->Write(), out);
    EXPECT_EQ(target->Meta().Rows(Table::StandAloneSig), signatures);
    std::string output = RunPatched(out, "Target.exe");
    EXPECT_EQ(output,
              "exit 0\n"
              "[prefix 3]210\n"
              "countdown 0\n"
              "[post][post][post]classify -1 0 1\n"
              "describe hooked Widget\n"
              "build factory-built\n"
              "pick 104\n"
              "origin 0,0\n"
              "spin 2064\n");

    auto written = Module::Read(Share(out));
    ExpectBranchesOptimal(*written, "Fixtures.Edit.Sites", "Countdown");
    ExpectBranchesOptimal(*written, "Fixtures.Edit.Sites", "Classify");
    bool widened = false;
    for (Instruction* in : MethodOf(*written, "Fixtures.Edit.Sites", "Spin")->Body().instructions)
        if (IsBranch(in->code) && !IsShort(in->code)) widened = true;
    EXPECT_TRUE(widened);
    MethodBody& origin = MethodOf(*written, "Fixtures.Edit.Sites", "Origin")->Body();
    EXPECT_TRUE(origin.initLocals);
    ASSERT_EQ(origin.locals.size(), 1u);
    EXPECT_EQ(written->FullName(*origin.locals[0]->type), "Fixtures.Edit.Point");
    // monodis agrees on the short forms of the prefixed loop.
    std::string dir = test::TempFolder("dis");
    core::WriteFile(dir + "/Target.exe", out);
    std::string listing = test::Disassembly(dir + "/Target.exe");
    fs::remove_all(dir);
    auto at = listing.find("Countdown (int32 n)");
    ASSERT_NE(at, std::string::npos);
    std::string countdown = listing.substr(at, listing.find("} // end of method", at) - at);
    EXPECT_NE(countdown.find("bgt.s IL_0006"), std::string::npos) << countdown;
}

TEST_F(IlEdit, ImportsUseTheTargetsOwnDefinitionsAndCoreLibrary) {
    std::vector<std::string> asked;
    Importer mapped(*target, [&](const Module& source, std::uint32_t typeRef) -> std::uint32_t {
        asked.push_back(source.TypeFullName(typeRef));
        // Follow nested scopes outward; the target's own assembly gives its definition.
        std::uint32_t scope = source.TypeRefScope(typeRef);
        while (TokenTable(scope) == Table::TypeRef && scope != 0) scope = source.TypeRefScope(scope);
        if (TokenTable(scope) == Table::AssemblyRef && source.AssemblyRefAt(TokenRid(scope)).name == target->Assembly().name)
            if (TypeDef* own = target->FindType(source.TypeFullName(typeRef))) return own->Token();
        return 0;
    });
    for (Importer* imp : {importer.get(), &mapped}) {
        std::uint32_t record = imp->ImportMethod(*bridge, MethodOf(*bridge, "Hooks", "Record")->Token());
        ASSERT_EQ(TokenTable(record), Table::MemberRef);
        MethodRefInfo info = target->MethodRef(record);
        EXPECT_EQ(target->TypeFullName(info.declaringType), "Hooks");
        EXPECT_EQ(target->AssemblyRefAt(TokenRid(target->TypeRefScope(info.declaringType))).name, "Bridge");
        ASSERT_EQ(info.signature.parameters.size(), 2u);
        for (const auto& p : info.signature.parameters) EXPECT_EQ(TokenTable(p->token), Table::TypeDef);
        EXPECT_EQ(target->FullName(*info.signature.parameters[0]), "Fixtures.Edit.Widget");
        EXPECT_EQ(info.signature.parameters[1]->type, ElementType::ValueType);

        std::uint32_t core = imp->ImportMethod(*bridge, MethodOf(*bridge, "Hooks", "Core")->Token());
        MethodRefInfo coreInfo = target->MethodRef(core);
        std::uint32_t builder = coreInfo.signature.parameters[0]->token;
        ASSERT_EQ(TokenTable(builder), Table::TypeRef);
        EXPECT_EQ(target->TypeFullName(builder), "System.Text.StringBuilder");
        EXPECT_EQ(target->TypeRefScope(builder), target->CoreLibraryRef());
    }
    EXPECT_NE(std::find(asked.begin(), asked.end(), "Fixtures.Edit.Widget"), asked.end());
    // A generic instantiation: the instantiation's argument is the target's own type.
    std::uint32_t echo = 0;
    for (Instruction* in : MethodOf(*bridge, "Hooks", "UseEcho")->Body().instructions)
        if (in->code == Code::Call) echo = in->Token();
    ASSERT_EQ(TokenTable(echo), Table::MethodSpec);
    std::uint32_t imported = importer->ImportMethod(*bridge, echo);
    ASSERT_EQ(TokenTable(imported), Table::MethodSpec);
    MethodRefInfo echoInfo = target->MethodRef(imported);
    EXPECT_EQ(echoInfo.name, "Echo");
    EXPECT_EQ(TokenTable(echoInfo.method), Table::MemberRef);
    EXPECT_EQ(target->FullName(*echoInfo.signature.parameters[0]), "!!0");
    ASSERT_EQ(echoInfo.instantiation.size(), 1u);
    EXPECT_EQ(echoInfo.instantiation[0]->token, target->FindType("Fixtures.Edit.Widget")->Token());
    // A method of the target imported through the bridge's reference to it is the definition itself.
    std::uint32_t own = 0;
    for (std::uint32_t r = 1; r <= bridge->Meta().Rows(Table::MemberRef); ++r) {
        std::uint32_t token = MakeToken(Table::MemberRef, r);
        if (bridge->IsMethodToken(token) && bridge->MemberName(token) == ".ctor" &&
            bridge->TypeFullName(bridge->MethodRef(token).declaringType) == "Fixtures.Edit.Widget")
            own = importer->ImportMethod(*bridge, token);
    }
    if (own) {
        EXPECT_EQ(TokenTable(own), Table::MethodDef);
    }
    // Fields: the target's own field is its definition, a core-library
    // field a reference through the core library; references to methods
    // come across as references.
    for (Instruction* in : MethodOf(*bridge, "Hooks", "UseFields")->Body().instructions) {
        if (in->code == Code::Ldfld) {
            std::uint32_t label = importer->ImportField(*bridge, in->Token());
            EXPECT_EQ(label, target->FindType("Fixtures.Edit.Widget")->Fields()[0]->Token());
        } else if (in->code == Code::Ldsfld) {
            std::uint32_t empty = importer->ImportField(*bridge, in->Token());
            ASSERT_EQ(TokenTable(empty), Table::MemberRef);
            EXPECT_EQ(target->MemberName(empty), "Empty");
            EXPECT_EQ(target->TypeRefScope(target->FieldDeclaringType(empty)), target->CoreLibraryRef());
        } else if (in->code == Code::Callvirt || in->code == Code::Call) {
            std::uint32_t length = importer->ImportMethod(*bridge, in->Token());
            MethodRefInfo info = target->MethodRef(length);
            EXPECT_EQ(info.name, "get_Length");
            EXPECT_TRUE(info.signature.HasThis());
            EXPECT_EQ(target->TypeRefScope(info.declaringType), target->CoreLibraryRef());
            // The same reference again is the same row.
            EXPECT_EQ(importer->ImportMethod(*bridge, in->Token()), length);
        }
    }
    // Re-scoping a type reference is kept by the writer.
    std::uint32_t console = target->FindTypeRef(target->CoreLibraryRef(), "System", "Console");
    ASSERT_NE(console, 0u);
    std::uint32_t other = target->AddAssemblyRef({"mscorlib", {4, 0, 0, 0}, {}, ""});
    target->SetTypeRefScope(console, other);
    auto written = Module::Read(Share(target->Write()));
    EXPECT_EQ(written->TypeRefScope(console), other);
}

TEST(IlEditFeatures, ImportMapsLayoutsAndFieldData) {
    auto module = Module::Read(Share(test::ReadFixture("Features.exe")));
    MethodDef* abs = MethodOf(*module, "Fixtures.Il.Native", "Abs");
    abs->RemovePInvoke();
    abs->SetImplFlags(0);
    MethodBody& b = abs->NewBody();
    b.InsertBefore(b.instructions.back(), b.Create(Code::Ldc_I4, std::int32_t(7)));
    b.OptimizeMacros();
    // Field data of the 18-byte initialiser: every byte 2 now.
    TypeDef* details = module->FindType("<PrivateImplementationDetails>");
    ASSERT_NE(details, nullptr);
    for (FieldDef* f : details->Fields()) {
        auto& v = f->InitialValue();
        ASSERT_TRUE(v);
        if (v->size() == 20) f->SetInitialValue(Bytes(20, 2));
    }
    TypeDef* array20 = module->FindType("<PrivateImplementationDetails>/$ArrayType=20");
    ASSERT_NE(array20, nullptr);
    array20->SetLayout({8, 24});
    Bytes out = module->Write();
    auto written = Module::Read(Share(out));
    EXPECT_FALSE(MethodOf(*written, "Fixtures.Il.Native", "Abs")->PInvoke());
    EXPECT_FALSE(MethodOf(*written, "Fixtures.Il.Native", "Abs")->IsPInvokeImpl());
    EXPECT_EQ(written->Meta().Rows(Table::ImplMap), module->Meta().Rows(Table::ImplMap));
    auto layout = written->FindType("<PrivateImplementationDetails>/$ArrayType=20")->Layout();
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->packingSize, 8);
    EXPECT_EQ(layout->classSize, 24u);
    array20->SetLayout({1, 20});
    std::string dir = test::TempFolder("features");
    core::WriteFile(dir + "/Features.exe", module->Write());
    test::RunResult r = test::Run("mono " + test::Quote(dir + "/Features.exe"));
    fs::remove_all(dir);
    EXPECT_NE(r.output.find("bytes 36"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("pinvoke 7"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace vesk::il
