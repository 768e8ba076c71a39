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

// Writes the image beside Bridge.dll, since Mono looks for referenced assemblies in the program's
// own folder. Exit code and output come back as one string, so a single comparison covers both and
// a crash shows up in the failure message.
std::string RunPatched(const Bytes& image, const std::string& exeName) {
    std::string dir = test::TempFolder("edit");
    core::WriteFile(dir + "/" + exeName, image);
    fs::copy_file(test::FixturePath("Bridge.dll"), dir + "/Bridge.dll");
    test::RunResult r = test::Run("mono " + test::Quote(dir + "/" + exeName));
    fs::remove_all(dir);
    return "exit " + std::to_string(r.exitCode) + "\n" + r.output;
}

// Returns the first method of that name, so overloads cannot be told apart, and null when the type
// or the method is absent. Most callers use the result unchecked and rely on the fixture having
// the method.
MethodDef* MethodOf(Module& m, const std::string& type, std::string_view name) {
    TypeDef* t = m.FindType(type);
    if (!t) return nullptr;
    for (MethodDef* d : t->Methods())
        if (d->Name() == name) return d;
    return nullptr;
}

bool IsBranch(Code c) {
    auto v = static_cast<std::uint16_t>(c);
    // The one-byte opcodes 0x2B to 0x44 are the short branches followed by the long ones, and the
    // leave pair lies outside that range. The switch opcode, 0x45, is left out because it has a
    // list of targets instead of one.
    return (v >= 0x2B && v <= 0x44) || c == Code::Leave || c == Code::Leave_S;
}
bool IsShort(Code c) {
    auto v = static_cast<std::uint16_t>(c);
    // Short forms end at 0x37, and the long form of the first one, br, follows at 0x38.
    return (v >= 0x2B && v <= 0x37) || c == Code::Leave_S;
}

// A branch's distance in its short form, were it the only one changed.
std::int64_t ShortDistance(std::int64_t self, std::int64_t target, bool isShort) {
    // Distances count from the end of the branch, and a short branch is 2 bytes long.
    if (isShort) return target - (self + 2);
    // A long branch takes 5 bytes, so shortening it pulls a later target 3 bytes closer. From
    // offset 0 to 132 that gives 132 - 3 - 2 = 127, which just fits. An earlier target does not
    // move: from 126 back to 0 is -128, which also fits.
    return target > self ? target - 3 - (self + 2) : target - (self + 2);
}

// Short exactly where the target is in reach of a short branch.
void ExpectBranchesOptimal(Module& written, const std::string& type, std::string_view name) {
    MethodBody& body = MethodOf(written, type, name)->Body();
    for (Instruction* in : body.instructions) {
        if (!IsBranch(in->code)) continue;
        // The offsets are those of a module read back from its written image, so they describe the
        // final layout.
        std::int64_t d = ShortDistance(in->offset, in->Target()->offset, IsShort(in->code));
        // Equality checks both sides: a long branch that could be short fails, and so does a short
        // one that cannot reach.
        EXPECT_EQ(IsShort(in->code), d >= -128 && d <= 127) << name << " at IL_" << in->offset;
    }
}

// The same over monodis's listing of a method: each branch line names its
// target label; the next line's label is where the branch ends.
void ExpectListingBranchesOptimal(const std::string& listing, const std::string& header) {
    auto at = listing.find(header);
    ASSERT_NE(at, std::string::npos) << header;
    std::string text = listing.substr(at, listing.find("} // end of method", at) - at);
    std::vector<std::pair<std::int64_t, std::string>> lines;  // offset, opcode and operand
    // After the first hit the search asks for a line break and a tab before the label. Labels that
    // appear as branch operands are therefore not taken for lines of their own.
    for (std::size_t pos = text.find("IL_"); pos != std::string::npos; pos = text.find("\n\tIL_", pos + 1)) {
        std::size_t start = text.find("IL_", pos);
        std::size_t colon = text.find(':', start);
        std::size_t end = text.find('\n', colon);
        // A label such as IL_001f is the instruction's offset in hexadecimal; the rest of the line
        // is the opcode with its operand.
        lines.push_back({std::stoll(text.substr(start + 3, colon - start - 3), nullptr, 16), text.substr(colon + 1, end - colon - 1)});
    }
    int branches = 0;
    for (const auto& [offset, rest] : lines) {
        std::size_t label = rest.find("IL_");
        std::string op = rest.substr(0, label == std::string::npos ? rest.size() : label);
        op.erase(0, op.find_first_not_of(' '));
        op.erase(op.find_last_not_of(' ') + 1);
        // The branches tested here have names that begin with "b", which "box" and "break" share
        // without being branches. A leave is not matched, so this check does not cover it.
        bool branch = op.rfind("b", 0) == 0 && op != "box" && op != "break";
        if (!branch || label == std::string::npos) continue;
        ++branches;
        bool isShort = op.size() > 2 && op.compare(op.size() - 2, 2, ".s") == 0;
        std::int64_t target = std::stoll(rest.substr(label + 3, 4), nullptr, 16);
        std::int64_t d = ShortDistance(offset, target, isShort);
        EXPECT_EQ(isShort, d >= -128 && d <= 127) << header << " " << rest;
    }
    // If the listing's format ever changed so that no branch was recognised, the loop above would
    // pass without checking anything.
    EXPECT_GT(branches, 0) << header;
}

TEST(IlBodyOperations, BranchFormsFollowTheReachOfTheirTargets) {
    // A branch over `gap` nops, forward or backward; which form it ends in.
    struct Case {
        bool forward;
        int gap;  // nop bytes between the branch and its target
        bool shortAfterOptimize;
    };
    // After a forward branch the gap is the whole distance, so 127 fits and 128 does not.
    // Backward, 1 byte of target, 125 of gap and 2 of branch make -128, which fits; one more nop
    // makes -129.
    const Case cases[] = {
        {true, 127, true}, {true, 128, false}, {true, 0, true},
        // Backward: the target's own byte and the branch's two count too.
        {false, 125, true}, {false, 126, false},
    };
    for (const auto& c : cases) {
        MethodBody body;
        Instruction* target = body.Create(Code::Nop);
        // The operand is the target instruction itself, not an offset, so the branch follows it
        // wherever the list puts it.
        Instruction* branch = body.Create(Code::Br, target);
        std::vector<Instruction*> gap;
        for (int i = 0; i < c.gap; ++i) gap.push_back(body.Create(Code::Nop));
        if (c.forward) {
            body.instructions.push_back(branch);
            body.instructions.insert(body.instructions.end(), gap.begin(), gap.end());
            body.instructions.push_back(target);
        } else {
            body.instructions.push_back(target);
            body.instructions.insert(body.instructions.end(), gap.begin(), gap.end());
            body.instructions.push_back(branch);
        }
        body.instructions.push_back(body.Create(Code::Ret));
        body.OptimizeBranches();
        EXPECT_EQ(branch->code, c.shortAfterOptimize ? Code::Br_S : Code::Br) << c.forward << " " << c.gap;
        EXPECT_EQ(branch->Target(), target);
        // Simplifying restores the long form whatever the distance, so code can then be inserted
        // without a branch losing its target.
        body.SimplifyBranches();
        EXPECT_EQ(branch->code, Code::Br);
    }
}

TEST(IlBodyOperations, MacrosTakeTheirShortestForm) {
    // The 301 parameters give indexes up to 300, enough to stand on both sides of 255, the last
    // index a one-byte operand can hold.
    std::vector<Parameter> params(301);
    for (std::uint32_t i = 0; i < params.size(); ++i) params[i].index = i;
    struct Case {
        Code code;
        // Operands hold pointers into the parameter vector, so it must not grow after the table is
        // built.
        Operand operand;
        Code expected;
        bool keepsOperand;
    };
    MethodBody body;
    std::vector<Local*> locals;
    for (int i = 0; i < 300; ++i) locals.push_back(body.AddLocal(TypeSig::Primitive(ElementType::I4)));
    // The rows sit on the limits. Loads and stores by value have opcodes of their own for indexes
    // 0 to 3, though starg has none. A one-byte operand then serves up to 255. Address forms have
    // no such opcodes, so even ldloca of local 0 keeps an operand. Constants from -1 to 8 have
    // opcodes of their own, -128 to 127 fit the short form, and 128 needs the long one.
    const std::vector<Case> cases = {
        {Code::Ldarg, &params[0], Code::Ldarg_0, false},     {Code::Ldarg, &params[3], Code::Ldarg_3, false},
        {Code::Ldarg_S, &params[2], Code::Ldarg_2, false},   {Code::Ldarg, &params[4], Code::Ldarg_S, true},
        {Code::Ldarg, &params[300], Code::Ldarg, true},      {Code::Ldarga, &params[1], Code::Ldarga_S, true},
        {Code::Starg, &params[255], Code::Starg_S, true},    {Code::Starg, &params[256], Code::Starg, true},
        {Code::Ldloc, locals[1], Code::Ldloc_1, false},      {Code::Ldloc, locals[9], Code::Ldloc_S, true},
        {Code::Stloc, locals[3], Code::Stloc_3, false},      {Code::Stloc, locals[299], Code::Stloc, true},
        {Code::Ldloca, locals[0], Code::Ldloca_S, true},     {Code::Ldc_I4, std::int32_t(-1), Code::Ldc_I4_M1, false},
        {Code::Ldc_I4, std::int32_t(8), Code::Ldc_I4_8, false}, {Code::Ldc_I4, std::int32_t(9), Code::Ldc_I4_S, true},
        {Code::Ldc_I4, std::int32_t(-128), Code::Ldc_I4_S, true}, {Code::Ldc_I4, std::int32_t(128), Code::Ldc_I4, true},
        {Code::Ldc_I4_S, std::int32_t(5), Code::Ldc_I4_5, false},
    };
    std::vector<Instruction*> made;
    for (const auto& c : cases) {
        made.push_back(body.Create(c.code, c.operand));
        body.instructions.push_back(made.back());
    }
    body.OptimizeMacros();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(made[i]->code, cases[i].expected) << i;
        // Where the opcode already contains the index or value, the operand has to be cleared, or
        // the writer would have something left over to encode.
        EXPECT_EQ(std::holds_alternative<std::monostate>(made[i]->operand), !cases[i].keepsOperand) << i;
        // The instruction objects are changed in place and not replaced, so branches that point at
        // them remain correct.
        EXPECT_EQ(body.instructions[i], made[i]);
    }
}

class IlEdit : public ::testing::Test {
protected:
    // Both modules are read afresh for each test, because the tests edit the target.
    void SetUp() override {
        target = Module::Read(Share(test::ReadFixture("Target.exe")));
        bridge = Module::Read(Share(test::ReadFixture("Bridge.dll")));
        importer = std::make_unique<Importer>(*target);
    }
    // The token returned belongs to the target module and can be put straight into its code; the
    // bridge's own token would mean another row there. A wrong hook name throws at once.
    std::uint32_t Hook(std::string_view name) {
        MethodDef* m = MethodOf(*bridge, "Hooks", name);
        if (!m) throw MissingMethodError(std::string(name));
        return importer->ImportMethod(*bridge, m->Token());
    }
    MethodBody& Body(std::string_view name) { return MethodOf(*target, "Fixtures.Edit.Sites", name)->Body(); }
    std::unique_ptr<Module> target, bridge;
    // Declared after the modules, the importer is destroyed before the target it refers to.
    std::unique_ptr<Importer> importer;
};

TEST_F(IlEdit, PatchedMethodsRunUnderMono) {
    // A prefix in front of a loop that jumps back to the first instruction:
    // the jump still lands on the former first instruction.
    {
        MethodDef* countdown = MethodOf(*target, "Fixtures.Edit.Sites", "Countdown");
        MethodBody& b = countdown->Body();
        Instruction* first = b.instructions.front();
        // Widening the branches first means the insertions cannot push a target out of a short
        // branch's reach. Once the code is complete, the optimising calls below shrink them again.
        b.SimplifyBranches();
        b.InsertBefore(first, b.Create(Code::Ldarg, countdown->Parameters()[0]));
        // Inserting before the same instruction twice keeps the order of the calls, so the
        // argument is loaded and then the hook is called.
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
            // The old ret object becomes the call, because branches point at that object. Adding a
            // call in front of it instead would let a branch to the return jump past the hook.
            in->code = Code::Call;
            in->operand = TokenOperand{post};
            b.InsertAfter(in, b.Create(Code::Ret));
            // This steps over the ret just inserted. Otherwise the loop would find it next, turn
            // it into a call as well and never come to an end.
            ++i;
        }
        EXPECT_EQ(rets, 3);
        b.OptimizeBranches();
    }
    // callvirt of an instance method redirected to a static hook, by hand-made references.
    {
        std::uint32_t bridgeRef = target->AddAssemblyRef({"Bridge", {0, 0, 0, 0}, {}, ""});
        std::uint32_t hooks = target->AddTypeRef(bridgeRef, "", "Hooks");
        // The signature has no "this": the object that callvirt expected on the stack is now the
        // static method's first parameter. The stack stays balanced because both take one value
        // and give back a string.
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
            // newobj leaves the new object on the stack, and a static call leaves its return value
            // there. The swap works as long as the factory takes the constructor's arguments and
            // returns a matching object.
            in->code = Code::Call;
            in->operand = TokenOperand{Hook("MakeBuilder")};
        }
    // A pop inserted before a call, without widening short branches first.
    {
        MethodBody& b = Body("UsesPick");
        // The loop runs over a copy of the list, since inserting into the original would
        // invalidate its iterators.
        for (Instruction* in : std::vector<Instruction*>(b.instructions))
            if (in->code == Code::Call) {
                // The pop drops the last argument already pushed, which fits the call to a hook
                // that takes one argument fewer.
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
        // A new body already ends in a ret. Inserting before that ret adds the three instructions
        // in the order they should run.
        Instruction* ret = b.instructions.back();
        b.InsertBefore(ret, b.Create(Code::Ldloca_S, local));
        // initobj clears the value at the address loaded just before, and the local is then
        // returned, which gives "origin 0,0" in the output.
        b.InsertBefore(ret, b.Create(Code::Initobj, TokenOperand{point}));
        b.InsertBefore(ret, b.Create(Code::Ldloc_S, local));
    }
    // Code inserted inside a short branch's span pushes its target out of
    // reach; the writer widens it.
    {
        MethodBody& b = Body("Spin");
        Instruction* third = b.instructions[2];
        // 150 one-byte nops are more than the 127 a short branch can jump forward. No branch is
        // widened by hand here, so the writer has to do it.
        for (int i = 0; i < 150; ++i) b.InsertBefore(third, b.Create(Code::Nop));
    }

    Bytes out = target->Write();
    // A second write adds nothing more: the new local signature is reused.
    std::uint32_t signatures = target->Meta().Rows(Table::StandAloneSig);
    EXPECT_EQ(target->Write(), out);
    EXPECT_EQ(target->Meta().Rows(Table::StandAloneSig), signatures);
    std::string output = RunPatched(out, "Target.exe");
    // "[prefix 3]" appears once although the loop runs on to 0, because the loop jumps to the old
    // first instruction behind the prefix. The three "[post]" marks come from three calls of
    // Classify, one for each result.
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
    // Spin is the one body that was lengthened without optimising, so a long branch there shows
    // that the writer chose the form itself.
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
    ExpectListingBranchesOptimal(listing, "Countdown (int32 n)");
    ExpectListingBranchesOptimal(listing, "Classify (int32 x)");
    auto at = listing.find("Countdown (int32 n)");
    std::string countdown = listing.substr(at, listing.find("} // end of method", at) - at);
    // The prefix takes 1 byte for the argument load and 5 for the call, so the former first
    // instruction now lies at offset 6, and that is where the loop must jump.
    EXPECT_NE(countdown.find("bgt.s IL_0006"), std::string::npos) << countdown;
}

TEST_F(IlEdit, ImportsUseTheTargetsOwnDefinitionsAndCoreLibrary) {
    std::vector<std::string> asked;
    // The callback is asked about type references and answers with a token of the target, or with
    // 0 to leave the choice to the importer.
    Importer mapped(*target, [&](const Module& source, std::uint32_t typeRef) -> std::uint32_t {
        asked.push_back(source.TypeFullName(typeRef));
        // Follow nested scopes outward; the target's own assembly gives its definition.
        std::uint32_t scope = source.TypeRefScope(typeRef);
        while (TokenTable(scope) == Table::TypeRef && scope != 0) scope = source.TypeRefScope(scope);
        if (TokenTable(scope) == Table::AssemblyRef && source.AssemblyRefAt(TokenRid(scope)).name == target->Assembly().name)
            if (TypeDef* own = target->FindType(source.TypeFullName(typeRef))) return own->Token();
        return 0;
    });
    // Both importers must give the same result, one by its own rules and one through the callback.
    for (Importer* imp : {importer.get(), &mapped}) {
        std::uint32_t record = imp->ImportMethod(*bridge, MethodOf(*bridge, "Hooks", "Record")->Token());
        ASSERT_EQ(TokenTable(record), Table::MemberRef);
        MethodRefInfo info = target->MethodRef(record);
        EXPECT_EQ(target->TypeFullName(info.declaringType), "Hooks");
        EXPECT_EQ(target->AssemblyRefAt(TokenRid(target->TypeRefScope(info.declaringType))).name, "Bridge");
        ASSERT_EQ(info.signature.parameters.size(), 2u);
        // The bridge sees Widget through a reference to the target. Copied as it is, that would
        // make the target refer to itself, so the parameters must name its own definitions.
        for (const auto& p : info.signature.parameters) EXPECT_EQ(TokenTable(p->token), Table::TypeDef);
        EXPECT_EQ(target->FullName(*info.signature.parameters[0]), "Fixtures.Edit.Widget");
        EXPECT_EQ(info.signature.parameters[1]->type, ElementType::ValueType);

        std::uint32_t core = imp->ImportMethod(*bridge, MethodOf(*bridge, "Hooks", "Core")->Token());
        MethodRefInfo coreInfo = target->MethodRef(core);
        std::uint32_t builder = coreInfo.signature.parameters[0]->token;
        ASSERT_EQ(TokenTable(builder), Table::TypeRef);
        EXPECT_EQ(target->TypeFullName(builder), "System.Text.StringBuilder");
        // The reference has to go through the core library the target already uses, not through a
        // second one brought over from the bridge.
        EXPECT_EQ(target->TypeRefScope(builder), target->CoreLibraryRef());
    }
    EXPECT_NE(std::find(asked.begin(), asked.end(), "Fixtures.Edit.Widget"), asked.end());
    // A generic instantiation: the instantiation's argument is the target's own type.
    std::uint32_t echo = 0;
    // The method is found through a call to it, since the instantiation exists as a token at the
    // place of use.
    for (Instruction* in : MethodOf(*bridge, "Hooks", "UseEcho")->Body().instructions)
        if (in->code == Code::Call) echo = in->Token();
    ASSERT_EQ(TokenTable(echo), Table::MethodSpec);
    std::uint32_t imported = importer->ImportMethod(*bridge, echo);
    ASSERT_EQ(TokenTable(imported), Table::MethodSpec);
    MethodRefInfo echoInfo = target->MethodRef(imported);
    EXPECT_EQ(echoInfo.name, "Echo");
    EXPECT_EQ(TokenTable(echoInfo.method), Table::MemberRef);
    // The signature keeps the method's type parameter open, written "!!0". The actual type stands
    // in the instantiation alone.
    EXPECT_EQ(target->FullName(*echoInfo.signature.parameters[0]), "!!0");
    ASSERT_EQ(echoInfo.instantiation.size(), 1u);
    EXPECT_EQ(echoInfo.instantiation[0]->token, target->FindType("Fixtures.Edit.Widget")->Token());
    // A method of the target imported through the bridge's reference to it is the definition itself.
    std::uint32_t own = 0;
    // Metadata rows count from 1, so the loop includes the last row number. The table holds field
    // references too, and these are skipped before the method is looked at.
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
            // This field belongs to a core-library type, so unlike the Widget field above it
            // cannot become a definition and remains a reference.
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
    // Writing keeps row numbers, so tokens taken before the write can be used on the module read
    // back.
    EXPECT_EQ(written->TypeRefScope(console), other);
}

TEST_F(IlEdit, TypesTheTargetLacksAreReferencedUnderItsOwnName) {
    // A target of the same assembly name that defines only Widget: Point,
    // and the part nested in Widget, become references through an assembly
    // reference of that name, with or without a mapper; Widget stays the
    // target's definition.
    auto bare = Module::Read(Share(test::ReadFixture("bare/Target.dll")));
    ASSERT_EQ(bare->Assembly().name, target->Assembly().name);
    Importer plain(*bare);
    Importer mapped(*bare, [](const Module&, std::uint32_t) -> std::uint32_t { return 0; });
    for (Importer* imp : {&plain, &mapped}) {
        MethodRefInfo record = bare->MethodRef(imp->ImportMethod(*bridge, MethodOf(*bridge, "Hooks", "Record")->Token()));
        ASSERT_EQ(record.signature.parameters.size(), 2u);
        EXPECT_EQ(record.signature.parameters[0]->token, bare->FindType("Fixtures.Edit.Widget")->Token());
        std::uint32_t point = record.signature.parameters[1]->token;
        ASSERT_EQ(TokenTable(point), Table::TypeRef);
        EXPECT_EQ(bare->TypeFullName(point), "Fixtures.Edit.Point");
        ASSERT_EQ(TokenTable(bare->TypeRefScope(point)), Table::AssemblyRef);
        EXPECT_EQ(bare->AssemblyRefAt(TokenRid(bare->TypeRefScope(point))).name, "Target");

        MethodRefInfo part = bare->MethodRef(imp->ImportMethod(*bridge, MethodOf(*bridge, "Hooks", "RecordPart")->Token()));
        std::uint32_t nested = part.signature.parameters.at(0)->token;
        ASSERT_EQ(TokenTable(nested), Table::TypeRef);
        EXPECT_EQ(bare->TypeFullName(nested), "Fixtures.Edit.Widget/Part");
        std::uint32_t outer = bare->TypeRefScope(nested);
        ASSERT_EQ(TokenTable(outer), Table::TypeRef);
        EXPECT_EQ(bare->TypeRefScope(outer), bare->TypeRefScope(point));
    }
    auto written = Module::Read(Share(bare->Write()));
    EXPECT_NE(written->FindType("Fixtures.Edit.Widget"), nullptr);
}

// A nop before every instruction of every body (branches keep their
// targets, so the code means the same; many short branches no longer reach).
void PadEveryBody(Module& module) {
    for (auto& m : module.MethodStore()) {
        // Methods without code, such as abstract ones, have no body to pad.
        if (!m->HasBody()) continue;
        MethodBody& b = m->Body();
        // Code before a filter's handler would fall inside the filter, which must end in endfilter.
        std::vector<Instruction*> filterEnds;
        for (const auto& h : b.handlers)
            if (h.kind == HandlerKind::Filter) filterEnds.push_back(h.handlerStart);
        // The copy keeps the loop from visiting the nops it adds. Branches still point at the old
        // instructions and jump past the nop in front of them.
        for (Instruction* in : std::vector<Instruction*>(b.instructions))
            if (std::find(filterEnds.begin(), filterEnds.end(), in) == filterEnds.end()) b.InsertBefore(in, b.Create(Code::Nop));
    }
}

TEST(IlEditEverything, TheCoreLibraryWithEveryBodyChangedStillRunsAProgram) {
    std::string expected;
    {
        // The unchanged program on the installed library gives the expected output, so the
        // comparison does not depend on a fixed text.
        test::RunResult r = test::Run("mono " + test::Quote(test::FixturePath("Features.exe")));
        expected = r.output;
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    // Mono has to be installed under this path. Its core library is used because it offers a very
    // large number of bodies of all shapes.
    auto corlib = Module::Read(Share(core::ReadFile("/usr/lib/mono/4.5/mscorlib.dll")));
    PadEveryBody(*corlib);
    auto features = Module::Read(Share(test::ReadFixture("Features.exe")));
    PadEveryBody(*features);
    std::string dir = test::TempFolder("corlib");
    core::WriteFile(dir + "/mscorlib.dll", corlib->Write());
    core::WriteFile(dir + "/Features.exe", features->Write());
    // The written core library is the runtime's own for this run.
    test::RunResult r = test::Run("MONO_PATH=" + test::Quote(dir) + " mono " + test::Quote(dir + "/Features.exe"));
    // Loader messages are mixed into this run's output, so it is kept apart from the run whose
    // output is compared.
    test::RunResult logged = test::Run("MONO_LOG_LEVEL=info MONO_LOG_MASK=asm MONO_PATH=" + test::Quote(dir) + " mono " +
                                       test::Quote(dir + "/Features.exe"));
    fs::remove_all(dir);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, expected);
    // Without this check the test could pass on the installed library, which gives the same
    // output. The loader's message names the file that was really taken.
    EXPECT_NE(logged.output.find("Prepared to set up assembly 'mscorlib' (" + dir + "/mscorlib.dll)"), std::string::npos)
        << "the runtime did not take the written core library";
}

TEST(IlEditFeatures, ReferencesToTheModulesOwnAssembly) {
    // A signed assembly: its own reference carries the full public key.
    auto module = Module::Read(Share(core::ReadFile("/usr/lib/mono/4.5/System.Numerics.dll")));
    AssemblyName self = module->Assembly();
    // A public key token is 8 bytes long, so a longer value shows that the assembly carries the
    // full key.
    ASSERT_GT(self.publicKey.size(), 8u);
    std::uint32_t ref = module->AddAssemblyRef(self);
    // Asking for the same assembly again returns the existing row instead of adding a second one.
    EXPECT_EQ(module->AddAssemblyRef(self), ref);
    std::uint32_t rid = TokenRid(ref);
    // Column 4 holds the flags, whose lowest bit says that the key column contains a full public
    // key and not a token.
    EXPECT_EQ(module->Meta().Get(Table::AssemblyRef, rid, 4) & 1, 1u);
    std::uint32_t own = module->AddTypeRef(ref, "System.Numerics", "BigInteger");
    // A type reference that leads back to the module's own assembly resolves to the very
    // definition object inside it.
    EXPECT_EQ(module->ResolveType(own), module->FindType("System.Numerics.BigInteger"));
    auto written = Module::Read(Share(module->Write()));
    AssemblyName back = written->AssemblyRefAt(rid);
    EXPECT_EQ(back.name, self.name);
    EXPECT_EQ(back.version, self.version);
    EXPECT_EQ(back.publicKey, self.publicKey);
    // A token stays a token.
    std::uint32_t token = module->AddAssemblyRef({"Other", {1, 2, 3, 4}, PublicKeyToken(self.publicKey), ""});
    // The bit must stay clear for a token, or a reader would take those 8 bytes for a complete
    // key.
    EXPECT_EQ(module->Meta().Get(Table::AssemblyRef, TokenRid(token), 4) & 1, 0u);
    EXPECT_EQ(module->AssemblyRefAt(TokenRid(token)).publicKey, (Bytes{0xB7, 0x7A, 0x5C, 0x56, 0x19, 0x34, 0xE0, 0x89}));
}

TEST(IlEditFeatures, FieldDataOfValueTypesWithoutALayout) {
    auto module = Module::Read(Share(test::ReadFixture("FieldData.dll")));
    TypeDef* holder = module->FindType("Fixtures.Data.Holder");
    TypeDef* blob = module->FindType("Fixtures.Data.Blob");
    ASSERT_TRUE(holder && blob);
    ASSERT_FALSE(blob->Layout());
    FieldDef* first = holder->Fields()[0];
    FieldDef* second = holder->Fields()[1];
    FieldDef* number = holder->Fields()[2];
    // Without a layout the reader cannot size the data; a primitive it can.
    EXPECT_FALSE(first->InitialValue());
    EXPECT_FALSE(second->InitialValue());
    ASSERT_TRUE(number->InitialValue());
    EXPECT_EQ(*number->InitialValue(), (Bytes{0x87, 0xD6, 0x12, 0x00}));
    EXPECT_EQ(module->FieldRvaRows().size(), 3u);
    // Rows count from 1: row 2 belongs to the second field, and row 4 lies past the three that
    // exist and throws.
    EXPECT_EQ(module->FieldRvaAt(2).field, second->Rid());
    EXPECT_THROW(module->FieldRvaAt(4), OutOfRangeError);
    Bytes d1, d2;
    // The two patterns have no byte in common, 1 to 16 against 0x21 to 0x40, so data taken from
    // the wrong field would be noticed.
    for (int i = 1; i <= 16; ++i) d1.push_back(static_cast<std::uint8_t>(i));
    for (int i = 0x21; i <= 0x40; ++i) d2.push_back(static_cast<std::uint8_t>(i));

    // Written as it is, each field keeps the bytes up to the next field's data.
    auto written = Module::Read(Share(module->Write()));
    // Reads raw bytes at the field's address, since InitialValue is empty as long as the type has
    // no size.
    auto bytesAt = [](const Module& m, const FieldDef& f, std::uint32_t n) {
        ByteSpan s = m.ReadAtRva(f.Rva(), n);
        return Bytes(s.begin(), s.end());
    };
    EXPECT_EQ(bytesAt(*written, *written->FieldAt(first->Rid()), 16), d1);
    EXPECT_EQ(bytesAt(*written, *written->FieldAt(second->Rid()), 32), d2);
    EXPECT_EQ(*written->FieldAt(number->Rid())->InitialValue(), *number->InitialValue());

    // Given a layout and an initial value, the field's data is what was set.
    blob->SetLayout({1, 32});
    Bytes firstData(d1);
    // The first field had 16 bytes before the next field's data began. Another 16 fill it up to
    // the new size.
    firstData.insert(firstData.end(), d2.begin(), d2.begin() + 16);
    first->SetInitialValue(firstData);
    auto relaid = Module::Read(Share(module->Write()));
    auto layout = relaid->FindType("Fixtures.Data.Blob")->Layout();
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->packingSize, 1);
    EXPECT_EQ(layout->classSize, 32u);
    ASSERT_TRUE(relaid->FieldAt(first->Rid())->InitialValue());
    EXPECT_EQ(*relaid->FieldAt(first->Rid())->InitialValue(), firstData);
    // The first field's data has doubled in length, so this also shows that it did not overwrite
    // the second field's.
    EXPECT_EQ(*relaid->FieldAt(second->Rid())->InitialValue(), d2);
}

TEST(IlEditFeatures, ImportMapsLayoutsAndFieldData) {
    auto module = Module::Read(Share(test::ReadFixture("Features.exe")));
    MethodDef* abs = MethodOf(*module, "Fixtures.Il.Native", "Abs");
    // The method loses its native import and becomes ordinary managed code: the import goes, the
    // implementation flags are cleared, and a new body is supplied.
    abs->RemovePInvoke();
    abs->SetImplFlags(0);
    MethodBody& b = abs->NewBody();
    // Put before the ret of the new body, the constant becomes the return value whatever the
    // argument is.
    b.InsertBefore(b.instructions.back(), b.Create(Code::Ldc_I4, std::int32_t(7)));
    b.OptimizeMacros();
    // Field data of the 18-byte initialiser: every byte 2 now.
    TypeDef* details = module->FindType("<PrivateImplementationDetails>");
    ASSERT_NE(details, nullptr);
    for (FieldDef* f : details->Fields()) {
        auto& v = f->InitialValue();
        ASSERT_TRUE(v);
        // The field is picked by the 20 bytes of its type, which is more than the initialiser's
        // 18, and the new value must have that same length.
        if (v->size() == 20) f->SetInitialValue(Bytes(20, 2));
    }
    TypeDef* array20 = module->FindType("<PrivateImplementationDetails>/$ArrayType=20");
    ASSERT_NE(array20, nullptr);
    // This layout is there to be read back from the image below, and that image is not run.
    array20->SetLayout({8, 24});
    Bytes out = module->Write();
    auto written = Module::Read(Share(out));
    EXPECT_FALSE(MethodOf(*written, "Fixtures.Il.Native", "Abs")->PInvoke());
    EXPECT_FALSE(MethodOf(*written, "Fixtures.Il.Native", "Abs")->IsPInvokeImpl());
    // The import table has as many rows in the written module as in the edited one, even though
    // the method itself no longer reports an import.
    EXPECT_EQ(written->Meta().Rows(Table::ImplMap), module->Meta().Rows(Table::ImplMap));
    auto layout = written->FindType("<PrivateImplementationDetails>/$ArrayType=20")->Layout();
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->packingSize, 8);
    EXPECT_EQ(layout->classSize, 24u);
    // The type gets back the size of its 20 bytes of data before the image that is actually run is
    // written.
    array20->SetLayout({1, 20});
    std::string dir = test::TempFolder("features");
    core::WriteFile(dir + "/Features.exe", module->Write());
    test::RunResult r = test::Run("mono " + test::Quote(dir + "/Features.exe"));
    fs::remove_all(dir);
    // The program adds up 18 bytes of value 2, which makes 36. The 7 below comes from the new body
    // in place of the native call.
    EXPECT_NE(r.output.find("bytes 36"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("pinvoke 7"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace vesk::il
