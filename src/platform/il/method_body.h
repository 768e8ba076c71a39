#pragma once
// Method bodies: the header, locals, exception clauses and instruction list.
// Instructions are objects of their own: branch operands and handler bounds
// point at them, so editing the list never breaks a branch, and an
// instruction changed in place keeps every reference to it.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "platform/il/opcodes.h"
#include "platform/il/type_sig.h"

namespace vesk::il {

class Module;
class MethodDef;
struct Instruction;

// A formal parameter of a method; an instance method's instance is index 0.
struct Parameter {
    std::uint32_t index = 0;
    TypeSigPtr type;
    std::string name;  // empty for the instance and for unnamed parameters
    bool isThis = false;
};

struct Local {
    std::uint32_t index = 0;
    TypeSigPtr type;
};

// A metadata token operand (method, field, type, signature).
struct TokenOperand {
    std::uint32_t token = 0;
    bool operator==(const TokenOperand&) const = default;
};

// A user-string operand; the heap offset it came from is reused while the
// text is unchanged.
struct StringOperand {
    std::u16string text;
    std::uint32_t heapOffset = 0;
};

using Operand = std::variant<std::monostate, std::int32_t, std::int64_t, float, double, Instruction*,
                             std::vector<Instruction*>, TokenOperand, StringOperand, Parameter*, Local*>;

struct Instruction {
    Code code = Code::Nop;
    Operand operand;
    std::uint32_t offset = 0;  // as read, or as laid out by the last write

    std::uint32_t Token() const;  // 0 unless the operand is a token
    Instruction* Target() const;
    // The text of an ldstr operand, in UTF-8.
    std::string Text() const;
    void SetText(std::string_view utf8);
};

enum class HandlerKind : std::uint16_t { Catch = 0, Filter = 1, Finally = 2, Fault = 4 };

struct ExceptionHandler {
    HandlerKind kind = HandlerKind::Catch;
    Instruction* tryStart = nullptr;
    Instruction* tryEnd = nullptr;  // first instruction after the block; null for the body's end
    Instruction* handlerStart = nullptr;
    Instruction* handlerEnd = nullptr;
    Instruction* filterStart = nullptr;
    std::uint32_t catchType = 0;  // token
};

class MethodBody {
public:
    std::uint16_t maxStack = 8;
    bool initLocals = false;
    std::uint32_t localVarToken = 0;  // StandAloneSig; the writer makes a new one when locals changed
    std::vector<Local*> locals;
    std::vector<Instruction*> instructions;
    std::vector<ExceptionHandler> handlers;

    // A new instruction owned by this body (not yet in the list).
    Instruction* Create(Code code, Operand operand = std::monostate{});
    Local* AddLocal(TypeSigPtr type);
    // Inserts before/after an instruction of the list (by identity).
    void InsertBefore(Instruction* at, Instruction* added);
    void InsertAfter(Instruction* at, Instruction* added);
    std::size_t IndexOf(const Instruction* instruction) const;

    // Every short branch to its long form.
    void SimplifyBranches();
    // Every branch whose target is in reach to its short form.
    void OptimizeBranches();
    // Every instruction to its shortest equivalent form (ldarg, ldloc, stloc,
    // ldc.i4 and the others), then OptimizeBranches.
    void OptimizeMacros();
    // Recomputes offsets for the current opcodes.
    void ComputeOffsets();

    // Set by the reader: the raw body as it was in the image, and the state
    // that the raw body describes, so an untouched body is copied as it was.
    ByteSpan original;
    bool fromImage = false;
    std::uint32_t originalLocalToken = 0;
    std::size_t originalLocalCount = 0;
    bool originalInitLocals = false;
    std::uint32_t originalCodeSize = 0;
    std::size_t originalHeaderSize = 0;
    std::vector<std::uint32_t> originalClauses;  // six words per clause

private:
    std::deque<Instruction> arena_;
    std::deque<Local> localArena_;
};

// A body as the image stores it, read without a module: the header's fields,
// each instruction's start, opcode and operand, and the exception clauses.
// The read checks what the body alone can tell: every opcode is known, every
// operand lies inside the code, every branch target and clause bound is an
// instruction start inside it. DecodeBody builds its instructions from this
// read, and the image check reads bodies this way before any module exists.
struct RawInstruction {
    std::uint32_t offset = 0;
    Code code = Code::Nop;
    OperandType kind = OperandType::None;  // the opcode's
    // The operand's bytes as stored (little-endian, zero-extended); for a
    // branch, its target's offset; for a switch, the index of its first
    // target in RawBody::targets.
    std::uint64_t operand = 0;
    std::uint32_t targetCount = 0;  // a switch's
};

struct RawClause {
    std::uint32_t flags = 0;
    std::uint32_t tryOffset = 0, tryLength = 0, handlerOffset = 0, handlerLength = 0;
    std::uint32_t extra = 0;  // a catch's type token, a filter's offset
};

struct RawBody {
    bool fat = false;
    bool initLocals = false;
    std::uint16_t maxStack = 8;
    std::size_t headerSize = 1;
    std::uint32_t codeSize = 0;
    std::uint32_t localVarToken = 0;
    std::size_t extent = 0;  // header, code and sections
    // Set by the caller: keep only the instructions that have an operand (a
    // check that looks at operands stores half as many).
    bool operandsOnly = false;
    std::vector<RawInstruction> instructions;  // in code order
    std::vector<std::uint32_t> targets;        // the switches' targets, as offsets
    std::vector<RawClause> clauses;

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // The index of the instruction that starts at `offset`, or npos.
    std::size_t InstructionAt(std::uint32_t offset) const;
    bool IsStart(std::uint32_t offset) const { return offset < codeSize && starts[offset] == read; }

    // Per code offset, the number of the read whose instruction starts there,
    // so that storage reused from body to body needs no clearing.
    std::vector<std::uint32_t> starts;
    std::uint32_t read = 0;
};

// Reads the body at the start of `from` into `body`, reusing its storage.
// Malformed bodies throw InvalidDataError.
void ReadRawBody(ByteSpan from, RawBody& body);

// Decodes a body at its raw bytes; `parameters` and the local signature
// resolve argument and local operands. Malformed bodies throw InvalidDataError.
void DecodeBody(Module& module, const MethodDef& method, ByteSpan from, MethodBody& body);
// The raw extent of a body at the start of `from` (header, code, sections).
std::size_t BodyExtent(ByteSpan from);

// Encodes a body (header, code, sections), widening short branches that do
// not reach. Returns the bytes; `fat` tells the writer how to align it.
struct EncodedBody {
    Bytes bytes;
    bool fat = false;
};
EncodedBody EncodeBody(Module& module, const MethodDef& method, MethodBody& body);

}  // namespace vesk::il
