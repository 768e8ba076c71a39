#pragma once
// The in-memory form of one engine object, as read from its payload by a
// type tree: texts, byte arrays, booleans, 64-bit integers and floats, lists,
// two-element pairs and insertion-ordered maps (one entry per structure
// field, in field order). Values are plain data with no link to the tree that
// read them; callers change them in place and write them back.
//
// Kinds follow the node that describes the value:
//   "string"                         -> Text
//   "TypelessData", arrays of bytes  -> Bytes
//   "bool"                           -> Bool
//   integer leaves                   -> Int (unsigned 64-bit keeps its bits)
//   "float", "double"                -> Float
//   other arrays                     -> List
//   "pair"                           -> Pair
//   everything else                  -> Map
//
// Accessors of the wrong kind throw CastError; a missing map key throws
// KeyNotFoundError, a list or pair index past the end OutOfRangeError.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/bytes.h"

namespace vesk::conversion {

class Value;

using List = std::vector<Value>;

// Exactly two values: a pair node's first child, then its second.
class Pair {
public:
    Pair();
    Pair(Value first, Value second);

    Value& First();
    const Value& First() const;
    Value& Second();
    const Value& Second() const;
    // 0 is First, 1 is Second; anything else throws OutOfRangeError.
    Value& operator[](std::size_t index);
    const Value& operator[](std::size_t index) const;

    friend bool operator==(const Pair& a, const Pair& b);

private:
    std::vector<Value> items_;  // always two
};

// A structure's fields by name, enumerated in insertion order. Structures
// hold a few dozen fields at most, so lookup is a plain scan.
class Map {
public:
    using Entry = std::pair<std::string, Value>;
    using iterator = std::vector<Entry>::iterator;
    using const_iterator = std::vector<Entry>::const_iterator;

    Map() = default;
    Map(std::initializer_list<Entry> entries);

    std::size_t Size() const noexcept;
    bool Empty() const noexcept;
    bool Contains(std::string_view key) const;

    // The value under `key`, or null.
    Value* Find(std::string_view key);
    const Value* Find(std::string_view key) const;
    // The value under `key`; KeyNotFoundError when absent.
    Value& At(std::string_view key);
    const Value& At(std::string_view key) const;
    Value& operator[](std::string_view key);
    const Value& operator[](std::string_view key) const;

    // Replaces the value under `key` where it stands, or appends a new entry.
    Value& Set(std::string key, Value value);
    // Removes the entry; returns whether there was one. Later entries keep
    // their order.
    bool Erase(std::string_view key);

    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    friend bool operator==(const Map& a, const Map& b);

private:
    std::vector<Entry> entries_;
};

class Value {
public:
    enum class Kind { Text, Bytes, Bool, Int, Float, List, Pair, Map };

    // The integer 0 (the default of a childless node).
    Value() : data_(std::int64_t{0}) {}
    Value(std::string text) : data_(std::move(text)) {}
    Value(std::string_view text) : data_(std::string(text)) {}
    Value(const char* text) : data_(std::string(text)) {}
    Value(Bytes bytes) : data_(std::move(bytes)) {}
    Value(bool b) : data_(b) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    Value(T i) : data_(static_cast<std::int64_t>(i)) {}
    Value(double f) : data_(f) {}
    Value(float f) : data_(static_cast<double>(f)) {}
    Value(conversion::List list) : data_(std::move(list)) {}
    Value(conversion::Pair pair) : data_(std::move(pair)) {}
    Value(conversion::Map map) : data_(std::move(map)) {}

    Kind GetKind() const noexcept { return static_cast<Kind>(data_.index()); }
    static const char* KindName(Kind kind) noexcept;

    bool IsText() const noexcept { return GetKind() == Kind::Text; }
    bool IsBytes() const noexcept { return GetKind() == Kind::Bytes; }
    bool IsBool() const noexcept { return GetKind() == Kind::Bool; }
    bool IsInt() const noexcept { return GetKind() == Kind::Int; }
    bool IsFloat() const noexcept { return GetKind() == Kind::Float; }
    bool IsList() const noexcept { return GetKind() == Kind::List; }
    bool IsPair() const noexcept { return GetKind() == Kind::Pair; }
    bool IsMap() const noexcept { return GetKind() == Kind::Map; }

    // The held value of exactly that kind; CastError otherwise.
    std::string& AsText() { return Get<std::string>(); }
    const std::string& AsText() const { return Get<std::string>(); }
    Bytes& AsBytes() { return Get<Bytes>(); }
    const Bytes& AsBytes() const { return Get<Bytes>(); }
    bool& AsBool() { return Get<bool>(); }
    bool AsBool() const { return Get<bool>(); }
    std::int64_t& AsInt() { return Get<std::int64_t>(); }
    std::int64_t AsInt() const { return Get<std::int64_t>(); }
    double& AsFloat() { return Get<double>(); }
    double AsFloat() const { return Get<double>(); }
    conversion::List& AsList() { return Get<conversion::List>(); }
    const conversion::List& AsList() const { return Get<conversion::List>(); }
    conversion::Pair& AsPair() { return Get<conversion::Pair>(); }
    const conversion::Pair& AsPair() const { return Get<conversion::Pair>(); }
    conversion::Map& AsMap() { return Get<conversion::Map>(); }
    const conversion::Map& AsMap() const { return Get<conversion::Map>(); }

    // Shorthands: a map entry by key, a list or pair item by index.
    Value& operator[](std::string_view key) { return AsMap().At(key); }
    const Value& operator[](std::string_view key) const { return AsMap().At(key); }
    Value& operator[](std::size_t index);
    const Value& operator[](std::size_t index) const;
    // Avoids ambiguity between the two subscripts for literal indices.
    Value& operator[](int index) { return (*this)[static_cast<std::size_t>(index)]; }
    const Value& operator[](int index) const { return (*this)[static_cast<std::size_t>(index)]; }

    friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

    // A one-line rendering for messages and test output.
    std::string Describe() const;

private:
    template <typename T>
    T& Get() {
        if (auto* p = std::get_if<T>(&data_)) return *p;
        ThrowKind(KindOf<T>());
    }
    template <typename T>
    const T& Get() const {
        if (auto* p = std::get_if<T>(&data_)) return *p;
        ThrowKind(KindOf<T>());
    }
    template <typename T>
    static constexpr Kind KindOf() {
        using V = decltype(data_);
        return static_cast<Kind>(IndexOf<T, V>());
    }
    template <typename T, typename V, std::size_t I = 0>
    static constexpr std::size_t IndexOf() {
        if constexpr (std::is_same_v<std::variant_alternative_t<I, V>, T>)
            return I;
        else
            return IndexOf<T, V, I + 1>();
    }
    [[noreturn]] void ThrowKind(Kind wanted) const;

    std::variant<std::string, Bytes, bool, std::int64_t, double, conversion::List, conversion::Pair, conversion::Map>
        data_;
};

inline Pair::Pair() : items_(2) {}
inline Pair::Pair(Value first, Value second) {
    items_.reserve(2);
    items_.push_back(std::move(first));
    items_.push_back(std::move(second));
}
inline Value& Pair::First() { return items_[0]; }
inline const Value& Pair::First() const { return items_[0]; }
inline Value& Pair::Second() { return items_[1]; }
inline const Value& Pair::Second() const { return items_[1]; }
inline bool operator==(const Pair& a, const Pair& b) { return a.items_ == b.items_; }
inline std::size_t Map::Size() const noexcept { return entries_.size(); }
inline bool Map::Empty() const noexcept { return entries_.empty(); }
inline bool Map::Contains(std::string_view key) const { return Find(key) != nullptr; }
inline Value& Map::operator[](std::string_view key) { return At(key); }
inline const Value& Map::operator[](std::string_view key) const { return At(key); }
inline Map::iterator Map::begin() { return entries_.begin(); }
inline Map::iterator Map::end() { return entries_.end(); }
inline Map::const_iterator Map::begin() const { return entries_.begin(); }
inline Map::const_iterator Map::end() const { return entries_.end(); }
inline bool operator==(const Map& a, const Map& b) { return a.entries_ == b.entries_; }
inline Map::Map(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) Set(e.first, e.second);
}

// For test output.
void PrintTo(const Value& value, std::ostream* out);

}  // namespace vesk::conversion
