#include "platform/il/body_check.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "core/errors.h"
#include "platform/il/heaps.h"
#include "platform/il/metadata.h"
#include "platform/il/type_sig.h"

namespace vesk::il {
namespace {

[[noreturn]] void Refuse(const std::string& what) { throw InvalidDataError(what); }

// "ldfld at IL_001a", as disassemblers name an instruction.
std::string Where(const RawInstruction& in) {
    char offset[16];
    std::snprintf(offset, sizeof offset, "IL_%04x", in.offset);
    return std::string(Info(in.code).name) + " at " + offset;
}

bool IsType(Table t) { return t == Table::TypeDef || t == Table::TypeRef || t == Table::TypeSpec; }

constexpr std::uint64_t Bit(Table t) { return std::uint64_t(1) << static_cast<int>(t); }

// The tables whose rows an opcode's token may name, by its operand kind.
std::uint64_t TablesTaken(OperandType kind) {
    constexpr std::uint64_t types = Bit(Table::TypeDef) | Bit(Table::TypeRef) | Bit(Table::TypeSpec);
    constexpr std::uint64_t methods = Bit(Table::MethodDef) | Bit(Table::MemberRef) | Bit(Table::MethodSpec);
    constexpr std::uint64_t fields = Bit(Table::Field) | Bit(Table::MemberRef);
    switch (kind) {
    case OperandType::Method: return methods;
    case OperandType::Field: return fields;
    case OperandType::Type: return types;
    case OperandType::Sig: return Bit(Table::StandAloneSig);
    default: return types | methods | fields;  // ldtoken
    }
}

}  // namespace

void BodyCheck::Check(ByteSpan from) {
    ReadRawBody(from, body_);
    LocalSignature();
    Operands();
    if (!body_.clauses.empty()) Clauses();
}

void BodyCheck::LocalSignature() const {
    const std::uint32_t token = body_.localVarToken;
    if (token == 0) return;
    if (TokenTable(token) != Table::StandAloneSig || !meta_.Valid(Table::StandAloneSig, TokenRid(token)))
        Refuse("A method body names a local signature that does not exist.");
    // The signature's own contents are checked with the other stand-alone
    // signatures; here only that it is one of locals.
    ByteSpan sig = meta_.blobs.At(meta_.Get(Table::StandAloneSig, TokenRid(token), 0));
    if (sig.empty() || sig[0] != kLocalSig) Refuse("A method body's local signature is no local signature.");
}

void BodyCheck::Operands() {
    // The kinds that take a token lie together, from Method to Sig.
    for (const RawInstruction& in : body_.instructions) {
        if (in.kind < OperandType::Method || in.kind > OperandType::Sig) continue;
        if (in.kind == OperandType::String) UserString(in, static_cast<std::uint32_t>(in.operand));
        else Token(in, static_cast<std::uint32_t>(in.operand));
    }
}

bool BodyCheck::IsFieldReference(std::uint32_t rid) {
    if (memberRefKinds_.empty()) memberRefKinds_.assign(meta_.Rows(Table::MemberRef) + 1, 0);
    std::uint8_t& kind = memberRefKinds_[rid];
    if (kind == 0) kind = IsFieldSig(meta_.blobs.At(meta_.Get(Table::MemberRef, rid, 2))) ? 1 : 2;
    return kind == 1;
}

void BodyCheck::Token(const RawInstruction& in, std::uint32_t token) {
    const Table t = TokenTable(token);
    const std::uint32_t rid = TokenRid(token);
    const OperandType kind = in.kind;
    if (static_cast<int>(t) >= kTableCount || !(TablesTaken(kind) & Bit(t)))
        Refuse("The token of " + Where(in) + " names a table that the opcode does not take.");
    if (!meta_.Valid(t, rid)) Refuse("The token of " + Where(in) + " names a row that does not exist.");
    if (t == Table::MemberRef && kind != OperandType::Tok && IsFieldReference(rid) != (kind == OperandType::Field))
        Refuse("The token of " + Where(in) + " names a member of the wrong kind.");
    if (t == Table::StandAloneSig) {
        ByteSpan sig = meta_.blobs.At(meta_.Get(Table::StandAloneSig, rid, 0));
        if (sig.empty() || sig[0] == kLocalSig || IsFieldSig(sig))
            Refuse("The token of " + Where(in) + " names a signature that is no method's.");
    }
}

void BodyCheck::UserString(const RawInstruction& in, std::uint32_t token) {
    if ((token >> 24) != 0x70) Refuse("The token of " + Where(in) + " names something other than a user string.");
    if (userStringStarts_.empty()) {
        // Entries lie back to back from offset 0; the walk stops where one
        // would run past the heap, so no entry after that point exists.
        ByteSpan heap = meta_.userStrings.Original();
        userStringStarts_.assign(heap.size() + 1, false);
        for (std::size_t pos = 0; pos < heap.size();) {
            std::size_t start = pos;
            std::uint32_t length = 0;
            if (!ReadCompressed(heap, pos, length) || length > heap.size() - pos) break;
            userStringStarts_[start] = true;
            pos += length;
        }
    }
    const std::uint32_t offset = token & 0xFFFFFF;
    if (offset >= userStringStarts_.size() - 1 || !userStringStarts_[offset])
        Refuse("The user string of " + Where(in) + " is no entry of the #US heap.");
}

void BodyCheck::Clauses() {
    blocks_.clear();
    for (std::uint32_t i = 0; i < body_.clauses.size(); ++i) {
        const RawClause& c = body_.clauses[i];
        const std::uint32_t kind = c.flags;
        const std::uint32_t tryEnd = c.tryOffset + c.tryLength, handlerEnd = c.handlerOffset + c.handlerLength;
        auto overlapsTry = [&](std::uint32_t start, std::uint32_t end) { return start < tryEnd && c.tryOffset < end; };
        if (kind != 0 && kind != 1 && kind != 2 && kind != 4) Refuse("An exception clause of a method body has an unknown kind.");
        if (overlapsTry(c.handlerOffset, handlerEnd)) Refuse("An exception clause's handler overlaps its own try block.");
        if (kind == static_cast<std::uint32_t>(HandlerKind::Filter)) {
            // The filter's block runs from its start up to the handler.
            if (c.extra >= c.handlerOffset || overlapsTry(c.extra, c.handlerOffset))
                Refuse("An exception clause's filter does not lie just before its handler, outside its try block.");
            blocks_.push_back({c.extra, c.handlerOffset, i, false});
        }
        if (kind == static_cast<std::uint32_t>(HandlerKind::Catch) &&
            (!IsType(TokenTable(c.extra)) || !meta_.Valid(TokenTable(c.extra), TokenRid(c.extra))))
            Refuse("An exception clause catches a type that does not exist.");
        blocks_.push_back({c.tryOffset, tryEnd, i, true});
        blocks_.push_back({c.handlerOffset, handlerEnd, i, false});
    }

    // Sorted by start, the enclosing block first, the blocks nest when each
    // one ends no later than every open block it starts in: a stack holds the
    // open blocks. Along with each, the lowest clause among the try blocks
    // that strictly enclose it, and among those of exactly its extent.
    std::sort(blocks_.begin(), blocks_.end(), [](const Block& a, const Block& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.end != b.end) return a.end > b.end;
        return a.clause < b.clause;
    });
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    std::vector<Open>& open = open_;
    open.clear();
    for (const Block& b : blocks_) {
        while (!open.empty() && open.back().block->end <= b.start) open.pop_back();
        Open entry{&b, kNone, b.isTry ? b.clause : kNone};
        if (!open.empty()) {
            const Open& top = open.back();
            if (b.end > top.block->end) Refuse("Two exception clauses of a method body overlap without nesting.");
            if (top.block->start == b.start && top.block->end == b.end) {
                entry.outerTry = top.outerTry;
                entry.sameTry = std::min(entry.sameTry, top.sameTry);
            } else {
                entry.outerTry = std::min(top.outerTry, top.sameTry);
            }
        }
        if (b.isTry && entry.outerTry != kNone && b.clause > entry.outerTry)
            Refuse("An exception clause of a method body comes after a clause whose try block encloses its own.");
        open.push_back(entry);
    }
    Jumps();
}

void BodyCheck::Jumps() {
    // Every branch, leave and switch target with the instruction it leaves,
    // in the order of the targets.
    jumps_.clear();
    for (const RawInstruction& in : body_.instructions) {
        if (in.kind == OperandType::ShortBranch || in.kind == OperandType::Branch)
            jumps_.push_back({static_cast<std::uint32_t>(in.operand), in.offset});
        else if (in.kind == OperandType::Switch)
            for (std::uint32_t t = 0; t < in.targetCount; ++t) jumps_.push_back({body_.targets[in.operand + t], in.offset});
    }
    std::sort(jumps_.begin(), jumps_.end());

    // A jump may enter a try block at its first instruction, and no other
    // block: the innermost block around the target that is not a try block
    // starting there must hold the jump too. The blocks around each target
    // are those open in a sweep over the sorted blocks.
    std::vector<const Block*>& around = around_;
    around.clear();
    std::size_t next = 0;
    for (const auto& [target, from] : jumps_) {
        while (next < blocks_.size() && blocks_[next].start <= target) {
            while (!around.empty() && around.back()->end <= blocks_[next].start) around.pop_back();
            around.push_back(&blocks_[next++]);
        }
        while (!around.empty() && around.back()->end <= target) around.pop_back();
        auto it = around.rbegin();
        while (it != around.rend() && (*it)->isTry && (*it)->start == target) ++it;
        if (it != around.rend() && (from < (*it)->start || from >= (*it)->end))
            Refuse((*it)->isTry ? "A branch of a method body enters a try block past its first instruction."
                                : "A branch of a method body enters an exception handler from outside it.");
    }
}

}  // namespace vesk::il
