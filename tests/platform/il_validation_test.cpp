// The full check of an image: sound compiler output passes, and each kind
// of damage that ends a runtime trusting the image is refused with the
// fault named. The damaged images are the compiled fixture with one thing
// changed, through the writer (a cell) or in the bytes (headers, heaps).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "core/byte_reader.h"
#include "core/errors.h"
#include "core/files.h"
#include "il_test_util.h"
#include "platform/il/image_validation.h"
#include "platform/il/metadata.h"
#include "platform/il/method_body.h"
#include "platform/il/module.h"
#include "platform/il/pe_image.h"

namespace vesk::il {
namespace {

using ::testing::HasSubstr;

const Bytes& Features() {
    static const Bytes image = test::ReadFixture("Features.exe");
    return image;
}

std::uint32_t Get32(const Bytes& b, std::size_t at) { return core::LoadU32LE(b.data() + at); }
void Put32(Bytes& b, std::size_t at, std::uint32_t v) { core::StoreU32LE(b.data() + at, v); }

// The fixture written back with a blob of our own in one cell.
Bytes WithBlob(Table t, std::uint32_t rid, int column, const Bytes& blob) {
    auto module = Module::Read(Features());
    module->Meta().Set(t, rid, column, module->Meta().blobs.Add(blob));
    return module->Write();
}

struct Where {
    std::size_t offset = 0, size = 0;
};

// File offsets of the parts that the byte-level cases change.
struct Layout {
    explicit Layout(const Bytes& image) : pe(image) {
        std::uint32_t root = 0;
        pe.RvaToOffset(pe.Cli().metadata.rva, root);
        metadata = root;
        core::ByteReader r(image);
        r.Seek(root + 12);
        r.Skip(r.U32LE() + 2);
        std::uint16_t streams = r.U16LE();
        for (std::uint16_t i = 0; i < streams; ++i) {
            std::size_t header = r.Position();
            std::uint32_t offset = r.U32LE(), size = r.U32LE();
            std::string name = r.CString();
            r.Align(4);
            streamHeaders[name] = header;
            streamsAt[name] = {root + offset, size};
        }
        std::uint32_t lfanew = Get32(image, 0x3C);
        std::uint16_t optional = core::LoadU16LE(image.data() + lfanew + 20);
        firstSection = lfanew + 24 + optional;
        pe.RvaToOffset(pe.Directory(14).rva, cli);
    }
    PeImage pe;
    std::size_t metadata = 0, firstSection = 0;
    std::uint32_t cli = 0;
    std::map<std::string, std::size_t> streamHeaders;
    std::map<std::string, Where> streamsAt;
};

Bytes Patched(std::function<void(Bytes&, const Layout&)> change) {
    Bytes image = Features();
    Layout layout(image);
    change(image, layout);
    return image;
}

// Sets one cell of one row of an image in place.
void SetCell(Bytes& image, Table t, std::uint32_t rid, int column, std::uint32_t value) {
    auto module = Module::Read(image);
    const Metadata& meta = module->Meta();
    Layout layout(image);
    std::size_t at = layout.streamsAt.at("#~").offset + 24;
    for (int i = 0; i < kTableCount; ++i)
        if (meta.validMask >> i & 1) at += 4;
    const SchemaSizes sizes = meta.Sizes();
    for (int i = 0; i < static_cast<int>(t); ++i)
        at += std::size_t(LayoutOf(static_cast<Table>(i), sizes).rowSize) * meta.Rows(static_cast<Table>(i));
    const TableLayout row = LayoutOf(t, sizes);
    at += std::size_t(rid - 1) * row.rowSize + row.offsets[column];
    if (row.widths[column] == 2) {
        core::StoreU16LE(image.data() + at, static_cast<std::uint16_t>(value));
    } else {
        Put32(image, at, value);
    }
}

// The fixture with one cell of one row changed.
Bytes WithCell(Table t, std::uint32_t rid, int column, std::function<std::uint32_t(const Metadata&)> value) {
    Bytes image = Features();
    SetCell(image, t, rid, column, value(Module::Read(image)->Meta()));
    return image;
}

// The fixture with several cells changed, each as (table, row, column, value).
struct CellValue {
    Table table;
    std::uint32_t rid;
    int column;
    std::uint32_t value;
};
Bytes WithCells(std::initializer_list<CellValue> cells) {
    Bytes image = Features();
    for (const CellValue& c : cells) SetCell(image, c.table, c.rid, c.column, c.value);
    return image;
}

// Bytes of a row's blob changed in place, from `at` on (the writer would
// read the damaged structure back before writing it).
void PutBlobBytes(Bytes& image, Table t, std::uint32_t rid, int column, std::size_t at, const Bytes& bytes) {
    const std::uint32_t index = Module::Read(Features())->Meta().Get(t, rid, column);
    const std::size_t start = Layout(image).streamsAt.at("#Blob").offset + index;
    std::copy(bytes.begin(), bytes.end(), image.begin() + start + 1 + at);  // one-byte length prefixes here
}
Bytes WithBlobBytes(Table t, std::uint32_t rid, int column, std::size_t at, const Bytes& bytes) {
    Bytes image = Features();
    PutBlobBytes(image, t, rid, column, at, bytes);
    return image;
}

// The RVA of the fixture's first fat method body that names a local signature.
std::uint32_t FatBodyRva(const Bytes& image) {
    auto module = Module::Read(image);
    for (auto* type : module->Types())
        for (auto* method : type->Methods()) {
            if (!method->HasBody()) continue;
            ByteSpan body = module->Pe().From(method->Rva());
            if ((body[0] & 3) == 3 && core::LoadU32LE(body.data() + 8) != 0) return method->Rva();
        }
    throw KeyNotFoundError("no fat body");
}

// The fixture with one word of that body's header changed (4: code size,
// 8: local signature).
Bytes WithFatHeaderWord(std::size_t at, std::uint32_t value) {
    Bytes image = Features();
    std::uint32_t offset = 0;
    PeImage(image).RvaToOffset(FatBodyRva(image), offset);
    Put32(image, offset + at, value);
    return image;
}

// Every method of the fixture made to name one body that runs to the end
// of its section.
Bytes OneLongBodyForAll() {
    Bytes image = Features();
    const std::uint32_t rva = FatBodyRva(image);
    PeImage pe(image);
    std::uint32_t offset = 0;
    pe.RvaToOffset(rva, offset);
    image[offset] &= ~0x08;  // no extra sections after the code
    // Sound code (nops) up to the metadata, over the other bodies, so that
    // only the bodies' overlap is at fault.
    const std::uint32_t metadata = pe.Cli().metadata.rva;
    EXPECT_GT(metadata, rva + 12);
    const std::uint32_t codeSize = metadata - rva - 12;
    Put32(image, offset + 4, codeSize);
    std::fill_n(image.begin() + offset + 12, codeSize, std::uint8_t(0));
    const std::uint32_t methods = Module::Read(image)->Meta().Rows(Table::MethodDef);
    for (std::uint32_t r = 1; r <= methods; ++r) SetCell(image, Table::MethodDef, r, col::kMethodRva, rva);
    return image;
}

// Thousands of TypeSpec rows, each at its own offset inside one long
// blob whose bytes read as a long entry from each of those offsets.
Bytes OverlappingBlobs() {
    auto module = Module::Read(Features());
    Metadata& meta = module->Meta();
    Bytes run;
    for (int i = 0; i < 10000; ++i) run.insert(run.end(), {0x81, 0x00, 0x08});  // 256 bytes from here, an Int32 first
    const std::uint32_t content = meta.blobs.Add(run) + 4;
    for (std::uint32_t k = 0; k < 9000; ++k) meta.AddRow(Table::TypeSpec, {content + 3 * k});
    return module->Write();
}

// A damaged image, and the text that its refusal must hold.
struct Case {
    const char* name;
    std::function<Bytes()> image;
    std::string message;
};

template <std::size_t N>
void ExpectRefusals(const Case (&cases)[N]) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ValidateImage(c.image());
            ADD_FAILURE() << c.name << ": passed";
        } catch (const InvalidDataError& e) {
            EXPECT_THAT(e.Message(), HasSubstr(c.message)) << c.name;
        }
    }
}

TEST(ImageValidation, CompilerOutputAndItsRewritePass) {
    for (const char* name : {"Features.exe", "Features64.exe", "Lister.exe", "Target.exe", "Bridge.dll", "FieldData.dll",
                             "ResourceDump.exe"}) {
        Bytes image = test::ReadFixture(name);
        EXPECT_NO_THROW(ValidateImage(image)) << name;
        EXPECT_NO_THROW(ValidateImage(Module::Read(image)->Write())) << name << " written back";
    }
    EXPECT_NO_THROW(ValidateImage(core::ReadFile("/usr/lib/mono/4.5/mscorlib.dll")));
    // A list may end one past the last row: the last type's run is empty.
    auto module = Module::Read(Features());
    std::uint32_t types = module->Meta().Rows(Table::TypeDef);
    Bytes emptyRun = WithCell(Table::TypeDef, types, col::kTypeDefFields,
                              [](const Metadata& m) { return m.Rows(Table::Field) + 1; });
    EXPECT_NO_THROW(ValidateImage(emptyRun));
}

TEST(ImageValidation, EachKindOfDamageIsRefusedWithItsPlace) {
    const std::uint32_t lastType = Module::Read(Features())->Meta().Rows(Table::TypeDef);
    const Case cases[] = {
        {"#Strings index past the heap",
         [] { return WithCell(Table::TypeDef, 2, col::kTypeDefName, [](const Metadata& m) { return m.strings.Size() + 0x100; }); },
         "A #Strings index lies past the heap (row 2 of the TypeDef table)."},
        {"#Strings text without its end",
         [] {
             Bytes image = WithCell(Table::TypeDef, 2, col::kTypeDefName,
                                    [](const Metadata& m) { return m.strings.Size() - 1; });
             Layout layout(image);
             const Where strings = layout.streamsAt.at("#Strings");
             for (std::size_t i = strings.size; i > 0 && image[strings.offset + i - 1] == 0; --i)
                 image[strings.offset + i - 1] = 'x';
             return image;
         },
         "An index into the #Strings heap is out of range. (the #Strings heap)"},
        {"#Blob index past the heap",
         [] { return WithCell(Table::MethodDef, 1, col::kMethodSig, [](const Metadata& m) { return m.blobs.Size() + 0x100; }); },
         "A #Blob index lies past the heap (row 1 of the MethodDef table)."},
        {"GUID index past the heap",
         [] { return WithCell(Table::Module, 1, 2, [](const Metadata& m) { return m.guids.Count() + 1; }); },
         "A GUID index lies past the #GUID heap (row 1 of the Module table)."},
        {"GUID index without a #GUID heap",
         [] { return Patched([](Bytes& b, const Layout& l) { b[l.streamHeaders.at("#GUID") + 8 + 4] = 'X'; }); },
         "A GUID index is set but the image has no #GUID heap (row 1 of the Module table)."},
        {"plain table index past the rows",
         [] { return WithCell(Table::NestedClass, 1, 1, [](const Metadata& m) { return m.Rows(Table::TypeDef) + 1; }); },
         "An index into the TypeDef table is out of range (row 1 of the NestedClass table)."},
        {"plain table index of zero",
         [] { return WithCell(Table::MethodSemantics, 1, 1, [](const Metadata&) { return 0u; }); },
         "An index into the MethodDef table is out of range (row 1 of the MethodSemantics table)."},
        {"list past one beyond the rows",
         [lastType] {
             return WithCell(Table::TypeDef, lastType, col::kTypeDefMethods,
                             [](const Metadata& m) { return m.Rows(Table::MethodDef) + 2; });
         },
         "An index into the MethodDef table is out of range (row " + std::to_string(lastType) + " of the TypeDef table)."},
        {"coded index with an unused tag",
         [] { return WithCell(Table::TypeDef, 2, col::kTypeDefExtends, [](const Metadata&) { return (1u << 2) | 3; }); },
         "A coded index has a bad tag (row 2 of the TypeDef table)."},
        {"coded index past the rows",
         [] {
             return WithCell(Table::TypeDef, 2, col::kTypeDefExtends,
                             [](const Metadata& m) { return (m.Rows(Table::TypeRef) + 1) << 2 | 1; });
         },
         "A coded index into the TypeRef table is out of range (row 2 of the TypeDef table)."},
        {"signature naming a type that does not exist",
         [] { return WithBlob(Table::MethodDef, 1, col::kMethodSig, {0x00, 0x00, 0x12, 0xBF, 0xFD}); },
         "A signature names a type that does not exist. (row 1 of the MethodDef table)"},
        {"signature cut short",
         [] { return WithBlob(Table::Field, 1, 2, {0x06, 0x15}); },
         "A signature blob is malformed. (row 1 of the Field table)"},
        {"TypeSpec blob cut short",
         [] { return WithBlob(Table::TypeSpec, 1, 0, {0x1D}); },
         "A signature blob is malformed. (row 1 of the TypeSpec table)"},
        {"attribute blob without its prolog",
         [] { return WithBlob(Table::CustomAttribute, 1, 2, {0x02, 0x00, 0x00, 0x00}); },
         "A custom attribute's value blob is malformed. (row 1 of the CustomAttribute table)"},
        {"attribute blob cut inside its named arguments",
         [] { return WithBlob(Table::CustomAttribute, 1, 2, {0x01, 0x00, 0x01}); },
         "A custom attribute's value blob is malformed. (row 1 of the CustomAttribute table)"},
        {"method body running past its section", [] { return WithFatHeaderWord(4, 0x00F00000); },
         "A method body is malformed. (the body of row "},
        {"method body naming a missing local signature", [] { return WithFatHeaderWord(8, 0x11000FFF); },
         "A method body names a local signature that does not exist. (the body of row "},
        {"every method naming one long body", OneLongBodyForAll,
         "The method bodies overlap far more than compiled code does. (the body of row "},
        {"rows reading one long blob at thousands of offsets", OverlappingBlobs,
         "The image's blobs overlap far more than compiled metadata does. (row "},
        {"method RVA outside every section",
         [] { return WithCell(Table::MethodDef, 1, col::kMethodRva, [](const Metadata&) { return 0x7FFFFF00u; }); },
         "An RVA of the image lies outside its sections. (the body of row 1 of the MethodDef table)"},
        {"field data outside every section",
         [] { return WithCell(Table::FieldRVA, 1, 0, [](const Metadata&) { return 0x7FFFFF00u; }); },
         "A field's initial data lies outside the image's sections (row 1 of the FieldRVA table)."},
        {"section outside the file",
         [] { return Patched([](Bytes& b, const Layout& l) { Put32(b, l.firstSection + 16, 0x01000000); }); },
         "The section .text of the image lies outside the file."},
        {"CLI resources outside the sections",
         [] { return Patched([](Bytes& b, const Layout& l) { Put32(b, l.cli + 24, 0x7FFF0000); }); },
         "An RVA of the image lies outside its sections. (the CLI header's resources)"},
        {"resolution scope of TypeRef row 0",
         [] { return WithCell(Table::TypeRef, 1, 0, [](const Metadata&) { return 3u; }); },
         "A coded index names row 0 of a table (row 1 of the TypeRef table)."},
        {"two Module rows",
         [] {
             auto module = Module::Read(Features());
             Metadata& meta = module->Meta();
             meta.AddRow(Table::Module, {0, meta.Get(Table::Module, 1, 1), meta.Get(Table::Module, 1, 2), 0, 0});
             return module->Write();
         },
         "The image has no single Module row."},
        {"huge row count",
         [] {
             return Patched([](Bytes& b, const Layout& l) { Put32(b, l.streamsAt.at("#~").offset + 24, 0x00FFFFFF); });
         },
         "The Module table runs past the tables stream."},
        {"stream outside the metadata",
         [] { return Patched([](Bytes& b, const Layout& l) { Put32(b, l.streamHeaders.at("#Blob") + 4, 0x7FFFFFFF); }); },
         "A metadata stream lies outside the metadata."},
    };
    ExpectRefusals(cases);
}

// Damage to the structure that the tables give, which a runtime follows
// while it builds types and runs code without checking it again. The
// fixture's rows: TypeDef 3 Outer, 4 Outer/Inner, 5 Inner/Deepest, 6
// Counter, 8 Program; TypeSpec 2 Pair<!0>, 3 !0, 5 a class instantiated
// with !!0, 11 Pair<double>;
// GenericParam 1 owned by Pair`1, 2 by MethodDef 17 (Largest<T>);
// PropertyMap rows for Inner, Counter and the async state machine.
TEST(ImageValidation, EachKindOfStructuralDamageIsRefusedWithItsPlace) {
    auto typeDefOrRef = [](Table t, std::uint32_t rid) {
        return rid << 2 | (t == Table::TypeDef ? 0u : t == Table::TypeRef ? 1u : 2u);
    };
    auto typeOrMethod = [](Table t, std::uint32_t rid) { return rid << 1 | (t == Table::TypeDef ? 0u : 1u); };
    auto typeSpecToken = [&](std::uint32_t rid) { return static_cast<std::uint8_t>(typeDefOrRef(Table::TypeSpec, rid)); };
    const Case cases[] = {
        {"module without its Mvid", [] { return WithCells({{Table::Module, 1, 2, 0}}); },
         "The module names no Mvid GUID (row 1 of the Module table)."},
        {"no #GUID heap and the Mvid index 0",
         [] {
             Bytes image = WithCells({{Table::Module, 1, 2, 0}});
             image[Layout(image).streamHeaders.at("#GUID") + 8 + 4] = 'X';
             return image;
         },
         "The module names no Mvid GUID (row 1 of the Module table)."},
        {"a type its own base", [&] { return WithCells({{Table::TypeDef, 6, col::kTypeDefExtends, typeDefOrRef(Table::TypeDef, 6)}}); },
         "A type's base types run in a cycle (row 6 of the TypeDef table)."},
        {"two types each the other's base",
         [&] {
             return WithCells({{Table::TypeDef, 3, col::kTypeDefExtends, typeDefOrRef(Table::TypeDef, 6)},
                               {Table::TypeDef, 6, col::kTypeDefExtends, typeDefOrRef(Table::TypeDef, 3)}});
         },
         "A type's base types run in a cycle (row 3 of the TypeDef table)."},
        {"base type a value type's instantiation",
         [&] { return WithCells({{Table::TypeDef, 8, col::kTypeDefExtends, typeDefOrRef(Table::TypeSpec, 11)}}); },
         "A type's base type is a TypeSpec that is no generic class (row 8 of the TypeDef table)."},
        {"interface a generic parameter",
         [&] { return WithCells({{Table::InterfaceImpl, 1, 1, typeDefOrRef(Table::TypeSpec, 3)}}); },
         "A type's interface is a TypeSpec that is no generic interface (row 1 of the InterfaceImpl table)."},
        {"base type an interface of the image",
         [&] {
             return WithCells({{Table::TypeDef, 6, col::kTypeDefFlags, 0x100001 | 0x20 | 0x80},
                               {Table::TypeDef, 3, col::kTypeDefExtends, typeDefOrRef(Table::TypeDef, 6)}});
         },
         "A type's base type is an interface (row 3 of the TypeDef table)."},
        {"base type an instantiation that the image implements as an interface",  // TypeSpec 13: IEnumerator<int>
         [&] { return WithCells({{Table::TypeDef, 6, col::kTypeDefExtends, typeDefOrRef(Table::TypeSpec, 13)}}); },
         "A type's base type is a type that the image implements as an interface (row 6 of the TypeDef table)."},
        {"interface a class of the image",
         [&] { return WithCells({{Table::InterfaceImpl, 1, 1, typeDefOrRef(Table::TypeDef, 6)}}); },
         "A type's interface is no interface (row 1 of the InterfaceImpl table)."},
        {"interface an instantiation that the image constructs",  // TypeSpec 12: Func<int, int>
         [&] { return WithCells({{Table::InterfaceImpl, 2, 1, typeDefOrRef(Table::TypeSpec, 12)}}); },
         "A type's interface is a type that the image uses as a class (row 2 of the InterfaceImpl table)."},
        {"value type derived from a generic class",  // TypeSpec 2: valuetype Pair<!0>
         [&] { return WithCells({{Table::TypeDef, 2, col::kTypeDefExtends, typeDefOrRef(Table::TypeSpec, 12)}}); },
         "A type that a signature names as a value type derives from a generic class (row 2 of the TypeSpec table)."},
        {"a type enclosing itself", [] { return WithCells({{Table::NestedClass, 1, 1, 4}}); },
         "A type encloses itself (row 1 of the NestedClass table)."},
        {"two types each enclosing the other", [] { return WithCells({{Table::NestedClass, 1, 1, 5}}); },
         "A nested type's enclosing types run in a cycle (row 1 of the NestedClass table)."},
        {"TypeSpec instantiated with itself",
         [&] { return WithBlobBytes(Table::TypeSpec, 2, 0, 4, {0x12, typeSpecToken(2)}); },
         "A TypeSpec's signature names the TypeSpec itself, directly or through others (row 2 of the TypeSpec table)."},
        {"TypeSpecs naming each other",
         [&] {
             Bytes image = WithBlobBytes(Table::TypeSpec, 2, 0, 4, {0x12, typeSpecToken(3)});
             PutBlobBytes(image, Table::TypeSpec, 3, 0, 0, {0x12, typeSpecToken(2)});
             return image;
         },
         "A TypeSpec's signature names the TypeSpec itself, directly or through others (row 2 of the TypeSpec table)."},
        {"property accessor of another type", [] { return WithCells({{Table::MethodSemantics, 1, 1, 15}}); },
         "A property's or event's method is a method of another type (row 1 of the MethodSemantics table)."},
        {"property map moved to another type", [] { return WithCells({{Table::PropertyMap, 1, 0, 8}}); },
         "A property's or event's method is a method of another type (row 3 of the MethodSemantics table)."},
        {"two property maps of one type", [] { return WithCells({{Table::PropertyMap, 2, 0, 4}}); },
         "A type has a second map of its members (row 2 of the PropertyMap table)."},
        {"property runs overlapping", [] { return WithCells({{Table::PropertyMap, 3, 1, 1}}); },
         "A list starts before the one of the row before it (row 3 of the PropertyMap table)."},
        {"method's generic parameter moved to another method",
         [&] { return WithCells({{Table::GenericParam, 2, 2, typeOrMethod(Table::MethodDef, 18)}}); },
         "A method's signature declares other generic parameters than the method has (row 17 of the MethodDef table)."},
        {"type's generic parameter moved to another type",
         [&] { return WithCells({{Table::GenericParam, 1, 2, typeOrMethod(Table::TypeDef, 8)}}); },
         "A generic instantiation gives other arguments than its type has parameters (row 2 of the TypeSpec table)."},
        {"generic parameters out of their owners' order",
         [&] { return WithCells({{Table::GenericParam, 1, 2, typeOrMethod(Table::MethodDef, 18)}}); },
         "The generic parameters are not in the order of their owners (row 2 of the GenericParam table)."},
        {"generic parameter numbered past its owner's others", [] { return WithCells({{Table::GenericParam, 1, 0, 1}}); },
         "A generic parameter's number does not follow its owner's others (row 1 of the GenericParam table)."},
        {"generic parameter without owner", [] { return WithCells({{Table::GenericParam, 1, 2, 0}}); },
         "A generic parameter has no owner (row 1 of the GenericParam table)."},
        {"field of a type with one parameter naming !1", [] { return WithBlobBytes(Table::Field, 1, 2, 2, {1}); },
         "A signature names a generic parameter that its owner does not have (row 1 of the Field table)."},
        {"local of a method with one parameter naming !!1", [] { return WithBlobBytes(Table::StandAloneSig, 5, 0, 3, {1}); },
         "A method's local signature names a generic parameter that its owner does not have (row 17 of the MethodDef table)."},
        // MemberRef 59: a method of another assembly's generic value type,
        // through TypeSpec 4 (one argument), taking !0; MemberRef 10: a
        // method of another assembly with one generic parameter, taking !!0.
        {"method reference naming !1 of an instantiation with one argument",
         [] { return WithBlobBytes(Table::MemberRef, 59, 2, 4, {1}); },
         "A member reference's signature names a generic parameter that its parent's instantiation does not give "
         "(row 59 of the MemberRef table)."},
        {"method reference without generic parameters naming !!0",
         [] { return WithBlobBytes(Table::MemberRef, 59, 2, 3, {0x1E}); },
         "A member reference's signature names a generic parameter that its method does not have (row 59 of the "
         "MemberRef table)."},
        {"method reference with one generic parameter naming !!1",
         [] { return WithBlobBytes(Table::MemberRef, 10, 2, 4, {1}); },
         "A member reference's signature names a generic parameter that its method does not have (row 10 of the "
         "MemberRef table)."},
        {"method instantiation with two arguments of a method with one",  // MethodSpec 6 onto MemberRef 10
         [] { return WithCells({{Table::MethodSpec, 6, 0, 10u << 1 | 1u}}); },
         "A generic method's instantiation gives other arguments than its method has parameters (row 6 of the "
         "MethodSpec table)."},
        {"base type naming a method's generic parameter",  // TypeSpec 5 instantiates a class with !!0
         [&] { return WithCells({{Table::TypeDef, 8, col::kTypeDefExtends, typeDefOrRef(Table::TypeSpec, 5)}}); },
         "A type's base type names a generic parameter that the type does not have (row 8 of the TypeDef table)."},
        {"FieldRVA row naming a field without data", [] { return WithCells({{Table::FieldRVA, 1, 1, 1}}); },
         "A FieldRVA row names a field without initial data (row 1 of the FieldRVA table)."},
        {"field data longer than its section",
         [] {
             return WithCells({{Table::ClassLayout, 1, 1, 0x100000}, {Table::ClassLayout, 2, 1, 0x100000},
                               {Table::ClassLayout, 3, 1, 0x100000}});
         },
         "A field's initial data runs past its section (row 1 of the FieldRVA table)."},
        {"resource past the resources",
         [] { return WithCells({{Table::ManifestResource, 1, 0, Layout(Features()).pe.Cli().resources.size}}); },
         "A managed resource lies past the image's resources (row 1 of the ManifestResource table)."},
        {"resource length running past the resources",
         [] {
             return Patched([](Bytes& b, const Layout& l) {
                 std::uint32_t at = 0;
                 l.pe.RvaToOffset(l.pe.Cli().resources.rva, at);
                 Put32(b, at, 0x7FFFFFF0);
             });
         },
         "A managed resource lies past the image's resources (row 1 of the ManifestResource table)."},
    };
    ExpectRefusals(cases);
}

// A four-byte coded index can hold a row that no token can: such a row is
// refused, never folded into the table byte of a token of another table.
TEST(ImageValidation, CodedRowsPastWhatATokenHoldsAreBadTags) {
    std::uint32_t token = 0;
    EXPECT_TRUE(DecodeCoded(CodedIndex::TypeDefOrRef, 0xFFFFFFu << 2 | 1, token));
    EXPECT_EQ(token, MakeToken(Table::TypeRef, 0xFFFFFF));
    EXPECT_FALSE(DecodeCoded(CodedIndex::TypeDefOrRef, 0x1000005u << 2 | 1, token));
}

// The bodies are checked beside the tables' structure; with faults in
// several checks the refusal is still the first in the checks' order: the
// structure, the bodies, then the generic parameters.
TEST(ImageValidation, FaultsOfSeveralChecksAreRefusedInTheChecksOrder) {
    // The first method body's first opcode made one that does not exist.
    std::string bodyFault;
    auto damageBody = [&](Bytes image) {
        PeImage pe(image);
        Metadata meta(pe.At(pe.Cli().metadata.rva, pe.Cli().metadata.size));
        for (std::uint32_t r = 1; r <= meta.Rows(Table::MethodDef); ++r) {
            const std::uint32_t rva = meta.Get(Table::MethodDef, r, col::kMethodRva);
            std::uint32_t offset = 0;
            if (rva == 0 || !pe.RvaToOffset(rva, offset)) continue;
            RawBody raw;
            ReadRawBody(pe.From(rva), raw);
            if (raw.codeSize == 0) continue;
            image[offset + raw.headerSize] = 0x24;
            bodyFault = "A method body holds an unknown opcode. (the body of row " + std::to_string(r) + " of the MethodDef table)";
            return image;
        }
        throw KeyNotFoundError("no method body");
    };
    const Case cases[] = {
        {"base type cycle and a body",
         [&] { return damageBody(WithCells({{Table::TypeDef, 6, col::kTypeDefExtends, 6u << 2}})); },
         "A type's base types run in a cycle (row 6 of the TypeDef table)."},
        {"a body and a generic parameter's number",
         [&] { return damageBody(WithCells({{Table::GenericParam, 1, 0, 1}})); }, "(body)"},
    };
    for (const Case& c : cases) {
        for (int run = 0; run < 3; ++run) {
            const Bytes image = c.image();
            try {
                ValidateImage(image);
                ADD_FAILURE() << c.name << ": passed";
            } catch (const InvalidDataError& e) {
                EXPECT_EQ(e.Message(), c.message == "(body)" ? bodyFault : c.message) << c.name;
            }
        }
    }
}

}  // namespace
}  // namespace vesk::il
