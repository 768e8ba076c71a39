#pragma once
// Brings methods and types of another loaded module into a target module
// as references. A definition of the source module is referred to through
// an assembly reference under the source's own identity; the mapper hook is
// asked first for every type reference being imported; where the imported
// thing turns out to be one of the target's own definitions, that
// definition is used; where the target lacks it, the reference goes through
// an assembly reference of the target's name. Core-library types go through the target's own
// core-library reference.

#include <cstdint>
#include <functional>

#include "platform/il/module.h"

namespace vesk::il {

class Importer {
public:
    // Given the source module and one of its TypeRef tokens, a replacement
    // token of the target module, or 0 for the ordinary import.
    using Mapper = std::function<std::uint32_t(const Module& source, std::uint32_t typeRef)>;

    explicit Importer(Module& target, Mapper mapper = {}) : target_(target), mapper_(std::move(mapper)) {}

    // A method token of `source` (MethodDef, MemberRef or MethodSpec) as a
    // token of the target.
    std::uint32_t ImportMethod(const Module& source, std::uint32_t method);
    // A field token of `source` (Field or a field MemberRef).
    std::uint32_t ImportField(const Module& source, std::uint32_t field);
    // A type token of `source` (TypeDef, TypeRef or TypeSpec).
    std::uint32_t ImportType(const Module& source, std::uint32_t type);
    TypeSigPtr ImportSig(const Module& source, const TypeSigPtr& sig);
    MethodSig ImportMethodSig(const Module& source, const MethodSig& sig);

private:
    std::uint32_t ImportScope(const Module& source, std::uint32_t scope);
    // 0 when the source carries the target's own name, unless asked for
    // the reference all the same.
    std::uint32_t SourceAssemblyRef(const Module& source, bool evenUnderTargetName = false);
    // A TypeRef that the source places in the target's own assembly but
    // the target does not define: the ordinary reference, through an
    // assembly reference of that name (nested types under their outer
    // type's reference). Only code that uses it fails, when it runs; the
    // import itself is no error, so one absent type cannot stop a whole
    // patch run.
    std::uint32_t ReferenceUnderTargetName(const Module& source, std::uint32_t typeRef);
    std::uint32_t OwnDefinition(std::string_view fullName) const;
    bool HasTargetName(std::string_view name) const;

    Module& target_;
    Mapper mapper_;
};

// The public-key token of a public key (the last eight bytes of its SHA-1
// digest, reversed).
Bytes PublicKeyToken(ByteSpan publicKey);

}  // namespace vesk::il
