#pragma once
// Decoded signatures (ECMA-335 II.23.2): types, method and field
// signatures, local-variable lists and generic instantiations. Tokens in a
// signature name TypeDef, TypeRef or TypeSpec rows of the module it came from.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace vesk::il {

enum class ElementType : std::uint8_t {
    End = 0x00, Void = 0x01, Boolean = 0x02, Char = 0x03, I1 = 0x04, U1 = 0x05, I2 = 0x06, U2 = 0x07,
    I4 = 0x08, U4 = 0x09, I8 = 0x0A, U8 = 0x0B, R4 = 0x0C, R8 = 0x0D, String = 0x0E, Ptr = 0x0F,
    ByRef = 0x10, ValueType = 0x11, Class = 0x12, Var = 0x13, Array = 0x14, GenericInst = 0x15,
    TypedByRef = 0x16, I = 0x18, U = 0x19, FnPtr = 0x1B, Object = 0x1C, SzArray = 0x1D, MVar = 0x1E,
    CModReqd = 0x1F, CModOpt = 0x20, Internal = 0x21, Sentinel = 0x41, Pinned = 0x45,
};

struct MethodSig;
struct TypeSig;
using TypeSigPtr = std::shared_ptr<const TypeSig>;

struct TypeSig {
    ElementType type = ElementType::Void;
    std::uint32_t token = 0;           // Class, ValueType, CMod*: the named type
    TypeSigPtr next;                   // element of Ptr, ByRef, arrays, CMod*, Pinned, GenericInst's type
    std::vector<TypeSigPtr> arguments;  // GenericInst
    std::uint32_t number = 0;          // Var, MVar: the index; Array: the rank
    std::vector<std::uint32_t> sizes;  // Array
    std::vector<std::int32_t> lowBounds;
    std::shared_ptr<const MethodSig> method;  // FnPtr

    static TypeSigPtr Primitive(ElementType t);
    static TypeSigPtr Named(ElementType classOrValueType, std::uint32_t token);
    static TypeSigPtr Wrap(ElementType t, TypeSigPtr element);
};

enum CallingConvention : std::uint8_t {
    kDefault = 0x0, kVarArg = 0x5, kField = 0x6, kLocalSig = 0x7, kProperty = 0x8, kGenericInstSig = 0xA,
    kGeneric = 0x10, kHasThis = 0x20, kExplicitThis = 0x40,
};

struct MethodSig {
    std::uint8_t callingConvention = kDefault;  // with kHasThis etc.
    std::uint32_t genericCount = 0;
    TypeSigPtr returnType;
    std::vector<TypeSigPtr> parameters;
    std::uint32_t sentinelAt = UINT32_MAX;  // index of the first vararg parameter
    bool HasThis() const { return callingConvention & kHasThis; }
};

// Decoders: malformed blobs throw InvalidDataError. Bytes after a complete
// signature are ignored here; the blob itself is kept, so they survive.
TypeSigPtr DecodeTypeSig(ByteSpan blob, std::size_t& pos);
MethodSig DecodeMethodSig(ByteSpan blob);          // methods, member refs, properties, stand-alone
TypeSigPtr DecodeFieldSig(ByteSpan blob);
std::vector<TypeSigPtr> DecodeLocalSig(ByteSpan blob);
std::vector<TypeSigPtr> DecodeGenericInst(ByteSpan blob);  // MethodSpec instantiations
bool IsFieldSig(ByteSpan blob);

void EncodeTypeSig(Bytes& out, const TypeSig& sig);
Bytes EncodeMethodSig(const MethodSig& sig);
Bytes EncodeFieldSig(const TypeSig& sig);
Bytes EncodeLocalSig(const std::vector<TypeSigPtr>& locals);
Bytes EncodeGenericInst(const std::vector<TypeSigPtr>& arguments);

}  // namespace vesk::il
