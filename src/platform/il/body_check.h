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

#include <cstdint>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "platform/il/method_body.h"

namespace vesk::il {

class Metadata;

class BodyCheck {
public:
    explicit BodyCheck(const Metadata& meta) : meta_(meta) { body_.operandsOnly = true; }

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
    bool IsFieldReference(std::uint32_t rid);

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

    const Metadata& meta_;
    RawBody body_;              // reused from body to body
    std::vector<Block> blocks_;  // likewise
    std::vector<Open> open_;     // likewise
    std::vector<std::pair<std::uint32_t, std::uint32_t>> jumps_;  // likewise: (target, source) offsets
    std::vector<const Block*> around_;                           // likewise
    std::vector<bool> userStringStarts_;       // made at the first ldstr
    std::vector<std::uint8_t> memberRefKinds_;  // per MemberRef row: 0 not read, 1 field, 2 method
};

}  // namespace vesk::il
