// Reads of the module model against our own mcs-compiled fixture: type
// order and full names, signatures, parameters, import maps, resources,
// field data and bodies; and the errors of malformed images.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/byte_reader.h"
#include "core/errors.h"
#include "core/files.h"
#include "il_test_util.h"
#include "platform/il/module.h"

namespace vesk::il {
namespace {

// Compares what the module model reports for a compiled program with expected names, values and
// structure. The test class loads the program afresh for each test, and its helpers look up
// methods by name and turn parameter signatures into comparable strings. Most expectations go
// through such names, since tokens and signature objects say little when a check fails. Two tests
// stand outside the class: one decodes and re-encodes the signatures of mscorlib, the other feeds
// damaged and truncated copies of the program to the reader.
class IlReader : public ::testing::Test {
protected:
    void SetUp() override { module = Module::Read(Share(test::ReadFixture("Features.exe"))); }
    // Returns the first method with the name, so overloads are not told apart. The result is null
    // when the type or the method is not found.
    MethodDef* Method(const std::string& type, std::string_view name) {
        TypeDef* t = module->FindType(type);
        if (!t) return nullptr;
        for (MethodDef* m : t->Methods())
            if (m->Name() == name) return m;
        return nullptr;
    }
    std::vector<std::string> ParameterTypes(const MethodDef& m) {
        std::vector<std::string> names;
        // The signature lists declared parameters only; the instance of a non-static method
        // appears in Parameters(), not here.
        for (const auto& p : m.Signature().parameters) names.push_back(module->FullName(*p));
        return names;
    }
    std::unique_ptr<Module> module;
};

TEST_F(IlReader, AssemblyAndReferences) {
    AssemblyName a = module->Assembly();
    EXPECT_EQ(a.name, "Features");
    EXPECT_EQ(a.version, (Version{0, 0, 0, 0}));
    EXPECT_EQ(module->Name(), "Features.exe");
    auto refs = module->AssemblyRefs();
    ASSERT_FALSE(refs.empty());
    EXPECT_TRUE(std::any_of(refs.begin(), refs.end(), [](const AssemblyName& r) { return r.name == "mscorlib"; }));
    // CoreLibraryRef gives a whole token, while AssemblyRefAt takes a row number, so TokenRid
    // drops the table part first.
    EXPECT_EQ(module->AssemblyRefAt(TokenRid(module->CoreLibraryRef())).name, "mscorlib");
}

TEST_F(IlReader, TypesComeInModuleOrderWithNestedTypesAfterTheirOuterType) {
    std::vector<std::string> names;
    for (TypeDef* t : module->Types()) names.push_back(t->FullName());
    // A name that is not found gives names.size(), one past the last valid position.
    auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    // Rules out the not-found position before the neighbour checks below rely on it.
    ASSERT_LT(at("Fixtures.Il.Outer/Inner/Deepest"), static_cast<std::ptrdiff_t>(names.size()));
    EXPECT_EQ(at("Fixtures.Il.Outer") + 1, at("Fixtures.Il.Outer/Inner"));
    EXPECT_EQ(at("Fixtures.Il.Outer/Inner") + 1, at("Fixtures.Il.Outer/Inner/Deepest"));
    EXPECT_LT(at("Fixtures.Il.Pair`1"), at("Fixtures.Il.Outer"));
    // The CLI standard reserves the first type row for this pseudo-type, which holds global
    // members.
    EXPECT_EQ(names.front(), "<Module>");
    TypeDef* deepest = module->FindType("Fixtures.Il.Outer/Inner/Deepest");
    EXPECT_EQ(deepest->Name(), "Deepest");
    EXPECT_EQ(deepest->DeclaringType()->FullName(), "Fixtures.Il.Outer/Inner");
    EXPECT_TRUE(module->FindType("Fixtures.Il.Pair`1")->IsValueType());
    EXPECT_FALSE(module->FindType("Fixtures.Il.Counter")->IsValueType());
}

TEST_F(IlReader, SignaturesGiveReflectionStyleFullAndSimpleNames) {
    struct Case {
        const char* type;
        const char* method;
        std::vector<std::string> parameters;
        const char* returns;
    };
    // In these names "!0" is the first generic parameter of the type and "!!0" the first one of
    // the method.
    const Case cases[] = {
        {"Fixtures.Il.Program", "Largest", {"System.Collections.Generic.IEnumerable`1<!!0>"}, "!!0"},
        {"Fixtures.Il.Program", "Squares", {"System.Int32"}, "System.Collections.Generic.IEnumerable`1<System.Int32>"},
        {"Fixtures.Il.Program", "AddLater", {"System.Int32", "System.Int32"}, "System.Threading.Tasks.Task`1<System.Int32>"},
        {"Fixtures.Il.Pair`1", ".ctor", {"!0", "!0"}, "System.Void"},
        {"Fixtures.Il.Counter", "add_Changed", {"System.EventHandler`1<System.Int32>"}, "System.Void"},
        {"Fixtures.Il.Native", "Abs", {"System.Int32"}, "System.Int32"},
    };
    for (const auto& c : cases) {
        MethodDef* m = Method(c.type, c.method);
        ASSERT_NE(m, nullptr) << c.method;
        EXPECT_EQ(ParameterTypes(*m), c.parameters) << c.method;
        EXPECT_EQ(module->FullName(*m->Signature().returnType), c.returns) << c.method;
    }
    MethodDef* largest = Method("Fixtures.Il.Program", "Largest");
    // The simple name drops both the namespace and the generic arguments.
    EXPECT_EQ(module->SimpleName(*largest->Signature().parameters[0]), "IEnumerable`1");
    // Array element names and a nested type's own name.
    auto* bytes = module->FindType("Fixtures.Il.Program");
    for (FieldDef* f : bytes->Fields())
        if (f->Name() == "Bytes") {
            EXPECT_EQ(module->FullName(*f->FieldType()), "System.Byte[]");
            EXPECT_EQ(module->SimpleName(*f->FieldType()), "Byte[]");
        }
}

TEST_F(IlReader, NamesOfEveryKindOfTypeSignature) {
    using E = ElementType;
    auto prim = [](E e) { return TypeSig::Primitive(e); };
    auto wrap = [](E e, TypeSigPtr t) { return TypeSig::Wrap(e, std::move(t)); };
    std::uint32_t volatileMod = module->CoreType("System.Runtime.CompilerServices", "IsVolatile");
    std::uint32_t enumerable = module->CoreType("System.Collections.Generic", "IEnumerable`1");
    // A modifier node holds the modifier's token and points through next to the type it modifies.
    // The name prints them the other way round, with the type first.
    auto modreq = std::make_shared<TypeSig>();
    modreq->type = E::CModReqd;
    modreq->token = volatileMod;
    modreq->next = prim(E::I4);
    // Builds a two-dimensional Int32 array. Bounds and sizes may cover fewer dimensions than the
    // rank: low bound 1 with size 3 prints "1...3" (1 + 3 - 1 = 3), and the second dimension,
    // having neither, stays blank. Low bounds without sizes print as "0...".
    auto array = [&](std::vector<std::int32_t> low, std::vector<std::uint32_t> sizes) {
        auto a = std::make_shared<TypeSig>();
        a->type = E::Array;
        a->next = prim(E::I4);
        a->number = 2;
        a->lowBounds = std::move(low);
        a->sizes = std::move(sizes);
        return a;
    };
    auto generic = std::make_shared<TypeSig>();
    generic->type = E::GenericInst;
    generic->next = TypeSig::Named(E::Class, enumerable);
    generic->arguments = {prim(E::String)};
    auto fn = std::make_shared<TypeSig>();
    fn->type = E::FnPtr;
    auto fnSig = std::make_shared<MethodSig>();
    fnSig->returnType = prim(E::Void);
    fnSig->parameters = {prim(E::I4)};
    fn->method = fnSig;
    // Var refers to a type's generic parameter by its zero-based number, so it has no name of its
    // own and both forms print "!1".
    auto var = std::make_shared<TypeSig>();
    var->type = E::Var;
    var->number = 1;
    struct Case {
        TypeSigPtr sig;
        std::string full, simple;
    };
    const Case cases[] = {
        {wrap(E::Pinned, wrap(E::ByRef, prim(E::U1))), "System.Byte& pinned", "Byte& pinned"},
        {modreq, "System.Int32 modreq(System.Runtime.CompilerServices.IsVolatile)",
         "Int32 modreq(System.Runtime.CompilerServices.IsVolatile)"},
        {array({0, 0}, {}), "System.Int32[0...,0...]", "Int32[0...,0...]"},
        {array({}, {}), "System.Int32[,]", "Int32[,]"},
        {array({1}, {3}), "System.Int32[1...3,]", "Int32[1...3,]"},
        {wrap(E::Ptr, prim(E::Char)), "System.Char*", "Char*"},
        {wrap(E::SzArray, wrap(E::SzArray, prim(E::I4))), "System.Int32[][]", "Int32[][]"},
        {generic, "System.Collections.Generic.IEnumerable`1<System.String>", "IEnumerable`1"},
        {TypeSig::Named(E::Class, module->FindType("Fixtures.Il.Outer/Inner")->Token()), "Fixtures.Il.Outer/Inner", "Inner"},
        {fn, "method System.Void *(System.Int32)", "method Void *(Int32)"},
        {var, "!1", "!1"},
        {prim(E::Object), "System.Object", "Object"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(module->FullName(*c.sig), c.full);
        EXPECT_EQ(module->SimpleName(*c.sig), c.simple);
        // Encoding and decoding give the same signature back.
        Bytes blob;
        EncodeTypeSig(blob, *c.sig);
        std::size_t pos = 0;
        // The decoded signature is compared by its full name, which covers the nested parts as
        // well.
        EXPECT_EQ(module->FullName(*DecodeTypeSig(blob, pos)), c.full);
        // The position must end exactly at the blob's end, which shows that decoding consumed all
        // that encoding wrote.
        EXPECT_EQ(pos, blob.size());
    }
}

TEST(IlSignatures, EverySignatureOfTheCoreLibraryEncodesBackToItsBlob) {
    auto module = Module::Read(Share(core::ReadFile("/usr/lib/mono/4.5/mscorlib.dll")));
    const Metadata& m = module->Meta();
    // Takes every row of a table, decodes the blob in the given column and encodes it again.
    // Metadata rows count from 1, hence the loop bounds. The length check must come before
    // std::equal, which would otherwise read past the end of a shorter blob.
    auto check = [&](Table t, int column, auto decodeEncode) {
        for (std::uint32_t r = 1; r <= m.Rows(t); ++r) {
            ByteSpan blob = m.blobs.At(m.Get(t, r, column));
            Bytes again = decodeEncode(blob);
            // Data after a signature stays in the blob; the signature itself must match.
            ASSERT_LE(again.size(), blob.size()) << TableName(t) << " " << r;
            ASSERT_TRUE(std::equal(again.begin(), again.end(), blob.begin())) << TableName(t) << " " << r;
        }
    };
    auto method = [](ByteSpan b) { return EncodeMethodSig(DecodeMethodSig(b)); };
    check(Table::MethodDef, 4, method);
    check(Table::Field, 2, [](ByteSpan b) { return EncodeFieldSig(*DecodeFieldSig(b)); });
    // A MemberRef row can name a field or a method, and only the signature itself tells which.
    check(Table::MemberRef, 2, [](ByteSpan b) { return IsFieldSig(b) ? EncodeFieldSig(*DecodeFieldSig(b)) : EncodeMethodSig(DecodeMethodSig(b)); });
    check(Table::TypeSpec, 0, [](ByteSpan b) {
        std::size_t pos = 0;
        Bytes out;
        EncodeTypeSig(out, *DecodeTypeSig(b, pos));
        return out;
    });
    check(Table::StandAloneSig, 0, [](ByteSpan b) {
        // The low four bits of the first byte give the kind of signature and the high bits are
        // flags, so the mask is needed before comparing. Whatever is not a local variable
        // signature is handled as a method signature.
        return (b[0] & 0x0F) == kLocalSig ? EncodeLocalSig(DecodeLocalSig(b)) : EncodeMethodSig(DecodeMethodSig(b));
    });
    check(Table::MethodSpec, 1, [](ByteSpan b) { return EncodeGenericInst(DecodeGenericInst(b)); });
    // A property signature is laid out like a method's, with a count, a type and the parameters,
    // so the same pair of functions serves it.
    check(Table::Property, 2, method);
}

TEST_F(IlReader, ParameterListsPutTheInstanceFirst) {
    MethodDef* setter = Method("Fixtures.Il.Counter", "set_Count");
    ASSERT_NE(setter, nullptr);
    const auto& params = setter->Parameters();
    // The setter declares one parameter, but the instance takes slot 0, which moves "value" to
    // index 1.
    ASSERT_EQ(params.size(), 2u);
    EXPECT_TRUE(params[0]->isThis);
    EXPECT_EQ(module->FullName(*params[0]->type), "Fixtures.Il.Counter");
    EXPECT_EQ(params[1]->name, "value");
    EXPECT_EQ(params[1]->index, 1u);
    MethodDef* add = Method("Fixtures.Il.Program", "AddLater");
    ASSERT_EQ(add->Parameters().size(), 2u);
    EXPECT_EQ(add->Parameters()[0]->name, "a");
    // A static method has no instance slot, so its first declared parameter is at index 0.
    EXPECT_FALSE(add->Parameters()[0]->isThis);
}

TEST_F(IlReader, PropertiesEventsAndCustomAttributes) {
    TypeDef* counter = module->FindType("Fixtures.Il.Counter");
    auto properties = counter->Properties();
    ASSERT_EQ(properties.size(), 1u);
    EXPECT_EQ(properties[0].name, "Count");
    EXPECT_EQ(module->FullName(*properties[0].signature.returnType), "System.Int32");
    ASSERT_TRUE(properties[0].getter && properties[0].setter);
    EXPECT_EQ(properties[0].getter->Name(), "get_Count");
    EXPECT_EQ(properties[0].setter->Name(), "set_Count");
    auto events = counter->Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "Changed");
    // The event type is a token for a generic instance, and TypeFullName must spell out its
    // argument too.
    EXPECT_EQ(module->TypeFullName(events[0].eventType), "System.EventHandler`1<System.Int32>");
    ASSERT_TRUE(events[0].adder && events[0].remover);
    EXPECT_EQ(events[0].adder->Name(), "add_Changed");
    // C# emits no raise method for an event, so this accessor stays null.
    EXPECT_EQ(events[0].raiser, nullptr);
    EXPECT_TRUE(module->FindType("Fixtures.Il.Program")->Properties().empty());

    bool compatibility = false;
    // An assembly's manifest is the single row of the Assembly table, so row 1 is the owner to ask
    // for.
    for (const auto& a : module->CustomAttributes(MakeToken(Table::Assembly, 1))) {
        MethodRefInfo ctor = module->MethodRef(a.constructor);
        EXPECT_EQ(ctor.name, ".ctor");
        if (module->TypeFullName(ctor.declaringType) == "System.Runtime.CompilerServices.RuntimeCompatibilityAttribute") {
            compatibility = true;
            ASSERT_GE(a.value.size(), 2u);
            // A custom attribute value opens with the 16-bit prolog 1, stored little-endian as the
            // bytes 1 and 0.
            EXPECT_EQ(a.value[0], 1);
            EXPECT_EQ(a.value[1], 0);
        }
    }
    EXPECT_TRUE(compatibility);
}

TEST_F(IlReader, PlatformInvokeImportMap) {
    MethodDef* abs = Method("Fixtures.Il.Native", "Abs");
    ASSERT_TRUE(abs->IsPInvokeImpl());
    // The code of an imported method lives in the native library, so there is no IL body to read.
    EXPECT_FALSE(abs->HasBody());
    auto info = abs->PInvoke();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->importName, "abs");
    EXPECT_EQ(info->moduleName, "libc");
    // An ordinary method must give an empty result rather than an import with blank names.
    EXPECT_FALSE(Method("Fixtures.Il.Program", "Main")->PInvoke());
}

TEST_F(IlReader, EmbeddedResourceData) {
    const Resource* r = module->FindResource("greeting.txt");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, ResourceKind::Embedded);
    std::string text(r->data->begin(), r->data->end());
    EXPECT_EQ(text, core::ReadTextFile(std::string(VESK_SOURCE_DIR) + "/tests/fixtures/il/greeting.txt"));
}

TEST_F(IlReader, FieldRvaRowsAndInitialValues) {
    auto rows = module->FieldRvaRows();
    ASSERT_GE(rows.size(), 2u);
    Bytes primes, bytes;
    // Builds the expected bytes of a 32-bit integer array, lowest byte first: 37 becomes 37, 0, 0,
    // 0. Twelve numbers make 48 bytes.
    for (std::uint32_t p : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37})
        for (int i = 0; i < 4; ++i) primes.push_back(static_cast<std::uint8_t>(p >> (8 * i)));
    for (int i = 1; i <= 18; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    int found = 0;
    for (const auto& row : rows) {
        FieldDef* f = module->FieldAt(row.field);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->HasRva());
        EXPECT_EQ(f->Rva(), row.rva);
        const auto& value = f->InitialValue();
        // The value is optional and is dereferenced below, so the test must stop here if it is
        // absent.
        ASSERT_TRUE(value) << f->Name();
        EXPECT_EQ(Bytes(module->ReadAtRva(row.rva, static_cast<std::uint32_t>(value->size())).begin(),
                        module->ReadAtRva(row.rva, static_cast<std::uint32_t>(value->size())).end()), *value);
        // mcs rounds the data of an initialiser up to a multiple of four.
        auto starts = [&](const Bytes& want) {
            // Allows up to three bytes of padding: the 18-byte array matches a value of 18 to 21
            // bytes, which includes the rounded size of 20. Only the wanted bytes are compared,
            // not the padding.
            return value->size() >= want.size() && value->size() < want.size() + 4 &&
                   std::equal(want.begin(), want.end(), value->begin());
        };
        if (starts(primes) || starts(bytes)) ++found;
        // A FieldRVA row holds an address but no length. When the field's type resolves to a type
        // definition, the class size declared there must equal the length of the value.
        auto layout = f->DeclaringType() ? module->ResolveType(f->FieldType()->token) : nullptr;
        if (layout) {
            ASSERT_TRUE(layout->Layout());
            EXPECT_EQ(layout->Layout()->classSize, value->size());
        }
    }
    // Each of the two arrays must turn up once; other rows may exist and only have to pass the
    // general checks.
    EXPECT_EQ(found, 2);
}

TEST_F(IlReader, BodiesResolveOperandsBranchesAndHandlers) {
    MethodDef* main = Method("Fixtures.Il.Program", "Main");
    MethodBody& body = main->Body();
    bool sawWriteLine = false, sawString = false;
    for (Instruction* in : body.instructions) {
        // The token is checked to be a method's before MethodRef looks it up.
        if (in->code == Code::Call && module->IsMethodToken(in->Token())) {
            MethodRefInfo info = module->MethodRef(in->Token());
            if (info.name == "WriteLine" && module->TypeFullName(info.declaringType) == "System.Console") {
                sawWriteLine = true;
                ASSERT_EQ(info.signature.parameters.size(), 1u);
                EXPECT_EQ(module->FullName(*info.signature.parameters[0]), "System.String");
                // Console.WriteLine is static, so its signature must not carry the instance flag.
                EXPECT_FALSE(info.signature.HasThis());
            }
        }
        if (in->code == Code::Ldstr && in->Text() == "closure ") sawString = true;
    }
    EXPECT_TRUE(sawWriteLine);
    EXPECT_TRUE(sawString);

    MethodBody& branchy = Method("Fixtures.Il.Program", "Branchy")->Body();
    // Looks for the very same instruction object, not an equal one. Branch targets and handler
    // limits are pointers into the body's own list, and one pointing elsewhere would have no place
    // when the body is written.
    auto inList = [&](MethodBody& b, const Instruction* i) {
        return std::find(b.instructions.begin(), b.instructions.end(), i) != b.instructions.end();
    };
    auto sw = std::find_if(branchy.instructions.begin(), branchy.instructions.end(), [](Instruction* i) { return i->code == Code::Switch; });
    ASSERT_NE(sw, branchy.instructions.end());
    // The operand of a switch is a list of targets, unlike that of other branches, so it is taken
    // from the variant as a vector.
    for (Instruction* t : std::get<std::vector<Instruction*>>((*sw)->operand)) EXPECT_TRUE(inList(branchy, t));

    MethodBody& guarded = Method("Fixtures.Il.Program", "Guarded")->Body();
    ASSERT_EQ(guarded.handlers.size(), 3u);
    std::vector<HandlerKind> kinds;
    for (const auto& h : guarded.handlers) {
        kinds.push_back(h.kind);
        EXPECT_TRUE(inList(guarded, h.tryStart));
        EXPECT_TRUE(inList(guarded, h.handlerStart));
        // A null end is accepted, as a handler that runs to the end of the body has no instruction
        // after it.
        EXPECT_TRUE(!h.handlerEnd || inList(guarded, h.handlerEnd));
    }
    // The order counts as well as the kinds, because the runtime searches the clauses in table
    // order and inner ones must precede those around them.
    EXPECT_EQ(kinds, (std::vector<HandlerKind>{HandlerKind::Finally, HandlerKind::Catch, HandlerKind::Filter}));
    // Index 1 is the catch clause in the order just checked, the only one of the three with a
    // catch type.
    EXPECT_EQ(module->TypeFullName(guarded.handlers[1].catchType), "System.DivideByZeroException");
    EXPECT_FALSE(guarded.locals.empty());
    EXPECT_TRUE(guarded.initLocals);
}

// Takes the image by value, so the caller's copy stays intact for the next case. Four bytes are
// overwritten without a range check, so the offset must lie at least four bytes before the end.
Bytes Corrupted(Bytes image, std::size_t at, std::uint32_t value) {
    core::StoreU32LE(image.data() + at, value);
    return image;
}

TEST(IlReaderErrors, MalformedImagesGiveTheirErrors) {
    Bytes good = test::ReadFixture("Features.exe");
    auto module = Module::Read(Share(good));
    const PeImage& pe = module->Pe();
    std::uint32_t cliOffset = 0;
    // Data directory 14 of a PE file points to the CLI header. Directories hold addresses in the
    // loaded image, so they are converted to file offsets before any bytes are patched.
    ASSERT_TRUE(pe.RvaToOffset(pe.Directory(14).rva, cliOffset));
    std::uint32_t metaOffset = 0;
    ASSERT_TRUE(pe.RvaToOffset(pe.Cli().metadata.rva, metaOffset));
    struct Case {
        const char* what;
        Bytes image;
        std::string kind, message;
    };
    // The flags follow 16 bytes into the CLI header (size 4, version 4, metadata directory 8), and
    // zero clears the IL-only bit. The last case finds the PE header through the offset at 0x3C,
    // then passes the signature and file header (24), the fixed part of a 32-bit optional header
    // (96) and 14 directories of 8 bytes. With a PE header at 0x80 that is 128 + 24 + 96 + 112 =
    // 360. An empty message means that only the kind of error is compared.
    std::vector<Case> cases = {
        {"empty", {}, "InvalidDataError", "The image is not a PE file."},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, "InvalidDataError", "The image is not a PE file."},
        {"headers only", Bytes(good.begin(), good.begin() + 0x180), "InvalidDataError", ""},
        {"mixed mode", Corrupted(good, cliOffset + 16, 0), "NotSupportedError",
         "The image holds native code (it is not IL-only); mixed-mode images are not supported."},
        {"metadata signature", Corrupted(good, metaOffset, 0x12345678), "InvalidDataError", "The metadata root has a bad signature."},
        {"no CLI header", Corrupted(good, static_cast<std::size_t>(core::LoadU32LE(good.data() + 0x3C)) + 24 + 96 + 14 * 8, 0),
         "InvalidDataError", "The image is not a CLI assembly."},
    };
    for (auto& c : cases) {
        try {
            Module::Read(Share(c.image));
            // Reached only when Read did not throw, which is itself the failure.
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.Kind(), c.kind) << c.what;
            if (!c.message.empty()) {
                EXPECT_EQ(e.Message(), c.message) << c.what;
            }
        }
    }
    // A truncated image either still holds all that is read or fails with
    // an error of ours; the headers and metadata never pass unnoticed.
    for (std::size_t cut = 0; cut < good.size(); cut += 97) {
        Bytes part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        bool complete = false;
        try {
            auto m = Module::Read(Share(part));
            // Asks for each body explicitly, so that a cut through the code counts too and not
            // just one through the tables.
            for (auto& md : m->MethodStore())
                if (md->HasBody()) md->Body();
            // Set only after everything was read. An exception of another type is not caught below
            // and fails the test.
            complete = true;
        } catch (const Error&) {
        }
        // The sum is the file offset where the metadata ends. A shorter copy must fail, while for
        // a longer one both outcomes are accepted.
        if (cut < metaOffset + pe.Cli().metadata.size) {
            EXPECT_FALSE(complete) << cut;
        }
    }
}

}  // namespace
}  // namespace vesk::il
