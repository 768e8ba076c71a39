// Method bodies through the full image check: a body planted in a compiled
// fixture passes, and each fault a runtime would trust when it compiles the
// method (an opcode, an operand, a branch, a token, a user string, an
// exception clause, the local signature) is refused, with the fault and the
// method named. The faults are a few bytes changed in the written image.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/byte_reader.h"
#include "core/errors.h"
#include "il_test_util.h"
#include "platform/il/image_validation.h"
#include "platform/il/metadata.h"
#include "platform/il/method_body.h"
#include "platform/il/module.h"
#include "platform/il/pe_image.h"
#include "platform/il/type_sig.h"

namespace vesk::il {
namespace {

using ::testing::HasSubstr;

constexpr const char* kType = "Fixtures.Il.Program";
constexpr const char* kMethod = "Branchy";

MethodDef* Planted(Module& m) {
    for (MethodDef* d : m.FindType(kType)->Methods())
        if (d->Name() == kMethod) return d;
    throw KeyNotFoundError("no planted method");
}

// A written image with one method's body replaced, and where that body's
// header lies in the file.
struct Image {
    Bytes bytes;
    std::size_t body = 0;
    std::uint32_t rid = 0;
    std::size_t userStrings = 0;  // the #US heap's file offset
    std::uint32_t methodSig = 0;  // a stand-alone signature row holding a method signature

    std::size_t Code(std::size_t at = 0) const { return body + 12 + at; }
};

Image Write(const std::function<void(Module&, MethodBody&)>& build) {
    auto module = Module::Read(test::ReadFixture("Features.exe"));
    Metadata& meta = module->Meta();
    const std::uint32_t methodSig = meta.AddRow(Table::StandAloneSig, {meta.blobs.Add(Bytes{0x00, 0x00, 0x01})});
    MethodBody& body = Planted(*module)->NewBody();
    body.instructions.clear();
    // Fat, with a local signature of its own.
    body.initLocals = true;
    body.AddLocal(TypeSig::Primitive(ElementType::I4));
    build(*module, body);

    Image image{module->Write(), 0, 0, 0, methodSig};
    auto written = Module::Read(image.bytes);
    const MethodDef* method = Planted(*written);
    image.rid = TokenRid(method->Token());
    std::uint32_t offset = 0;
    EXPECT_TRUE(written->Pe().RvaToOffset(method->Rva(), offset));
    image.body = offset;
    image.userStrings = static_cast<std::size_t>(written->Meta().userStrings.Original().data() - written->Pe().File().data());
    return image;
}

// ldstr, ldsfld, br.s, switch: the instructions whose operands name
// something.
//    0 ldstr "planted"   5 pop   6 ldsfld Primes   11 pop   12 br.s 14
//   14 ldc.i4.0   15 switch (24)   24 ret
Image Straight() {
    return Write([](Module& m, MethodBody& b) {
        std::uint32_t primes = 0;
        for (FieldDef* f : m.FindType(kType)->Fields())
            if (f->Name() == "Primes") primes = f->Token();
        Instruction* ret = b.Create(Code::Ret);
        Instruction* after = b.Create(Code::Ldc_I4_0);
        Instruction* text = b.Create(Code::Ldstr);
        text->SetText("planted");
        b.instructions = {text, b.Create(Code::Pop), b.Create(Code::Ldsfld, TokenOperand{primes}), b.Create(Code::Pop),
                          b.Create(Code::Br_S, after), after, b.Create(Code::Switch, std::vector<Instruction*>{ret}), ret};
    });
}

// Two try/finally blocks, one inside the other, the inner clause first.
//    0 nop   1 leave.s 5   3 nop   4 endfinally      inner: try 0..3, finally 3..5
//    5 leave.s 9   7 nop   8 endfinally   9 ret      outer: try 0..7, finally 7..9
// The clauses follow the code at 12 from its start (small ones, 12 bytes
// each, after a 4-byte section header).
Image Nested() {
    return Write([](Module&, MethodBody& b) {
        Instruction* tryStart = b.Create(Code::Nop);
        Instruction* innerHandler = b.Create(Code::Nop);
        Instruction* outerHandler = b.Create(Code::Nop);
        Instruction* ret = b.Create(Code::Ret);
        Instruction* innerEnd = b.Create(Code::Leave_S, ret);
        b.instructions = {tryStart, b.Create(Code::Leave_S, innerEnd), innerHandler, b.Create(Code::Endfinally),
                          innerEnd, outerHandler, b.Create(Code::Endfinally), ret};
        b.handlers.push_back({HandlerKind::Finally, tryStart, innerHandler, innerHandler, innerEnd, nullptr, 0});
        b.handlers.push_back({HandlerKind::Finally, tryStart, outerHandler, outerHandler, ret, nullptr, 0});
    });
}

void Put8(Bytes& b, std::size_t at, std::uint8_t v) { b[at] = v; }
void Put16(Bytes& b, std::size_t at, std::uint16_t v) { core::StoreU16LE(b.data() + at, v); }
void Put32(Bytes& b, std::size_t at, std::uint32_t v) { core::StoreU32LE(b.data() + at, v); }
std::uint32_t Get32(const Bytes& b, std::size_t at) { return core::LoadU32LE(b.data() + at); }

// A MemberRef row naming a method.
std::uint32_t MethodReference(const Bytes& image) {
    auto m = Module::Read(image);
    const Metadata& meta = m->Meta();
    for (std::uint32_t r = 1; r <= meta.Rows(Table::MemberRef); ++r)
        if (!IsFieldSig(meta.blobs.At(meta.Get(Table::MemberRef, r, 2)))) return MakeToken(Table::MemberRef, r);
    throw KeyNotFoundError("no method reference");
}

std::string Refusal(const Bytes& image) {
    try {
        ValidateImage(image);
    } catch (const InvalidDataError& e) {
        return e.Message();
    }
    return "(passed)";
}

TEST(BodyCheck, PlantedBodiesPass) {
    for (const Image& image : {Straight(), Nested()}) {
        EXPECT_EQ(Refusal(image.bytes), "(passed)");
        // The layout the faults below rely on.
        auto m = Module::Read(image.bytes);
        ASSERT_EQ(Planted(*m)->Body().instructions.size(), 8u);
    }
    const Image straight = Straight();
    EXPECT_EQ(straight.bytes[straight.Code(0)], 0x72);
    EXPECT_EQ(straight.bytes[straight.Code(15)], 0x45);
    const Image nested = Nested();
    EXPECT_EQ(nested.bytes[nested.Code(12)], 0x01);
    EXPECT_EQ(nested.bytes[nested.Code(13)], 28);
}

struct Fault {
    const char* name;
    bool nested;
    std::function<void(Image&)> plant;
    const char* refusal;
};

TEST(BodyCheck, EachFaultIsRefusedWithTheMethodNamed) {
    const std::size_t inner = 16, outer = 28;  // the clauses, from the code's start
    const Fault faults[] = {
        // Opcodes and operands.
        {"unassigned one-byte opcode", false, [](Image& i) { Put8(i.bytes, i.Code(5), 0x24); },
         "A method body holds an unknown opcode."},
        {"unassigned two-byte opcode", false,
         [](Image& i) { Put8(i.bytes, i.Code(5), 0xFE), Put8(i.bytes, i.Code(6), 0x1F); },
         "A method body holds an unknown opcode."},
        {"operand past the code", false, [](Image& i) { Put32(i.bytes, i.body + 4, 3); },
         "An instruction's operand runs past the end of the method body."},
        {"switch count past the code", false, [](Image& i) { Put32(i.bytes, i.Code(16), 2); },
         "An instruction's operand runs past the end of the method body."},
        // Branches and switch targets.
        {"branch past the end", false, [](Image& i) { Put8(i.bytes, i.Code(13), 0x40); },
         "A branch of a method body leads outside the body."},
        {"branch before the start", false, [](Image& i) { Put8(i.bytes, i.Code(13), 0x80); },
         "A branch of a method body leads outside the body."},
        {"branch into ldsfld's token", false, [](Image& i) { Put8(i.bytes, i.Code(13), 0xF9); },
         "A branch of a method body lands inside an instruction."},
        {"switch target past the end", false, [](Image& i) { Put32(i.bytes, i.Code(20), 0x100); },
         "A branch of a method body leads outside the body."},
        {"switch target into the switch", false, [](Image& i) { Put32(i.bytes, i.Code(20), 0xFFFFFFFD); },
         "A branch of a method body lands inside an instruction."},
        // Tokens.
        {"ldsfld of a type", false, [](Image& i) { Put32(i.bytes, i.Code(7), MakeToken(Table::TypeDef, 2)); },
         "The token of ldsfld at IL_0006 names a table that the opcode does not take."},
        {"ldsfld of a field past the rows", false, [](Image& i) { Put32(i.bytes, i.Code(7), MakeToken(Table::Field, 0xFFFF)); },
         "The token of ldsfld at IL_0006 names a row that does not exist."},
        {"ldsfld of field row 0", false, [](Image& i) { Put32(i.bytes, i.Code(7), MakeToken(Table::Field, 0)); },
         "The token of ldsfld at IL_0006 names a row that does not exist."},
        {"ldsfld of a method reference", false, [](Image& i) { Put32(i.bytes, i.Code(7), MethodReference(i.bytes)); },
         "The token of ldsfld at IL_0006 names a member of the wrong kind."},
        {"calli of a local signature", false,
         [](Image& i) { Put8(i.bytes, i.Code(6), 0x29), Put32(i.bytes, i.Code(7), Get32(i.bytes, i.body + 8)); },
         "The token of calli at IL_0006 names a signature that is no method's."},
        // User strings.
        {"ldstr of another table", false, [](Image& i) { Put8(i.bytes, i.Code(4), 0x71); },
         "The token of ldstr at IL_0000 names something other than a user string."},
        {"ldstr past the #US heap", false, [](Image& i) { Put32(i.bytes, i.Code(1), 0x70FFFFFF); },
         "The user string of ldstr at IL_0000 is no entry of the #US heap."},
        {"ldstr into the middle of an entry", false, [](Image& i) { Put32(i.bytes, i.Code(1), Get32(i.bytes, i.Code(1)) + 2); },
         "The user string of ldstr at IL_0000 is no entry of the #US heap."},
        {"#US entry whose length runs past the heap", false,
         [](Image& i) {
             const std::size_t entry = i.userStrings + (Get32(i.bytes, i.Code(1)) & 0xFFFFFF);
             Put8(i.bytes, entry, 0xBF), Put8(i.bytes, entry + 1, 0xFF);  // 16383 bytes
         },
         "The user string of ldstr at IL_0000 is no entry of the #US heap."},
        // The local signature.
        {"locals of a method signature", false, [](Image& i) { Put32(i.bytes, i.body + 8, MakeToken(Table::StandAloneSig, i.methodSig)); },
         "A method body's local signature is no local signature."},
        {"locals of a type", false, [](Image& i) { Put32(i.bytes, i.body + 8, MakeToken(Table::TypeDef, 2)); },
         "A method body names a local signature that does not exist."},
        // Exception clauses, each alone.
        {"try block past the body", true, [&](Image& i) { Put8(i.bytes, i.Code(inner + 4), 200); },
         "An exception clause of a method body reaches past the body."},
        {"try block ending inside leave.s", true, [&](Image& i) { Put8(i.bytes, i.Code(inner + 4), 2); },
         "An exception clause of a method body has a bound that is no instruction start."},
        {"handler starting inside leave.s", true,
         [&](Image& i) { Put16(i.bytes, i.Code(inner + 5), 2), Put8(i.bytes, i.Code(inner + 7), 3); },
         "An exception clause of a method body has a bound that is no instruction start."},
        {"handler over its own try block", true,
         [&](Image& i) { Put16(i.bytes, i.Code(inner + 5), 0), Put8(i.bytes, i.Code(inner + 7), 5); },
         "An exception clause's handler overlaps its own try block."},
        {"clause of an unknown kind", true, [&](Image& i) { Put16(i.bytes, i.Code(inner), 3); },
         "An exception clause of a method body has an unknown kind."},
        {"catch of a type past the rows", true,
         [&](Image& i) { Put16(i.bytes, i.Code(inner), 0), Put32(i.bytes, i.Code(inner + 8), MakeToken(Table::TypeRef, 0xFFFF)); },
         "An exception clause catches a type that does not exist."},
        {"filter inside its try block", true,
         [&](Image& i) { Put16(i.bytes, i.Code(inner), 1), Put32(i.bytes, i.Code(inner + 8), 0); },
         "An exception clause's filter does not lie just before its handler, outside its try block."},
        {"filter starting at its handler", true,
         [&](Image& i) { Put16(i.bytes, i.Code(inner), 1), Put32(i.bytes, i.Code(inner + 8), 3); },
         "An exception clause's filter does not lie just before its handler, outside its try block."},
        // Exception clauses together.
        {"inner handler reaching past the outer try block", true, [&](Image& i) { Put8(i.bytes, i.Code(inner + 7), 6); },
         "Two exception clauses of a method body overlap without nesting."},
        {"outer clause listed first", true,
         [&](Image& i) {
             std::swap_ranges(i.bytes.begin() + static_cast<std::ptrdiff_t>(i.Code(inner)),
                              i.bytes.begin() + static_cast<std::ptrdiff_t>(i.Code(outer)),
                              i.bytes.begin() + static_cast<std::ptrdiff_t>(i.Code(outer)));
         },
         "An exception clause of a method body comes after a clause whose try block encloses its own."},
        // Branches into blocks.
        {"leave into the outer finally", true, [](Image& i) { Put8(i.bytes, i.Code(6), 1); },
         "A branch of a method body enters an exception handler from outside it."},
        {"branch from the outer finally into both try blocks", true,
         [](Image& i) { Put8(i.bytes, i.Code(7), 0x2B), Put8(i.bytes, i.Code(8), 0xF8); },
         "A branch of a method body enters a try block past its first instruction."},
    };
    const Image straight = Straight(), nested = Nested();
    for (const Fault& f : faults) {
        Image image = f.nested ? nested : straight;
        f.plant(image);
        const std::string refusal = Refusal(image.bytes);
        EXPECT_THAT(refusal, HasSubstr(f.refusal)) << f.name;
        EXPECT_THAT(refusal, HasSubstr("(the body of row " + std::to_string(image.rid) + " of the MethodDef table)")) << f.name;
    }
}

// Try blocks that share their extent (one try, two catches) and a try block
// inside another clause's handler, listed after it, nest as II.19 allows;
// the module reads such a body's clauses back onto its instructions.
//   0 nop   1 leave.s 9   3 nop   4 endfinally   5 nop   6 leave.s 8   8 endfinally   9 ret
//   catch: try 0..3, handler 3..5;   catch: try 0..3, handler 5..9;   finally: try 5..6, handler 6..8
TEST(BodyCheck, SharedAndHandlerNestedTryBlocksPass) {
    Image image = Write([](Module& m, MethodBody& b) {
        const std::uint32_t type = m.FindType(kType)->Token();
        Instruction* ret = b.Create(Code::Ret);
        Instruction* firstHandler = b.Create(Code::Nop);
        Instruction* innerTry = b.Create(Code::Nop);
        Instruction* innerEnd = b.Create(Code::Endfinally);
        Instruction* innerLeave = b.Create(Code::Leave_S, innerEnd);
        Instruction* start = b.Create(Code::Nop);
        b.instructions = {start, b.Create(Code::Leave_S, ret), firstHandler, b.Create(Code::Endfinally), innerTry, innerLeave,
                          innerEnd, ret};
        b.handlers.push_back({HandlerKind::Catch, start, firstHandler, firstHandler, innerTry, nullptr, type});
        b.handlers.push_back({HandlerKind::Catch, start, firstHandler, innerTry, ret, nullptr, type});
        b.handlers.push_back({HandlerKind::Finally, innerTry, innerLeave, innerLeave, innerEnd, nullptr, 0});
    });
    EXPECT_EQ(Refusal(image.bytes), "(passed)");
    auto m = Module::Read(image.bytes);
    const MethodBody& body = Planted(*m)->Body();
    ASSERT_EQ(body.handlers.size(), 3u);
    EXPECT_EQ(body.handlers[1].tryStart, body.instructions[0]);
    EXPECT_EQ(body.handlers[1].handlerStart, body.instructions[4]);
    EXPECT_EQ(body.handlers[1].handlerEnd, body.instructions[7]);
    EXPECT_EQ(body.handlers[2].kind, HandlerKind::Finally);
    EXPECT_EQ(body.handlers[2].tryEnd, body.instructions[5]);
}

}  // namespace
}  // namespace vesk::il
