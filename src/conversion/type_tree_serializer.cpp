/*
 * Converts between payload bytes and Value objects by walking a type tree, and carries a value
 * from one tree's layout to another's. Reading and writing descend the tree through the same order
 * of cases: leaf by type name, then pair, then array, then structure. A change to one side needs
 * the matching change on the other, or written payloads no longer read back. Reading advances one
 * cursor and writing appends to one byte vector, so fields must be visited in tree order. Reshape
 * takes a value laid out by the old tree and belongs between Read and Write when the two trees
 * differ.
 */
#include "conversion/type_tree_serializer.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "core/byte_reader.h"
#include "core/errors.h"

namespace vesk::conversion {

namespace {

enum class LeafKind { Signed, Unsigned, Float, Double, Bool, String, Typeless };

// The width is 0 for strings and TypelessData, whose length comes from a count in the payload
// instead.
struct Leaf {
    LeafKind kind;
    unsigned width;  // bytes of the fixed-width leaves
};

// Returns null for pairs, arrays and structures, which callers then tell apart by the node itself.
// Callers ask here first, so a "string" or "TypelessData" node is handled whole and its children
// are not visited.
const Leaf* FindLeaf(std::string_view type) {
    static const std::unordered_map<std::string_view, Leaf> leaves = {
        {"SInt8", {LeafKind::Signed, 1}},
        {"UInt8", {LeafKind::Unsigned, 1}},
        {"char", {LeafKind::Unsigned, 1}},
        {"SInt16", {LeafKind::Signed, 2}},
        {"short", {LeafKind::Signed, 2}},
        {"UInt16", {LeafKind::Unsigned, 2}},
        {"unsigned short", {LeafKind::Unsigned, 2}},
        {"SInt32", {LeafKind::Signed, 4}},
        {"int", {LeafKind::Signed, 4}},
        {"UInt32", {LeafKind::Unsigned, 4}},
        {"unsigned int", {LeafKind::Unsigned, 4}},
        {"Type*", {LeafKind::Unsigned, 4}},
        {"SInt64", {LeafKind::Signed, 8}},
        {"long long", {LeafKind::Signed, 8}},
        {"UInt64", {LeafKind::Unsigned, 8}},
        {"unsigned long long", {LeafKind::Unsigned, 8}},
        {"FileSize", {LeafKind::Unsigned, 8}},
        {"float", {LeafKind::Float, 4}},
        {"double", {LeafKind::Double, 8}},
        {"bool", {LeafKind::Bool, 1}},
        {"string", {LeafKind::String, 0}},
        {"TypelessData", {LeafKind::Typeless, 0}},
    };
    auto it = leaves.find(type);
    return it == leaves.end() ? nullptr : &it->second;
}

// Arrays of these element types are held as raw bytes.
bool IsByteType(std::string_view type) { return type == "UInt8" || type == "char" || type == "SInt8"; }

// Decides the padding for both reading and writing, which keeps the two in step. The "Array" child
// is never visited as a node of its own, so its flag has to be looked at here. Children[0] exists
// whenever readAsArray is set, because IsArray has already matched it.
bool AlignsAfter(const TypeNode& node, const Leaf* leaf, bool readAsArray) {
    if (node.Aligned()) return true;
    if (leaf && leaf->kind == LeafKind::String) return true;
    return readAsArray && node.Children[0].Aligned();
}

const TypeNode& PairChild(const TypeNode& node, std::size_t index) {
    if (node.Children.size() <= index) throw OutOfRangeError("pair '" + node.Name + "' lacks its children.");
    return node.Children[index];
}

// Accepts Bool and Float as well as Int, so a value whose leaf type changed between trees can
// still be written. Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
std::int64_t ToInt64(const Value& value) {
    switch (value.GetKind()) {
        case Value::Kind::Int: return value.AsInt();
        case Value::Kind::Bool: return value.AsBool() ? 1 : 0;
        case Value::Kind::Float: {
            // Rounds half to even, as the current (default) rounding mode does.
            double r = std::nearbyint(value.AsFloat());
            // Both bounds are exact doubles, -2^63 allowed and 2^63 excluded. The negated form
            // also catches NaN, which fails every comparison; casting such values would be
            // undefined behaviour.
            if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
                throw CastError("Value was either too large or too small for an Int64.");
            return static_cast<std::int64_t>(r);
        }
        default: return value.AsInt();  // throws the cast error
    }
}

// Takes Int and Float only; a Bool ends in the CastError of AsFloat.
double ToDouble(const Value& value) {
    if (value.IsInt()) return static_cast<double>(value.AsInt());
    return value.AsFloat();
}

bool ToBool(const Value& value) {
    switch (value.GetKind()) {
        case Value::Kind::Int: return value.AsInt() != 0;
        case Value::Kind::Float: return value.AsFloat() != 0.0;
        default: return value.AsBool();
    }
}

// Low byte first. Signed values arrive as their two's complement bits, so -2 at width 2 becomes FE
// FF.
void PutLE(Bytes& out, std::uint64_t v, unsigned width) {
    for (unsigned i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The limit is the largest count that Reader::Count accepts, since it reads the four bytes as a
// signed number.
void PutCount(Bytes& out, std::size_t count) {
    if (count > 0x7FFFFFFF) throw OutOfRangeError("a count does not fit in 32 bits.");
    PutLE(out, count, 4);
}

}  // namespace

// A cursor over a payload. Alignment may move it past the end (the final
// length check then reports the position); reads past the end throw
// EndOfStreamError.
class TypeTreeSerializer::Reader {
public:
    explicit Reader(ByteSpan data) : data_(data) {}

    std::size_t Position() const noexcept { return pos_; }
    std::size_t Size() const noexcept { return data_.size(); }
    void SkipTo(std::size_t pos) noexcept { pos_ = pos; }

    // Returns a pointer into the payload, not a copy, so callers copy what they keep. The position
    // is compared with the size first because Align may have moved it past the end, and the
    // unsigned subtraction would then wrap to a huge remainder.
    const std::uint8_t* Take(std::size_t count) {
        if (pos_ > data_.size() || data_.size() - pos_ < count) throw EndOfStreamError();
        const std::uint8_t* p = data_.data() + pos_;
        pos_ += count;
        return p;
    }
    // Assembles the value byte by byte, so neither the host's byte order nor the address matters:
    // 2C 01 gives 300.
    std::uint64_t Unsigned(unsigned width) {
        const std::uint8_t* p = Take(width);
        std::uint64_t v = 0;
        for (unsigned i = 0; i < width; ++i) v |= std::uint64_t(p[i]) << (8 * i);
        return v;
    }
    std::size_t Count(const TypeNode& node) {
        auto count = static_cast<std::int32_t>(Unsigned(4));
        // Checked before the conversion to size_t, which would turn -1 into an enormous length.
        if (count < 0)
            throw OutOfRangeError("'" + node.Name + "' has the negative count " + std::to_string(count) + ".");
        return static_cast<std::size_t>(count);
    }

private:
    ByteSpan data_;
    std::size_t pos_ = 0;
};

// Rounds up to a multiple of four counted from the start of the payload: 9 becomes 12, and 12
// stays.
void TypeTreeSerializer::Align(Reader& reader) { reader.SkipTo((reader.Position() + 3) & ~std::size_t{3}); }

// Pads with zeros. The count runs from the start of `out`, so `out` must hold this payload alone
// for the padding to match what reading skips.
void TypeTreeSerializer::Align(Bytes& out) { out.resize((out.size() + 3) & ~std::size_t{3}, 0); }

Value TypeTreeSerializer::Read(const TypeNode& root, ByteSpan payload) {
    Reader reader(payload);
    Value value = ReadValue(reader, root);
    // Catches leftover bytes and overshoot alike. A final string of 5 characters without its
    // padding ends at byte 9, alignment moves the cursor to 12, and the message says 12 of 9.
    if (reader.Position() != payload.size())
        throw InvalidDataError(root.Type + " read " + std::to_string(reader.Position()) + " of " +
                               std::to_string(payload.size()) + " bytes");
    return value;
}

// Reads one node and its padding, leaving the cursor at the next node. Recursion goes as deep as
// the tree, whatever the payload holds.
Value TypeTreeSerializer::ReadValue(Reader& reader, const TypeNode& node) {
    const Leaf* leaf = FindLeaf(node.Type);
    bool readAsArray = false;
    Value value;
    if (leaf) {
        switch (leaf->kind) {
            case LeafKind::Signed: {
                std::uint64_t raw = reader.Unsigned(leaf->width);
                unsigned shift = 64 - 8 * leaf->width;
                // Sign extension: the left shift brings the value's top bit to bit 63, and the
                // signed right shift copies it back down. For one byte FE the shift is 56 and the
                // result is -2; for eight bytes it is 0.
                value = static_cast<std::int64_t>(raw << shift) >> shift;
                break;
            }
            // An 8-byte value of 2^63 or more shows up as a negative Int, but its bits are kept
            // and are written back unchanged.
            case LeafKind::Unsigned: value = static_cast<std::int64_t>(reader.Unsigned(leaf->width)); break;
            case LeafKind::Float:
                value = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(reader.Unsigned(4))));
                break;
            case LeafKind::Double: value = std::bit_cast<double>(reader.Unsigned(8)); break;
            case LeafKind::Bool: value = reader.Unsigned(1) != 0; break;
            case LeafKind::String: {
                std::size_t n = reader.Count(node);
                const std::uint8_t* p = reader.Take(n);
                value = std::string(reinterpret_cast<const char*>(p), n);
                break;
            }
            case LeafKind::Typeless: {
                std::size_t n = reader.Count(node);
                const std::uint8_t* p = reader.Take(n);
                value = Bytes(p, p + n);
                break;
            }
        }
    } else if (node.Type == "pair") {
        const TypeNode& first = PairChild(node, 0);
        const TypeNode& second = PairChild(node, 1);
        // Separate statements fix the order; as two arguments of one call, the reads could happen
        // in either order.
        Value a = ReadValue(reader, first);
        Value b = ReadValue(reader, second);
        value = Pair(std::move(a), std::move(b));
    } else if (node.IsArray()) {
        readAsArray = true;
        const TypeNode& element = node.Element();
        std::size_t count = reader.Count(node);
        // The bytes are taken in one step, so the element node is not visited and a flag on it has
        // no effect here.
        if (IsByteType(element.Type)) {
            const std::uint8_t* p = reader.Take(count);
            value = Bytes(p, p + count);
        } else {
            // No reservation by the count: a bad count must not allocate
            // before the payload runs out.
            List items;
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t before = reader.Position();
                items.push_back(ReadValue(reader, element));
                // An element that took no bytes (a structure without
                // fields) is read the same from the same place, so every
                // one after it takes none either and the count alone would
                // set the work. Such elements are held to one per byte of
                // the payload.
                if (reader.Position() == before && count > reader.Size()) throw EndOfStreamError();
            }
            value = std::move(items);
        }
    } else {
        Map fields;
        // Fields of the same name are all read, so the cursor stays right, but Set keeps only the
        // last value.
        for (const TypeNode& child : node.Children) fields.Set(child.Name, ReadValue(reader, child));
        value = std::move(fields);
    }
    if (AlignsAfter(node, leaf, readAsArray)) Align(reader);
    return value;
}

Bytes TypeTreeSerializer::Write(const TypeNode& root, const Value& value) {
    Bytes out;
    WriteValue(out, root, value);
    return out;
}

void TypeTreeSerializer::WriteValue(Bytes& out, const TypeNode& node, const Value& value) {
    const Leaf* leaf = FindLeaf(node.Type);
    bool writtenAsArray = false;
    if (leaf) {
        switch (leaf->kind) {
            case LeafKind::Signed:
            case LeafKind::Unsigned: PutLE(out, static_cast<std::uint64_t>(ToInt64(value)), leaf->width); break;
            case LeafKind::Float:
                PutLE(out, std::bit_cast<std::uint32_t>(static_cast<float>(ToDouble(value))), 4);
                break;
            case LeafKind::Double: PutLE(out, std::bit_cast<std::uint64_t>(ToDouble(value)), 8); break;
            case LeafKind::Bool: out.push_back(ToBool(value) ? 1 : 0); break;
            case LeafKind::String: {
                const std::string& text = value.AsText();
                PutCount(out, text.size());
                out.insert(out.end(), text.begin(), text.end());
                break;
            }
            case LeafKind::Typeless: {
                const Bytes& bytes = value.AsBytes();
                PutCount(out, bytes.size());
                out.insert(out.end(), bytes.begin(), bytes.end());
                break;
            }
        }
    } else if (node.Type == "pair") {
        const Pair& pair = value.AsPair();
        WriteValue(out, PairChild(node, 0), pair.First());
        WriteValue(out, PairChild(node, 1), pair.Second());
    } else if (node.IsArray()) {
        writtenAsArray = true;
        // Bytes are written raw without looking at the element type. A List under a byte element
        // also works and goes out item by item.
        if (value.IsBytes()) {
            const Bytes& bytes = value.AsBytes();
            PutCount(out, bytes.size());
            out.insert(out.end(), bytes.begin(), bytes.end());
        } else {
            const List& items = value.AsList();
            const TypeNode& element = node.Element();
            PutCount(out, items.size());
            for (const Value& item : items) WriteValue(out, element, item);
        }
    } else {
        const Map& fields = value.AsMap();
        // The tree sets the order and the selection: map entries that the tree does not name are
        // not written, and a named field missing from the map throws.
        for (const TypeNode& child : node.Children) WriteValue(out, child, fields.At(child.Name));
    }
    if (AlignsAfter(node, leaf, writtenAsArray)) Align(out);
}

Value TypeTreeSerializer::Default(const TypeNode& node) {
    if (node.IsArray()) {
        if (IsByteType(node.Element().Type)) return Bytes{};
        return List{};
    }
    if (node.Type == "string") return std::string();
    if (node.Type == "TypelessData") return Bytes{};
    if (node.Type == "bool") return false;
    if (node.Type == "float" || node.Type == "double") return 0.0;
    if (node.Type == "pair") return Pair(Default(PairChild(node, 0)), Default(PairChild(node, 1)));
    // Integer leaves end here. Strings and TypelessData are matched by name above, so any children
    // they have do not turn them into maps.
    if (node.Children.empty()) return std::int64_t{0};
    Map fields;
    for (const TypeNode& child : node.Children) fields.Set(child.Name, Default(child));
    return fields;
}

// `value` must have the shape that `old` describes; a mismatch surfaces as a CastError or
// KeyNotFoundError from the accessors.
Value TypeTreeSerializer::Reshape(const Value& value, const TypeNode* old, const TypeNode& updated) {
    if (!old) return Default(updated);

    if (updated.IsArray()) {
        if (!old->IsArray()) return Default(updated);
        if (value.IsBytes()) return value;
        const TypeNode& oldElement = old->Element();
        const TypeNode& newElement = updated.Element();
        List items;
        items.reserve(value.AsList().size());
        for (const Value& item : value.AsList()) items.push_back(Reshape(item, &oldElement, newElement));
        return items;
    }

    // Leaves pass through unconverted, and Write adapts the number later: a Bool whose new leaf is
    // an int stays a Bool here and is written as 1 or 0.
    if (updated.Children.empty() || updated.Type == "string" || updated.Type == "TypelessData") return value;

    if (updated.Type == "pair") {
        const Pair& pair = value.AsPair();
        return Pair(Reshape(pair.First(), &PairChild(*old, 0), PairChild(updated, 0)),
                    Reshape(pair.Second(), &PairChild(*old, 1), PairChild(updated, 1)));
    }

    Map fields;
    for (const TypeNode& child : updated.Children) {
        if (const TypeNode* oldChild = old->Child(child.Name)) {
            fields.Set(child.Name, Reshape(value.AsMap().At(child.Name), oldChild, child));
            continue;
        }
        // A structure counts as moved down only if the old parent has every one of its fields by
        // name. With old fields a and b and a new child s holding a and b, s is built from the
        // parent's own value. If b were missing, all of s would get defaults, a included.
        bool movedDown = !child.Children.empty() && !child.IsArray() && child.Type != "string";
        for (std::size_t i = 0; movedDown && i < child.Children.size(); ++i)
            movedDown = old->Child(child.Children[i].Name) != nullptr;
        // Passes the parent's value and old node on unchanged, so the next level looks up its
        // names where the fields used to be.
        fields.Set(child.Name, movedDown ? Reshape(value, old, child) : Default(child));
    }
    return fields;
}

}  // namespace vesk::conversion
