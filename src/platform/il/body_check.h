#pragma once
// Method bodies checked against the metadata they name, for the image check
// in front of a runtime that compiles them (ECMA-335 III.1.7, without
// following the types on the stack): a runtime such as Mono takes a token
// in IL as a row of the table it expects, a user string as a whole #US
// entry and the exception clauses as properly nested blocks, and ends the
// process when they are not.
//
// A body reads as a RawBody first (every opcode known, every operand inside
// the code, every branch target and clause bound an instruction start);
// then
//   - each token names a row that exists, of a table its opcode takes (a
//     member reference of the kind the opcode takes, a stand-alone
//     signature of calli that is a method's);
//   - each ldstr names the start of a #US entry;
//   - each clause has a known kind, its handler and filter outside its try
//     block, the filter just before the handler, a catch type that exists;
//     the blocks of all clauses are disjoint or nested, and a try block comes
//     before the try blocks that enclose it (ECMA-335 II.19); no branch
//     enters a handler or filter from outside, nor a try block past its
//     first instruction (ECMA-335 I.12.4.2.8);
//   - the local signature is a stand-alone signature row holding a local
//     signature.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "platform/il/method_body.h"

namespace vesk::il {

class Metadata;

// What the checks of one image's bodies share, read by every worker at once:
// the #US entry starts (one walk of the heap) and, per member reference, its
// kind once a token named it.
class BodyCheckShared {
public:
    explicit BodyCheckShared(const Metadata& meta);

    const Metadata& meta;
    bool IsUserString(std::uint32_t offset) const { return offset < userStringStarts_.size() && userStringStarts_[offset]; }
    // Of an existing MemberRef row.
    bool IsFieldReference(std::uint32_t rid) const;

private:
    std::vector<bool> userStringStarts_;
    // 0 not read, 1 field, 2 method; workers that read a row at once store
    // the same kind.
    std::unique_ptr<std::atomic<std::uint8_t>[]> memberRefKinds_;
};

// The scratch of one worker, reused from body to body.
class BodyCheck {
public:
    explicit BodyCheck(const BodyCheckShared& shared) : shared_(shared), meta_(shared.meta) { body_.operandsOnly = true; }

    // Checks the body at the start of `from`; a fault throws InvalidDataError
    // naming it.
    void Check(ByteSpan from);

private:
    void LocalSignature() const;
    void Operands();
    void Token(const RawInstruction& in, std::uint32_t token);
    void UserString(const RawInstruction& in, std::uint32_t token);
    void Clauses();
    void Jumps();

    struct Block {
        std::uint32_t start = 0, end = 0;
        std::uint32_t clause = 0;
        bool isTry = false;
    };

    // A block open at a point of the sweep over the sorted blocks, with the
    // lowest clause among the try blocks that strictly enclose it, and among
    // those of exactly its extent.
    struct Open {
        const Block* block;
        std::uint32_t outerTry, sameTry;
    };

    const BodyCheckShared& shared_;
    const Metadata& meta_;
    RawBody body_;
    std::vector<Block> blocks_;
    std::vector<Open> open_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> jumps_;  // (target, source) offsets
    std::vector<const Block*> around_;
};

// A method's body as the image check found it: its MethodDef row and where
// its bytes start.
struct BodyAt {
    std::uint32_t row = 0;
    ByteSpan from;
};

// Checks the bodies, on the thread pool when there are many; the refusal is
// the one a check in row order makes, of the first faulty body, with the
// method named: "FAULT (the body of row R of the MethodDef table)".
void CheckBodies(const Metadata& meta, std::span<const BodyAt> bodies);

}  // namespace vesk::il
