#include "platform/il/type_sig.h"

#include <array>

#include "core/errors.h"
#include "platform/il/heaps.h"
#include "platform/il/metadata_schema.h"

namespace vesk::il {
namespace {

[[noreturn]] void Bad() { throw InvalidDataError("A signature blob is malformed."); }

std::uint8_t Byte(ByteSpan b, std::size_t& pos) {
    if (pos >= b.size()) Bad();
    return b[pos++];
}

std::uint32_t Compressed(ByteSpan b, std::size_t& pos) {
    std::uint32_t v = 0;
    if (!ReadCompressed(b, pos, v)) Bad();
    return v;
}

// The sign sits in the lowest bit with the value above it, so the byte width is needed to know
// where to extend the sign: after 6, 13 or 28 value bits. The single byte 0x7D is 125, so negative
// with 62 left; setting the bits from 6 up gives -2.
std::int32_t CompressedSigned(ByteSpan b, std::size_t& pos) {
    std::size_t start = pos;
    std::uint32_t v = Compressed(b, pos);
    std::size_t width = pos - start;
    bool negative = v & 1;
    v >>= 1;
    if (!negative) return static_cast<std::int32_t>(v);
    std::uint32_t bits = width == 1 ? 6 : width == 2 ? 13 : 28;
    return static_cast<std::int32_t>(v | (~0u << bits));
}

// A zero token is refused like an undecodable one, so a decoded node that names a type holds a
// nonzero token.
std::uint32_t TypeToken(ByteSpan b, std::size_t& pos) {
    std::uint32_t token = 0;
    if (!DecodeCoded(CodedIndex::TypeDefOrRef, Compressed(b, pos), token) || token == 0) Bad();
    return token;
}

// Nesting is dictated by the blob, so without a limit a long run of Ptr bytes could exhaust the
// stack. Counted from depth 0, a type under 64 wrappers still decodes and one under 65 does not.
constexpr int kMaxDepth = 64;

TypeSigPtr Decode(ByteSpan b, std::size_t& pos, int depth);
MethodSig DecodeMethod(ByteSpan b, std::size_t& pos, int depth);

// Signatures are immutable once decoded, so every occurrence of a
// primitive shares one node: most nodes of a signature are primitives, and
// a large module's signatures would otherwise cost an allocation each.
TypeSigPtr SharedPrimitive(ElementType t) {
    static const auto nodes = [] {
        std::array<TypeSigPtr, 0x20> all;
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = TypeSig::Primitive(static_cast<ElementType>(i));
        return all;
    }();
    return nodes[static_cast<std::size_t>(t)];
}

TypeSigPtr Decode(ByteSpan b, std::size_t& pos, int depth) {
    if (depth > kMaxDepth) Bad();
    auto t = static_cast<ElementType>(Byte(b, pos));
    switch (t) {
    case ElementType::Void: case ElementType::Boolean: case ElementType::Char: case ElementType::I1:
    case ElementType::U1: case ElementType::I2: case ElementType::U2: case ElementType::I4:
    case ElementType::U4: case ElementType::I8: case ElementType::U8: case ElementType::R4:
    case ElementType::R8: case ElementType::String: case ElementType::TypedByRef: case ElementType::I:
    case ElementType::U: case ElementType::Object:
        return SharedPrimitive(t);
    default:
        break;
    }
    auto sig = std::make_shared<TypeSig>();
    sig->type = t;
    switch (t) {
    case ElementType::Sentinel:
        break;
    case ElementType::Ptr: case ElementType::ByRef: case ElementType::SzArray: case ElementType::Pinned:
        sig->next = Decode(b, pos, depth + 1);
        break;
    case ElementType::ValueType: case ElementType::Class:
        sig->token = TypeToken(b, pos);
        break;
    case ElementType::CModReqd: case ElementType::CModOpt:
        sig->token = TypeToken(b, pos);
        sig->next = Decode(b, pos, depth + 1);
        break;
    case ElementType::Var: case ElementType::MVar:
        sig->number = Compressed(b, pos);
        break;
    case ElementType::Array: {
        sig->next = Decode(b, pos, depth + 1);
        sig->number = Compressed(b, pos);
        std::uint32_t n = Compressed(b, pos);
        if (n > b.size()) Bad();
        for (std::uint32_t i = 0; i < n; ++i) sig->sizes.push_back(Compressed(b, pos));
        n = Compressed(b, pos);
        if (n > b.size()) Bad();
        for (std::uint32_t i = 0; i < n; ++i) sig->lowBounds.push_back(CompressedSigned(b, pos));
        break;
    }
    case ElementType::GenericInst: {
        sig->next = Decode(b, pos, depth + 1);
        if (sig->next->type != ElementType::Class && sig->next->type != ElementType::ValueType) Bad();
        std::uint32_t n = Compressed(b, pos);
        if (n == 0 || n > b.size()) Bad();
        for (std::uint32_t i = 0; i < n; ++i) sig->arguments.push_back(Decode(b, pos, depth + 1));
        break;
    }
    case ElementType::FnPtr:
        sig->method = std::make_shared<MethodSig>(DecodeMethod(b, pos, depth + 1));
        break;
    default:
        Bad();
    }
    return sig;
}

MethodSig DecodeMethod(ByteSpan b, std::size_t& pos, int depth) {
    MethodSig m;
    m.callingConvention = Byte(b, pos);
    if (m.callingConvention & kGeneric) m.genericCount = Compressed(b, pos);
    std::uint32_t count = Compressed(b, pos);
    if (count > b.size()) Bad();
    m.returnType = Decode(b, pos, depth + 1);
    for (std::uint32_t i = 0; i < count; ++i) {
        // The marker is not included in count: with three parameters and the marker before the
        // last, sentinelAt becomes 2. It is consumed here because Decode would take it for a
        // parameter type of its own.
        if (pos < b.size() && b[pos] == static_cast<std::uint8_t>(ElementType::Sentinel)) {
            ++pos;
            m.sentinelAt = i;
        }
        m.parameters.push_back(Decode(b, pos, depth + 1));
    }
    return m;
}

void Compress(Bytes& out, std::uint32_t v) { WriteCompressed(out, v); }

// The flag alone decides whether genericCount is written, so a count set without kGeneric is lost.
// returnType and the parameters must not be null. The default sentinelAt matches no index, so no
// marker is written.
void EncodeMethod(Bytes& out, const MethodSig& m) {
    out.push_back(m.callingConvention);
    if (m.callingConvention & kGeneric) Compress(out, m.genericCount);
    Compress(out, static_cast<std::uint32_t>(m.parameters.size()));
    EncodeTypeSig(out, *m.returnType);
    for (std::size_t i = 0; i < m.parameters.size(); ++i) {
        if (i == m.sentinelAt) out.push_back(static_cast<std::uint8_t>(ElementType::Sentinel));
        EncodeTypeSig(out, *m.parameters[i]);
    }
}

}  // namespace

TypeSigPtr TypeSig::Primitive(ElementType t) {
    auto s = std::make_shared<TypeSig>();
    s->type = t;
    return s;
}

TypeSigPtr TypeSig::Named(ElementType classOrValueType, std::uint32_t token) {
    auto s = std::make_shared<TypeSig>();
    s->type = classOrValueType;
    s->token = token;
    return s;
}

// Sets only next besides the type, which is enough for Ptr, ByRef, SzArray and Pinned; CModReqd
// and CModOpt also need a token, and GenericInst its arguments.
TypeSigPtr TypeSig::Wrap(ElementType t, TypeSigPtr element) {
    auto s = std::make_shared<TypeSig>();
    s->type = t;
    s->next = std::move(element);
    return s;
}

TypeSigPtr DecodeTypeSig(ByteSpan blob, std::size_t& pos) { return Decode(blob, pos, 0); }

MethodSig DecodeMethodSig(ByteSpan blob) {
    std::size_t pos = 0;
    return DecodeMethod(blob, pos, 0);
}

// An empty blob gives false instead of an error. Only the low four bits are compared, so flag bits
// such as kHasThis have no effect.
bool IsFieldSig(ByteSpan blob) { return !blob.empty() && (blob[0] & 0x0F) == kField; }

TypeSigPtr DecodeFieldSig(ByteSpan blob) {
    std::size_t pos = 0;
    if (Byte(blob, pos) != kField) Bad();
    return Decode(blob, pos, 0);
}

std::vector<TypeSigPtr> DecodeLocalSig(ByteSpan blob) {
    std::size_t pos = 0;
    if (Byte(blob, pos) != kLocalSig) Bad();
    std::uint32_t n = Compressed(blob, pos);
    if (n > blob.size()) Bad();
    std::vector<TypeSigPtr> locals;
    for (std::uint32_t i = 0; i < n; ++i) locals.push_back(Decode(blob, pos, 0));
    return locals;
}

// A count of zero gives an empty list here, whereas a GenericInst type must have at least one
// argument.
std::vector<TypeSigPtr> DecodeGenericInst(ByteSpan blob) {
    std::size_t pos = 0;
    if (Byte(blob, pos) != kGenericInstSig) Bad();
    std::uint32_t n = Compressed(blob, pos);
    if (n > blob.size()) Bad();
    std::vector<TypeSigPtr> args;
    for (std::uint32_t i = 0; i < n; ++i) args.push_back(Decode(blob, pos, 0));
    return args;
}

// next, arguments and method are dereferenced unchecked, so a node must have the ones its type
// calls for. Types without a payload are just their element byte.
void EncodeTypeSig(Bytes& out, const TypeSig& s) {
    out.push_back(static_cast<std::uint8_t>(s.type));
    switch (s.type) {
    case ElementType::Ptr: case ElementType::ByRef: case ElementType::SzArray: case ElementType::Pinned:
        EncodeTypeSig(out, *s.next);
        break;
    case ElementType::ValueType: case ElementType::Class:
        Compress(out, EncodeCoded(CodedIndex::TypeDefOrRef, s.token));
        break;
    case ElementType::CModReqd: case ElementType::CModOpt:
        Compress(out, EncodeCoded(CodedIndex::TypeDefOrRef, s.token));
        EncodeTypeSig(out, *s.next);
        break;
    case ElementType::Var: case ElementType::MVar:
        Compress(out, s.number);
        break;
    case ElementType::Array:
        EncodeTypeSig(out, *s.next);
        Compress(out, s.number);
        Compress(out, static_cast<std::uint32_t>(s.sizes.size()));
        for (auto v : s.sizes) Compress(out, v);
        Compress(out, static_cast<std::uint32_t>(s.lowBounds.size()));
        for (auto v : s.lowBounds) {
            std::uint32_t u = static_cast<std::uint32_t>(v);
            if (v >= -64 && v < 64) Compress(out, ((u << 1) | (v < 0)) & 0x7F);
            else if (v >= -8192 && v < 8192) Compress(out, ((u << 1) | (v < 0)) & 0x3FFF);
            else Compress(out, ((u << 1) | (v < 0)) & 0x1FFFFFFF);
        }
        break;
    case ElementType::GenericInst:
        EncodeTypeSig(out, *s.next);
        Compress(out, static_cast<std::uint32_t>(s.arguments.size()));
        for (const auto& a : s.arguments) EncodeTypeSig(out, *a);
        break;
    case ElementType::FnPtr:
        EncodeMethod(out, *s.method);
        break;
    default:
        break;
    }
}

Bytes EncodeMethodSig(const MethodSig& sig) {
    Bytes out;
    EncodeMethod(out, sig);
    return out;
}

Bytes EncodeFieldSig(const TypeSig& sig) {
    Bytes out{kField};
    EncodeTypeSig(out, sig);
    return out;
}

Bytes EncodeLocalSig(const std::vector<TypeSigPtr>& locals) {
    Bytes out{kLocalSig};
    Compress(out, static_cast<std::uint32_t>(locals.size()));
    for (const auto& l : locals) EncodeTypeSig(out, *l);
    return out;
}

Bytes EncodeGenericInst(const std::vector<TypeSigPtr>& arguments) {
    Bytes out{kGenericInstSig};
    Compress(out, static_cast<std::uint32_t>(arguments.size()));
    for (const auto& a : arguments) EncodeTypeSig(out, *a);
    return out;
}

}  // namespace vesk::il
