/*
 * Implements lookup, checked access and text rendering for the Value family. A Value's kind is the
 * index of the alternative its variant holds, so the Kind enumerators and the variant's types must
 * stay in the same order. Maps keep their entries in a plain vector, which preserves field order
 * and makes each lookup a scan. Const accessors forward to the non-const ones, so each search or
 * bounds check exists once.
 */
#include "conversion/type_tree_value.h"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "core/errors.h"

namespace vesk::conversion {

namespace {
// Calls itself for the items of lists, pairs and maps, so nested values end up on the same line.
// Text is written as it stands, without escapes.
void Render(const Value& value, std::ostream& out) {
    switch (value.GetKind()) {
        case Value::Kind::Text: out << '"' << value.AsText() << '"'; break;
        case Value::Kind::Bytes: {
            const Bytes& b = value.AsBytes();
            out << "bytes[" << b.size() << "]{";
            // The cast to int prints numbers; a uint8_t would go out as a character. Only the
            // first 16 bytes are shown, but the length in brackets is the full one.
            for (std::size_t i = 0; i < b.size() && i < 16; ++i) out << (i ? "," : "") << int(b[i]);
            out << (b.size() > 16 ? ",...}" : "}");
            break;
        }
        case Value::Kind::Bool: out << (value.AsBool() ? "true" : "false"); break;
        case Value::Kind::Int: out << value.AsInt(); break;
        // The suffix tells a float from an integer: 2.0 prints as 2f, the integer 2 as 2.
        case Value::Kind::Float: out << value.AsFloat() << 'f'; break;
        case Value::Kind::List: {
            out << '[';
            bool first = true;
            for (const Value& item : value.AsList()) {
                out << (first ? "" : ", ");
                Render(item, out);
                first = false;
            }
            out << ']';
            break;
        }
        case Value::Kind::Pair:
            out << '(';
            Render(value.AsPair().First(), out);
            out << ", ";
            Render(value.AsPair().Second(), out);
            out << ')';
            break;
        case Value::Kind::Map: {
            out << '{';
            bool first = true;
            for (const auto& [key, item] : value.AsMap()) {
                out << (first ? "" : ", ") << key << ": ";
                Render(item, out);
                first = false;
            }
            out << '}';
            break;
        }
    }
}
}  // namespace

Value& Pair::operator[](std::size_t index) {
    if (index > 1) throw OutOfRangeError();
    return items_[index];
}

const Value& Pair::operator[](std::size_t index) const {
    if (index > 1) throw OutOfRangeError();
    return items_[index];
}

Value* Map::Find(std::string_view key) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
    return it == entries_.end() ? nullptr : &it->second;
}

// The cast only reuses the search, which changes nothing; the result is const again for the
// caller.
const Value* Map::Find(std::string_view key) const { return const_cast<Map*>(this)->Find(key); }

Value& Map::At(std::string_view key) {
    if (Value* v = Find(key)) return *v;
    throw KeyNotFoundError("The given key '" + std::string(key) + "' was not present in the dictionary.");
}

const Value& Map::At(std::string_view key) const { return const_cast<Map*>(this)->At(key); }

Value& Map::Set(std::string key, Value value) {
    // Overwriting in place keeps the entry's position, so a changed field does not move to the
    // end, and it keeps keys unique.
    if (Value* v = Find(key)) {
        *v = std::move(value);
        return *v;
    }
    // Appending may reallocate the vector, so references and pointers from earlier Set, At or Find
    // calls must not be used afterwards.
    entries_.emplace_back(std::move(key), std::move(value));
    return entries_.back().second;
}

bool Map::Erase(std::string_view key) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

const char* Value::KindName(Kind kind) noexcept {
    switch (kind) {
        case Kind::Text: return "text";
        case Kind::Bytes: return "byte array";
        case Kind::Bool: return "boolean";
        case Kind::Int: return "integer";
        case Kind::Float: return "float";
        case Kind::List: return "list";
        case Kind::Pair: return "pair";
        case Kind::Map: return "map";
    }
    // Reached only by a number outside the enumeration.
    return "value";
}

void Value::ThrowKind(Kind wanted) const {
    throw CastError(std::string("Unable to cast a ") + KindName(GetKind()) + " value to a " + KindName(wanted) + ".");
}

Value& Value::operator[](std::size_t index) {
    // A pair checks its own bounds. Any kind other than pair or list fails in AsList with
    // CastError before the index is looked at.
    if (IsPair()) return AsPair()[index];
    List& list = AsList();
    if (index >= list.size()) throw OutOfRangeError();
    return list[index];
}

const Value& Value::operator[](std::size_t index) const { return const_cast<Value&>(*this)[index]; }

std::string Value::Describe() const {
    std::ostringstream out;
    Render(*this, out);
    return out.str();
}

void PrintTo(const Value& value, std::ostream* out) { *out << value.Describe(); }

}  // namespace vesk::conversion
