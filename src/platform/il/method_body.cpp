#include "platform/il/method_body.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "core/byte_reader.h"
#include "core/errors.h"
#include "core/utf8.h"
#include "platform/il/module.h"

namespace vesk::il {
namespace {

[[noreturn]] void Bad(const char* what = "A method body is malformed.") { throw InvalidDataError(what); }
// The bytes of each kind of operand that follow the opcode (a switch's
// count; its targets follow that).
constexpr std::uint8_t kOperandBytes[] = {0, 1, 4, 8, 4, 8, 1, 4, 4, 4, 4, 4, 4, 4, 4, 1, 2, 1, 2};
static_assert(sizeof kOperandBytes == static_cast<int>(OperandType::Arg) + 1);

// Per opcode byte, its operand's kind and bytes (kind kUnknown where no
// opcode is assigned), the one- and two-byte opcodes apart: one small load
// per instruction in the loop over every instruction of an image.
constexpr std::uint8_t kUnknown = 0xFF;
struct OperandOf {
    std::uint8_t kind = kUnknown, bytes = 0;
};
struct OperandTable {
    OperandOf one[256], two[256];
};
const OperandTable& OperandsByOpcode() {
    static const OperandTable table = [] {
        OperandTable t;
        auto fill = [](Code code, OperandOf& entry) {
            const OpCodeInfo& info = Info(code);
            if (!info.name) return;
            entry.kind = static_cast<std::uint8_t>(info.operand);
            entry.bytes = kOperandBytes[entry.kind];
        };
        for (int i = 0; i < 256; ++i) {
            fill(static_cast<Code>(i), t.one[i]);
            fill(static_cast<Code>(0xFE00 | i), t.two[i]);
        }
        return t;
    }();
    return table;
}

std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}

[[noreturn]] void PastEnd() { Bad("An instruction's operand runs past the end of the method body."); }

std::uint32_t OperandSize(const Instruction& in) {
    const OperandType kind = Info(in.code).operand;
    std::uint32_t size = kOperandBytes[static_cast<int>(kind)];
    if (kind == OperandType::Switch) {
        auto* targets = std::get_if<std::vector<Instruction*>>(&in.operand);
        size += 4 * static_cast<std::uint32_t>(targets ? targets->size() : 0);
    }
    return size;
}

std::uint32_t InstructionSize(const Instruction& in) { return OpCodeSize(in.code) + OperandSize(in); }

// Relies on the short branches being consecutive opcode values, with Leave_S standing apart from
// them.
bool IsShortBranch(Code c) { return (c >= Code::Br_S && c <= Code::Blt_Un_S) || c == Code::Leave_S; }
bool IsLongBranch(Code c) { return (c >= Code::Br && c <= Code::Blt_Un) || c == Code::Leave; }
// The short and long branches run in the same order 13 values apart, so Br_S (0x2B) becomes Br
// (0x38). Only valid for a code that IsShortBranch accepts.
Code LongForm(Code c) {
    if (c == Code::Leave_S) return Code::Leave;
    return static_cast<Code>(static_cast<std::uint16_t>(c) + 13);
}
// The reverse of LongForm, valid only for a code that IsLongBranch accepts.
Code ShortForm(Code c) {
    if (c == Code::Leave) return Code::Leave_S;
    return static_cast<Code>(static_cast<std::uint16_t>(c) - 13);
}

}  // namespace

// Gives 0 when the operand is not a token.
std::uint32_t Instruction::Token() const {
    auto* t = std::get_if<TokenOperand>(&operand);
    return t ? t->token : 0;
}

// Gives null for anything but a single-target branch. A switch keeps a vector of targets, which
// callers must look at separately.
Instruction* Instruction::Target() const {
    auto* t = std::get_if<Instruction*>(&operand);
    return t ? *t : nullptr;
}

std::string Instruction::Text() const {
    auto* s = std::get_if<StringOperand>(&operand);
    return s ? core::FromUtf16(s->text) : std::string();
}

// A heap offset of 0 makes EncodeBody add the text to the user string heap on the next write.
void Instruction::SetText(std::string_view utf8) { operand = StringOperand{core::ToUtf16(utf8), 0}; }

// The instruction belongs to the body but is not yet part of the code; the caller has to insert
// it. Other instructions and handlers keep its address, so the arena must not move its elements as
// it grows.
Instruction* MethodBody::Create(Code code, Operand operand) {
    arena_.push_back(Instruction{code, std::move(operand), 0});
    return &arena_.back();
}

// The index is the local's position in the list at this moment. OptimizeMacros and EncodeBody
// number the locals again, so reordering the list in between is allowed.
Local* MethodBody::AddLocal(TypeSigPtr type) {
    localArena_.push_back(Local{static_cast<std::uint32_t>(locals.size()), std::move(type)});
    locals.push_back(&localArena_.back());
    return locals.back();
}

// A linear search by address, so inserting in a loop costs time proportional to the length of the
// body for each call.
std::size_t MethodBody::IndexOf(const Instruction* instruction) const {
    auto it = std::find(instructions.begin(), instructions.end(), instruction);
    if (it == instructions.end()) throw KeyNotFoundError("The instruction is not in the body.");
    return static_cast<std::size_t>(it - instructions.begin());
}

// Branches and clauses that point at the old instruction still do, so a jump to it skips the added
// one.
void MethodBody::InsertBefore(Instruction* at, Instruction* added) {
    instructions.insert(instructions.begin() + static_cast<std::ptrdiff_t>(IndexOf(at)), added);
}

void MethodBody::InsertAfter(Instruction* at, Instruction* added) {
    instructions.insert(instructions.begin() + static_cast<std::ptrdiff_t>(IndexOf(at) + 1), added);
}

// Must run again after any change to the list, to an opcode or to the number of switch targets,
// since each of these moves later code.
void MethodBody::ComputeOffsets() {
    std::uint32_t offset = 0;
    for (Instruction* in : instructions) {
        in->offset = offset;
        offset += InstructionSize(*in);
    }
}

// Gives every short branch its long form so that code can be inserted without regard to reach.
// Offsets are not updated here.
void MethodBody::SimplifyBranches() {
    for (Instruction* in : instructions)
        if (IsShortBranch(in->code)) in->code = LongForm(in->code);
}

// Shortens branches until a pass changes nothing. Shortening one can bring another into reach, and
// as branches only ever shrink, the loop ends. The last pass starts with fresh offsets and changes
// nothing, so the offsets are right on return.
void MethodBody::OptimizeBranches() {
    for (bool changed = true; changed;) {
        changed = false;
        ComputeOffsets();
        for (Instruction* in : instructions) {
            if (!IsLongBranch(in->code) || !in->Target()) continue;
            // The short form is three bytes smaller, which moves a target
            // after the branch three bytes closer.
            std::int64_t target = in->Target()->offset, self = in->offset;
            // Measured from the end of the two-byte short form. A branch at 0 to a target at 132
            // gives 132 - 3 - 2 = 127 and fits, while a target at 133 does not. A backward target
            // does not move, so a branch at 200 to 74 gives -128 and fits.
            std::int64_t delta = target > self ? target - 3 - (self + 2) : target - (self + 2);
            if (delta >= -128 && delta <= 127) {
                in->code = ShortForm(in->code);
                changed = true;
            }
        }
    }
}

// Picks the smallest opcode for arguments, locals and integer constants, and then shortens the
// branches.
void MethodBody::OptimizeMacros() {
    // Gives the index of the local or parameter, or -1 when the operand holds none, which fails
    // every range test below and leaves the instruction as it is.
    auto var = [](const Operand& op, bool local) -> std::int64_t {
        if (local) {
            if (auto* l = std::get_if<Local*>(&op); l && *l) return (*l)->index;
        } else if (auto* p = std::get_if<Parameter*>(&op); p && *p) {
            return (*p)->index;
        }
        return -1;
    };
    // The choice of opcode depends on the index, so the locals are numbered by their present
    // positions first.
    for (std::size_t i = 0; i < locals.size(); ++i) locals[i]->index = static_cast<std::uint32_t>(i);
    for (Instruction* in : instructions) {
        switch (in->code) {
        case Code::Ldarg: case Code::Ldarg_S: {
            std::int64_t n = var(in->operand, false);
            if (n >= 0 && n < 4) {
                // The four compact opcodes are consecutive, so index 2 gives Ldarg_2. The operand
                // is dropped because the opcode now carries the index.
                in->code = static_cast<Code>(static_cast<std::uint16_t>(Code::Ldarg_0) + n);
                in->operand = std::monostate{};
            } else if (n >= 0 && n < 256) {
                in->code = Code::Ldarg_S;
            }
            break;
        }
        case Code::Ldarga: if (std::int64_t n = var(in->operand, false); n >= 0 && n < 256) in->code = Code::Ldarga_S; break;
        case Code::Starg: if (std::int64_t n = var(in->operand, false); n >= 0 && n < 256) in->code = Code::Starg_S; break;
        case Code::Ldloc: case Code::Ldloc_S: {
            std::int64_t n = var(in->operand, true);
            if (n >= 0 && n < 4) {
                // From here on the instruction names its slot by number alone, so a later change
                // in the order of the locals no longer reaches it.
                in->code = static_cast<Code>(static_cast<std::uint16_t>(Code::Ldloc_0) + n);
                in->operand = std::monostate{};
            } else if (n >= 0 && n < 256) {
                in->code = Code::Ldloc_S;
            }
            break;
        }
        case Code::Stloc: case Code::Stloc_S: {
            std::int64_t n = var(in->operand, true);
            if (n >= 0 && n < 4) {
                in->code = static_cast<Code>(static_cast<std::uint16_t>(Code::Stloc_0) + n);
                in->operand = std::monostate{};
            } else if (n >= 0 && n < 256) {
                in->code = Code::Stloc_S;
            }
            break;
        }
        case Code::Ldloca: if (std::int64_t n = var(in->operand, true); n >= 0 && n < 256) in->code = Code::Ldloca_S; break;
        case Code::Ldc_I4: case Code::Ldc_I4_S: {
            auto* v = std::get_if<std::int32_t>(&in->operand);
            if (!v) break;
            std::int32_t n = *v;
            if (n >= -1 && n <= 8) {
                // Ldc_I4_M1 lies directly before Ldc_I4_0, so -1 works with the same sum as 0 to
                // 8.
                in->code = static_cast<Code>(static_cast<std::uint16_t>(Code::Ldc_I4_0) + n);
                in->operand = std::monostate{};
            } else if (n >= -128 && n <= 127) {
                in->code = Code::Ldc_I4_S;
            }
            break;
        }
        default:
            break;
        }
    }
    // Runs last because the smaller opcodes chosen above bring branch targets closer.
    OptimizeBranches();
}

// Gives the length in bytes of the body at the start of the span, header and sections included,
// and throws if any part runs past the end. DecodeBody relies on these checks and does not repeat
// them.
std::size_t BodyExtent(ByteSpan from) {
    if (from.empty()) Bad();
    std::uint8_t first = from[0];
    // A tiny header is one byte with the code size in its upper six bits: 0x0A means two bytes of
    // code, so the extent is 3.
    if ((first & 3) == 2) {
        std::size_t size = 1 + (first >> 2);
        if (size > from.size()) Bad();
        return size;
    }
    if ((first & 3) != 3 || from.size() < 12) Bad();
    std::uint16_t flags = core::LoadU16LE(from.data());
    // The top four bits count the header in four-byte units, so flags of 0x3003 give 12 bytes.
    std::size_t headerSize = std::size_t(flags >> 12) * 4;
    std::uint32_t codeSize = core::LoadU32LE(from.data() + 4);
    // The code size is compared alone first, so that adding the header size cannot wrap.
    if (headerSize < 12 || codeSize > from.size() || headerSize + codeSize > from.size()) Bad();
    std::size_t pos = headerSize + codeSize;
    bool more = flags & 0x08;
    while (more) {
        // Sections start on a four-byte boundary counted from the start of the body: code that
        // ends at 17 puts the section at 20.
        pos = (pos + 3) & ~std::size_t(3);
        if (pos + 4 > from.size()) Bad();
        std::uint8_t kind = from[pos];
        // A fat section keeps its size in the three bytes after the kind, a small one in a single
        // byte. Both sizes include the four-byte section header.
        std::uint32_t size = (kind & 0x40) ? (core::LoadU32LE(from.data() + pos) >> 8) : from[pos + 1];
        // A size below 4 could keep the loop from moving on, and would make the size - 4 in
        // DecodeBody wrap.
        if (size < 4 || size > from.size() - pos) Bad();
        pos += size;
        more = kind & 0x80;
    }
    return pos;
}

std::size_t RawBody::InstructionAt(std::uint32_t offset) const {
    auto it = std::lower_bound(instructions.begin(), instructions.end(), offset,
                               [](const RawInstruction& in, std::uint32_t o) { return in.offset < o; });
    if (it == instructions.end() || it->offset != offset) return npos;
    return static_cast<std::size_t>(it - instructions.begin());
}

void ReadRawBody(ByteSpan from, RawBody& body) {
    body.extent = BodyExtent(from);
    body.instructions.clear();
    body.targets.clear();
    body.clauses.clear();
    const std::uint8_t first = from[0];
    bool more = false;
    body.fat = (first & 3) == 3;
    if (!body.fat) {
        body.headerSize = 1;
        body.codeSize = first >> 2;
        body.maxStack = 8;
        body.localVarToken = 0;
        body.initLocals = false;
    } else {
        std::uint16_t flags = core::LoadU16LE(from.data());
        body.headerSize = std::size_t(flags >> 12) * 4;
        body.maxStack = core::LoadU16LE(from.data() + 2);
        body.codeSize = core::LoadU32LE(from.data() + 4);
        body.localVarToken = core::LoadU32LE(from.data() + 8);
        body.initLocals = flags & 0x10;
        more = flags & 0x08;
    }

    const std::uint32_t codeSize = body.codeSize;
    const std::uint8_t* code = from.data() + body.headerSize;
    if (body.starts.size() < codeSize) body.starts.resize(codeSize, 0);
    if (++body.read == 0) {
        std::fill(body.starts.begin(), body.starts.end(), 0);
        body.read = 1;
    }
    const std::uint32_t read = body.read;
    auto outside = [codeSize](std::int64_t target) { return target < 0 || target >= std::int64_t(codeSize); };
    const OperandTable& operands = OperandsByOpcode();
    std::uint32_t* starts = body.starts.data();
    for (std::uint32_t pos = 0; pos < codeSize;) {
        RawInstruction in;
        in.offset = pos;
        starts[pos] = read;
        std::uint16_t value = code[pos++];
        OperandOf operand = operands.one[value];
        if (value == 0xFE) {
            if (pos == codeSize) PastEnd();
            operand = operands.two[code[pos]];
            value = 0xFE00 | code[pos++];
        }
        if (operand.kind == kUnknown) Bad("A method body holds an unknown opcode.");
        in.code = static_cast<Code>(value);
        in.kind = static_cast<OperandType>(operand.kind);
        // Most operands are plain words: their bytes are read without a
        // branch per kind; branches and switches then read their targets.
        const std::uint32_t size = operand.bytes;
        const std::uint32_t left = codeSize - pos;
        const std::uint8_t* at = code + pos;
        if (size > left) PastEnd();
        if (left >= 8) {
            in.operand = Load64(at) & (size == 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * size)) - 1);
        } else {
            for (std::uint32_t i = 0; i < size; ++i) in.operand |= std::uint64_t(at[i]) << (8 * i);
        }
        pos += size;
        if (in.kind >= OperandType::ShortBranch && in.kind <= OperandType::Switch) [[unlikely]] {
            if (in.kind != OperandType::Switch) {
                std::int64_t delta = in.kind == OperandType::ShortBranch ? std::int64_t(static_cast<std::int8_t>(in.operand))
                                                                         : std::int64_t(static_cast<std::int32_t>(in.operand));
                std::int64_t target = std::int64_t(pos) + delta;
                if (outside(target)) Bad("A branch of a method body leads outside the body.");
                in.operand = static_cast<std::uint64_t>(target);
            } else {
                const std::uint32_t n = static_cast<std::uint32_t>(in.operand);
                if (n > (left - 4) / 4) PastEnd();
                const std::uint32_t next = pos + n * 4;
                in.operand = body.targets.size();
                in.targetCount = n;
                for (std::uint32_t i = 0; i < n; ++i) {
                    std::int64_t target = std::int64_t(next) + static_cast<std::int32_t>(core::LoadU32LE(at + 4 + 4 * i));
                    if (outside(target)) Bad("A branch of a method body leads outside the body.");
                    body.targets.push_back(static_cast<std::uint32_t>(target));
                }
                pos = next;
            }
        }
        if (!body.operandsOnly || in.kind != OperandType::None) body.instructions.push_back(in);
    }
    for (const RawInstruction& in : body.instructions)
        if ((in.kind == OperandType::ShortBranch || in.kind == OperandType::Branch) && starts[in.operand] != read)
            Bad("A branch of a method body lands inside an instruction.");
    for (std::uint32_t target : body.targets)
        if (starts[target] != read) Bad("A branch of a method body lands inside an instruction.");

    std::size_t pos = body.headerSize + codeSize;
    while (more) {
        pos = (pos + 3) & ~std::size_t(3);
        std::uint8_t kind = from[pos];
        bool fat = kind & 0x40;
        std::uint32_t size = fat ? (core::LoadU32LE(from.data() + pos) >> 8) : from[pos + 1];
        more = kind & 0x80;
        if (kind & 0x01) {
            std::size_t clauseSize = fat ? 24 : 12;
            std::size_t count = (size - 4) / clauseSize;
            core::ByteReader c(from.subspan(pos + 4, size - 4), core::Overrun::InvalidData);
            for (std::size_t i = 0; i < count; ++i) {
                RawClause clause;
                clause.flags = fat ? c.U32LE() : c.U16LE();
                clause.tryOffset = fat ? c.U32LE() : c.U16LE();
                clause.tryLength = fat ? c.U32LE() : c.U8();
                clause.handlerOffset = fat ? c.U32LE() : c.U16LE();
                clause.handlerLength = fat ? c.U32LE() : c.U8();
                clause.extra = c.U32LE();
                if (std::uint64_t(clause.tryOffset) + clause.tryLength > codeSize ||
                    std::uint64_t(clause.handlerOffset) + clause.handlerLength > codeSize)
                    Bad("An exception clause of a method body reaches past the body.");
                auto bound = [&](std::uint32_t offset, bool end) {
                    if (!(end && offset == codeSize) && !body.IsStart(offset))
                        Bad("An exception clause of a method body has a bound that is no instruction start.");
                };
                bound(clause.tryOffset, false);
                bound(clause.tryOffset + clause.tryLength, true);
                bound(clause.handlerOffset, false);
                bound(clause.handlerOffset + clause.handlerLength, true);
                if ((clause.flags & 7) == static_cast<std::uint32_t>(HandlerKind::Filter)) bound(clause.extra, false);
                body.clauses.push_back(clause);
            }
        }
        pos += size;
    }
}

void DecodeBody(Module& module, const MethodDef& method, ByteSpan from, MethodBody& body) {
    RawBody raw;
    ReadRawBody(from, raw);
    body.original = from.first(raw.extent);
    body.fromImage = true;
    body.maxStack = raw.maxStack;
    body.localVarToken = raw.localVarToken;
    body.initLocals = raw.initLocals;
    body.originalHeaderSize = raw.headerSize;
    body.originalCodeSize = raw.codeSize;
    body.originalInitLocals = body.initLocals;
    body.originalLocalToken = body.localVarToken;
    if (body.localVarToken) {
        const Metadata& m = module.Meta();
        if (TokenTable(body.localVarToken) != Table::StandAloneSig || !m.Valid(Table::StandAloneSig, TokenRid(body.localVarToken)))
            Bad("A method body names a local signature that does not exist.");
        for (auto& t : DecodeLocalSig(m.blobs.At(m.Get(Table::StandAloneSig, TokenRid(body.localVarToken), 0))))
            body.AddLocal(std::move(t));
    }
    body.originalLocalCount = body.locals.size();
    const auto& params = method.Parameters();
    auto param = [&](std::uint64_t index) -> Operand {
        if (index >= params.size()) Bad("An instruction names a parameter that does not exist.");
        return params[index];
    };
    auto local = [&](std::uint64_t index) -> Operand {
        if (index >= body.locals.size()) Bad("An instruction names a local that does not exist.");
        return body.locals[index];
    };

    body.instructions.reserve(raw.instructions.size());
    for (const RawInstruction& r : raw.instructions) {
        Instruction* in = body.Create(r.code);
        in->offset = r.offset;
        body.instructions.push_back(in);
    }
    auto at = [&](std::uint32_t offset) { return body.instructions[raw.InstructionAt(offset)]; };
    for (std::size_t i = 0; i < raw.instructions.size(); ++i) {
        const RawInstruction& r = raw.instructions[i];
        Instruction* in = body.instructions[i];
        const std::uint64_t bits = r.operand;
        switch (Info(r.code).operand) {
        case OperandType::None: break;
        case OperandType::ShortI: in->operand = std::int32_t(static_cast<std::int8_t>(bits)); break;
        case OperandType::I: in->operand = static_cast<std::int32_t>(bits); break;
        case OperandType::I8: in->operand = static_cast<std::int64_t>(bits); break;
        case OperandType::ShortR: {
            float f;
            std::uint32_t u = static_cast<std::uint32_t>(bits);
            std::memcpy(&f, &u, 4);
            in->operand = f;
            break;
        }
        case OperandType::R: {
            double d;
            std::memcpy(&d, &bits, 8);
            in->operand = d;
            break;
        }
        case OperandType::ShortBranch: case OperandType::Branch: in->operand = at(static_cast<std::uint32_t>(bits)); break;
        case OperandType::Switch: {
            std::vector<Instruction*> targets;
            targets.reserve(r.targetCount);
            for (std::uint32_t t = 0; t < r.targetCount; ++t) targets.push_back(at(raw.targets[bits + t]));
            in->operand = std::move(targets);
            break;
        }
        case OperandType::String: {
            std::uint32_t token = static_cast<std::uint32_t>(bits);
            if ((token >> 24) != 0x70) Bad("An ldstr names something other than a user string.");
            in->operand = StringOperand{module.Meta().userStrings.At(token & 0xFFFFFF), token & 0xFFFFFF};
            break;
        }
        case OperandType::ShortVar: case OperandType::Var: in->operand = local(bits); break;
        case OperandType::ShortArg: case OperandType::Arg: in->operand = param(bits); break;
        default: in->operand = TokenOperand{static_cast<std::uint32_t>(bits)}; break;
        }
    }

    auto bound = [&](std::uint32_t offset) -> Instruction* { return offset == raw.codeSize ? nullptr : at(offset); };
    for (const RawClause& c : raw.clauses) {
        body.originalClauses.insert(body.originalClauses.end(),
                                    {c.flags, c.tryOffset, c.tryLength, c.handlerOffset, c.handlerLength, c.extra});
        ExceptionHandler h;
        h.kind = static_cast<HandlerKind>(c.flags & 7);
        h.tryStart = at(c.tryOffset);
        h.tryEnd = bound(c.tryOffset + c.tryLength);
        h.handlerStart = at(c.handlerOffset);
        h.handlerEnd = bound(c.handlerOffset + c.handlerLength);
        if (h.kind == HandlerKind::Filter) h.filterStart = at(c.extra);
        else if (h.kind == HandlerKind::Catch) h.catchType = c.extra;
        body.handlers.push_back(h);
    }
}

namespace {

struct StackEffect {
    int pop = 0, push = 0;
    bool popAll = false;
};

// Gives what one instruction pops and pushes. Most effects are fixed in the opcode table; those of
// calls and returns follow from a signature.
StackEffect EffectOf(Module& module, const MethodDef& method, const Instruction& in) {
    const OpCodeInfo& info = Info(in.code);
    StackEffect e{info.pop, info.push, info.pop == kPopAll};
    // The kPopAll marker is not a count, so it is cleared before anyone can subtract it.
    if (e.popAll) e.pop = 0;
    if (info.pop != kVar && info.push != kVar && in.code != Code::Newobj) return e;
    if (in.code == Code::Ret) {
        const MethodSig& sig = method.Signature();
        // A return pops the value only if the method being encoded returns one.
        e.pop = sig.returnType && sig.returnType->type != ElementType::Void ? 1 : 0;
        e.push = 0;
        return e;
    }
    MethodSig sig;
    try {
        if (in.code == Code::Calli) {
            const Metadata& m = module.Meta();
            std::uint32_t t = in.Token();
            if (TokenTable(t) != Table::StandAloneSig || !m.Valid(Table::StandAloneSig, TokenRid(t))) return {0, 0, false};
            sig = DecodeMethodSig(m.blobs.At(m.Get(Table::StandAloneSig, TokenRid(t), 0)));
        } else {
            sig = module.MethodRef(in.Token()).signature;
        }
    } catch (const Error&) {
        // A call whose signature cannot be resolved counts as having no effect, so that it does
        // not stop the body from being written.
        return {0, 0, false};
    }
    int params = static_cast<int>(sig.parameters.size());
    // With an explicit this, the signature already lists it among the parameters, and counting it
    // again would pop one too many.
    bool hasThis = sig.HasThis() && !(sig.callingConvention & kExplicitThis);
    bool returns = sig.returnType && sig.returnType->type != ElementType::Void;
    // The new object is not on the stack beforehand, so only the constructor's arguments are
    // popped, and the object is pushed although the constructor returns void.
    if (in.code == Code::Newobj) return {params, 1, false};
    // Calli also pops the function pointer. An instance calli with two parameters and a result
    // pops 4 and pushes 1.
    e.pop = params + (hasThis ? 1 : 0) + (in.code == Code::Calli ? 1 : 0);
    e.push = returns ? 1 : 0;
    if (in.code == Code::Jmp) e = {0, 0, false};
    return e;
}

// Walks the code once in list order, tracking the depth and passing it on to branch targets.
// Loading two arguments, adding and returning gives depths of 1, 2, 1 and 0, so the result is 2.
std::uint16_t ComputeMaxStack(Module& module, const MethodDef& method, const MethodBody& body) {
    std::unordered_map<const Instruction*, int> entry;
    for (const auto& h : body.handlers) {
        // The runtime places the exception object on the stack on entry to a catch or filter
        // handler and to the filter code; finally and fault handlers start empty.
        bool withException = h.kind == HandlerKind::Catch || h.kind == HandlerKind::Filter;
        if (h.handlerStart) entry[h.handlerStart] = withException ? 1 : 0;
        if (h.filterStart) entry[h.filterStart] = 1;
    }
    int current = 0, most = 0;
    for (const Instruction* in : body.instructions) {
        // Takes the larger of the depth flowing in from above and the one recorded by a branch or
        // handler.
        if (auto it = entry.find(in); it != entry.end()) current = std::max(current, it->second);
        StackEffect e = EffectOf(module, method, *in);
        // Held at 0 or above, because a call counted without effect can leave the tracked depth
        // too low for the pops that follow.
        current = e.popAll ? 0 : std::max(0, current - e.pop);
        current += e.push;
        most = std::max(most, current);
        // Notes the depth after the instruction for each target. Several branches to one place
        // keep the largest depth.
        auto record = [&](const Instruction* t) {
            if (!t) return;
            int& v = entry.try_emplace(t, current).first->second;
            v = std::max(v, current);
        };
        if (const Instruction* t = in->Target()) record(t);
        if (auto* ts = std::get_if<std::vector<Instruction*>>(&in->operand))
            for (const Instruction* t : *ts) record(t);
        Flow f = Info(in->code).flow;
        // Nothing falls through to the next instruction, so its depth comes only from what was
        // recorded for it. The targets must be recorded before this reset.
        if (f == Flow::Branch || f == Flow::Return || f == Flow::Throw) current = 0;
    }
    return static_cast<std::uint16_t>(std::min(most, 0xFFFF));
}

void Put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Lays the instructions out, widening every short branch whose target is
// out of its reach; repeats because widening moves later code.
void LayOut(MethodBody& body) {
    // Only widening happens here, so the loop ends. The last pass changes nothing, which leaves
    // the offsets right for EncodeBody.
    for (bool changed = true; changed;) {
        changed = false;
        body.ComputeOffsets();
        for (Instruction* in : body.instructions) {
            if (!IsShortBranch(in->code)) continue;
            Instruction* t = in->Target();
            if (!t) continue;
            // A short branch at 10 ends at 12, so a target at 140 is 128 away, one too far, and
            // the branch is widened.
            std::int64_t delta = std::int64_t(t->offset) - (std::int64_t(in->offset) + 2);
            if (delta < -128 || delta > 127) {
                in->code = LongForm(in->code);
                changed = true;
            }
        }
    }
}

}  // namespace

// Writes the body out, after LayOut has given the instructions their final offsets. It changes the
// body: branches may widen, locals are numbered, and string offsets, the local signature token and
// the stack depth are stored back.
EncodedBody EncodeBody(Module& module, const MethodDef& method, MethodBody& body) {
    for (Instruction* in : body.instructions)
        if (!IsDefined(in->code)) throw InvalidDataError("A method body holds an unknown opcode.");
    LayOut(body);
    for (std::size_t i = 0; i < body.locals.size(); ++i) body.locals[i]->index = static_cast<std::uint32_t>(i);
    // The last instruction's offset plus its size is the length of the code; an empty list gives
    // 0.
    std::uint32_t codeSize = body.instructions.empty() ? 0 : body.instructions.back()->offset + InstructionSize(*body.instructions.back());
    // A null end bound means the end of the code, matching what DecodeBody stores.
    auto endOffset = [codeSize](const Instruction* in) { return in ? in->offset : codeSize; };
    // An instruction taken out of the list keeps its old offset, which would be written as a
    // plausible but wrong target. The search is linear for each reference.
    auto checkIn = [&body](const Instruction* in) {
        if (!in) return;
        if (std::find(body.instructions.begin(), body.instructions.end(), in) == body.instructions.end())
            throw InvalidDataError("A branch or exception clause refers to an instruction outside the body.");
    };

    Bytes code;
    code.reserve(codeSize);
    UserStringHeap& us = module.Meta().userStrings;
    for (Instruction* in : body.instructions) {
        std::uint16_t v = static_cast<std::uint16_t>(in->code);
        if (v >= 0xFE00) code.push_back(0xFE);
        code.push_back(static_cast<std::uint8_t>(v));
        // Branch and switch displacements count from here, the end of the instruction.
        std::uint32_t next = in->offset + InstructionSize(*in);
        auto varIndex = [&](bool local) -> std::uint32_t {
            if (local) {
                auto* l = std::get_if<Local*>(&in->operand);
                if (!l || !*l) throw InvalidDataError("A local instruction has no local.");
                return (*l)->index;
            }
            auto* p = std::get_if<Parameter*>(&in->operand);
            if (!p || !*p) throw InvalidDataError("An argument instruction has no parameter.");
            return (*p)->index;
        };
        switch (Info(in->code).operand) {
        case OperandType::None: break;
        case OperandType::ShortI: {
            auto* i = std::get_if<std::int32_t>(&in->operand);
            code.push_back(static_cast<std::uint8_t>(i ? *i : 0));
            break;
        }
        case OperandType::I: {
            auto* i = std::get_if<std::int32_t>(&in->operand);
            Put32(code, static_cast<std::uint32_t>(i ? *i : 0));
            break;
        }
        case OperandType::I8: {
            auto* i = std::get_if<std::int64_t>(&in->operand);
            std::uint64_t u = static_cast<std::uint64_t>(i ? *i : 0);
            Put32(code, static_cast<std::uint32_t>(u));
            Put32(code, static_cast<std::uint32_t>(u >> 32));
            break;
        }
        case OperandType::ShortR: {
            auto* f = std::get_if<float>(&in->operand);
            std::uint32_t u = 0;
            float value = f ? *f : 0.0f;
            // Copies the bits rather than converting the value, so NaN payloads and negative zero
            // survive.
            std::memcpy(&u, &value, 4);
            Put32(code, u);
            break;
        }
        case OperandType::R: {
            auto* d = std::get_if<double>(&in->operand);
            std::uint64_t u = 0;
            double value = d ? *d : 0.0;
            std::memcpy(&u, &value, 8);
            Put32(code, static_cast<std::uint32_t>(u));
            Put32(code, static_cast<std::uint32_t>(u >> 32));
            break;
        }
        case OperandType::ShortBranch: case OperandType::Branch: {
            Instruction* t = in->Target();
            if (!t) throw InvalidDataError("A branch has no target.");
            checkIn(t);
            std::int64_t delta = std::int64_t(t->offset) - std::int64_t(next);
            if (Info(in->code).operand == OperandType::ShortBranch) code.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(delta)));
            else Put32(code, static_cast<std::uint32_t>(static_cast<std::int32_t>(delta)));
            break;
        }
        case OperandType::Switch: {
            auto* ts = std::get_if<std::vector<Instruction*>>(&in->operand);
            if (!ts) throw InvalidDataError("A switch has no targets.");
            Put32(code, static_cast<std::uint32_t>(ts->size()));
            for (Instruction* t : *ts) {
                if (!t) throw InvalidDataError("A branch has no target.");
                checkIn(t);
                Put32(code, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::int64_t(t->offset) - std::int64_t(next))));
            }
            break;
        }
        case OperandType::String: {
            auto* s = std::get_if<StringOperand>(&in->operand);
            if (!s) throw InvalidDataError("An ldstr has no string.");
            std::uint32_t offset = s->heapOffset;
            bool reuse = false;
            if (offset != 0) {
                try {
                    // The stored offset is used again only while the heap still gives the same
                    // text there. Without this, unchanged strings could get new tokens, and the
                    // code would no longer match the original bytes.
                    reuse = us.At(offset) == s->text;
                } catch (const InvalidDataError&) {
                    reuse = false;
                }
            }
            if (!reuse) offset = us.Add(s->text);
            // Remembered so that the next write finds the string again instead of adding it a
            // second time.
            s->heapOffset = offset;
            Put32(code, 0x70000000 | offset);
            break;
        }
        case OperandType::ShortVar: code.push_back(static_cast<std::uint8_t>(varIndex(true))); break;
        case OperandType::Var: Put16(code, varIndex(true)); break;
        case OperandType::ShortArg: code.push_back(static_cast<std::uint8_t>(varIndex(false))); break;
        case OperandType::Arg: Put16(code, varIndex(false)); break;
        default: Put32(code, in->Token()); break;
        }
    }

    // Six values per clause, in the same order as originalClauses, so the two lists compare
    // directly.
    std::vector<std::uint32_t> clauses;
    for (const auto& h : body.handlers) {
        for (const Instruction* in : {h.tryStart, h.tryEnd, h.handlerStart, h.handlerEnd, h.filterStart}) checkIn(in);
        if (!h.tryStart || !h.handlerStart) throw InvalidDataError("An exception clause has no start.");
        std::uint32_t tryOff = h.tryStart->offset, hOff = h.handlerStart->offset;
        std::uint32_t tryEnd = endOffset(h.tryEnd), hEnd = endOffset(h.handlerEnd);
        // Moving instructions can put an end before its start, and the unsigned lengths below
        // would then wrap.
        if (tryEnd < tryOff || hEnd < hOff) throw InvalidDataError("An exception clause ends before it starts.");
        std::uint32_t extra = h.kind == HandlerKind::Filter ? (h.filterStart ? h.filterStart->offset : 0)
                              : h.kind == HandlerKind::Catch ? h.catchType : 0;
        clauses.insert(clauses.end(), {static_cast<std::uint32_t>(h.kind), tryOff, tryEnd - tryOff, hOff, hEnd - hOff, extra});
    }

    // A body keeps its local signature while its locals stay as they were
    // read (or as the last write gave them a signature).
    bool localsUnchanged = body.localVarToken == body.originalLocalToken && body.locals.size() == body.originalLocalCount;
    // The sizes are compared before std::equal, which reads as many original bytes as the new code
    // has.
    if (body.fromImage && localsUnchanged && body.initLocals == body.originalInitLocals && codeSize == body.originalCodeSize &&
        clauses == body.originalClauses &&
        std::equal(code.begin(), code.end(), body.original.begin() + static_cast<std::ptrdiff_t>(body.originalHeaderSize))) {
        bool fat = (body.original[0] & 3) == 3;
        return {Bytes(body.original.begin(), body.original.end()), fat};
    }
    if (!localsUnchanged) {
        if (body.locals.empty()) {
            body.localVarToken = 0;
        } else {
            std::vector<TypeSigPtr> types;
            for (Local* l : body.locals) types.push_back(l->type);
            // Adds a signature for the present locals. The token and count are then stored as the
            // new baseline, so that another write does not add one again.
            body.localVarToken = module.AddLocalSig(types);
        }
        body.originalLocalToken = body.localVarToken;
        body.originalLocalCount = body.locals.size();
    }
    std::uint16_t maxStack = ComputeMaxStack(module, method, body);
    // A body read from the image never gets a smaller stack than it declared. One with a tiny
    // header stays at 8, which still allows a tiny header below.
    if (body.fromImage) maxStack = std::max(maxStack, body.maxStack);
    body.maxStack = maxStack;

    EncodedBody out;
    // A tiny header has only six bits for the size, implies a stack of 8, and has no place for
    // locals, clauses or the init flag. Whatever needs one of these gets the fat header.
    bool tiny = codeSize < 64 && maxStack <= 8 && body.localVarToken == 0 && clauses.empty() && !body.initLocals;
    if (tiny) {
        // Ten bytes of code give 10 << 2 | 2, which is 0x2A.
        out.bytes.push_back(static_cast<std::uint8_t>(codeSize << 2 | 2));
        out.bytes.insert(out.bytes.end(), code.begin(), code.end());
        return out;
    }
    out.fat = true;
    // The 3 on top is the header size in four-byte units and the low 3 marks the fat format. With
    // zeroed locals and clauses the flags become 0x301B.
    std::uint16_t flags = 0x3003 | (body.initLocals ? 0x10 : 0) | (clauses.empty() ? 0 : 0x08);
    Put16(out.bytes, flags);
    Put16(out.bytes, maxStack);
    Put32(out.bytes, codeSize);
    Put32(out.bytes, body.localVarToken);
    out.bytes.insert(out.bytes.end(), code.begin(), code.end());
    // The padding is counted from the start of the body, as BodyExtent and DecodeBody do when they
    // look for the section.
    if (!clauses.empty()) {
        while (out.bytes.size() % 4) out.bytes.push_back(0);
        std::size_t n = clauses.size() / 6;
        // The size must fit in one byte, so 20 clauses (244) can be small and 21 (256) cannot.
        bool small = n * 12 + 4 <= 255;
        for (std::size_t i = 0; small && i < n; ++i) {
            const std::uint32_t* c = &clauses[i * 6];
            // Small clauses hold offsets in two bytes and lengths in one. A single try block of
            // 256 bytes makes the whole section fat, as the two forms cannot be mixed within it.
            small = c[1] <= 0xFFFF && c[2] <= 0xFF && c[3] <= 0xFFFF && c[4] <= 0xFF;
        }
        if (small) {
            out.bytes.push_back(0x01);
            out.bytes.push_back(static_cast<std::uint8_t>(n * 12 + 4));
            Put16(out.bytes, 0);
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t* c = &clauses[i * 6];
                Put16(out.bytes, c[0]);
                Put16(out.bytes, c[1]);
                out.bytes.push_back(static_cast<std::uint8_t>(c[2]));
                Put16(out.bytes, c[3]);
                out.bytes.push_back(static_cast<std::uint8_t>(c[4]));
                Put32(out.bytes, c[5]);
            }
        } else {
            std::uint32_t size = static_cast<std::uint32_t>(n * 24 + 4);
            // The low byte marks a fat exception section and the upper three hold its size: one
            // clause gives 28, so the word is 0x1C41.
            Put32(out.bytes, 0x41 | (size << 8));
            for (std::uint32_t v : clauses) Put32(out.bytes, v);
        }
    }
    return out;
}

}  // namespace vesk::il
