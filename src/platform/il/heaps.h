#pragma once
// The four metadata heaps. Each keeps the image's own bytes untouched, so
// that every offset an unchanged image uses stays valid, and appends new
// entries after them.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/bytes.h"

namespace vesk::il {

class StringHeap {
public:
    StringHeap() = default;
    explicit StringHeap(ByteSpan original) : original_(original) {}
    // The text at an offset (0 is the empty text); an offset outside the heap
    // or a text without its terminator throws InvalidDataError.
    std::string_view At(std::uint32_t offset) const;
    // Offset of a text, reusing an equal entry where one exists.
    std::uint32_t Add(std::string_view text);
    std::uint32_t Size() const { return static_cast<std::uint32_t>(original_.size()) + appendedSize_; }
    void WriteTo(Bytes& out) const;

private:
    ByteSpan original_;
    std::deque<std::string> appended_;
    std::map<std::uint32_t, std::size_t> appendedAt_;
    std::unordered_map<std::string, std::uint32_t> index_;
    bool indexed_ = false;
    std::uint32_t appendedSize_ = 0;
};

// A heap of length-prefixed entries (#Blob, #US). Lookups of equal entries
// cover the image's own entries as well as appended ones.
class PrefixedHeap {
public:
    PrefixedHeap() = default;
    PrefixedHeap(ByteSpan original, const char* name) : original_(original), name_(name) {}
    // The entry's bytes without their length prefix.
    ByteSpan At(std::uint32_t offset) const;
    // The offset of an entry with these bytes, appending one where none exists.
    std::uint32_t Add(ByteSpan entry);
    std::uint32_t Size() const { return static_cast<std::uint32_t>(original_.size()) + appendedSize_; }
    // The heap as the image holds it, length prefixes and all.
    ByteSpan Original() const { return original_; }
    void WriteTo(Bytes& out) const;

private:
    void IndexOriginal();

    ByteSpan original_;
    const char* name_ = "#Blob";
    std::deque<Bytes> appended_;  // each with its length prefix
    std::map<std::uint32_t, std::size_t> appendedAt_;
    std::unordered_map<std::string_view, std::uint32_t> index_;  // entry bytes to offset
    bool indexed_ = false;
    std::uint32_t appendedSize_ = 0;
};

class BlobHeap {
public:
    BlobHeap() = default;
    explicit BlobHeap(ByteSpan original) : heap_(original, "#Blob") {}
    ByteSpan At(std::uint32_t offset) const { return heap_.At(offset); }
    std::uint32_t Add(ByteSpan blob) { return heap_.Add(blob); }
    std::uint32_t Size() const { return heap_.Size(); }
    void WriteTo(Bytes& out) const { heap_.WriteTo(out); }

private:
    PrefixedHeap heap_;
};

// User strings: UTF-16 code units and the trailing flag byte.
class UserStringHeap {
public:
    UserStringHeap() = default;
    explicit UserStringHeap(ByteSpan original) : heap_(original, "#US") {}
    std::u16string At(std::uint32_t offset) const;
    std::uint32_t Add(std::u16string_view text);
    std::uint32_t Size() const { return heap_.Size(); }
    ByteSpan Original() const { return heap_.Original(); }
    void WriteTo(Bytes& out) const { heap_.WriteTo(out); }

private:
    PrefixedHeap heap_;
};

class GuidHeap {
public:
    GuidHeap() = default;
    explicit GuidHeap(ByteSpan original) : original_(original) {}
    std::uint32_t Count() const { return static_cast<std::uint32_t>(original_.size() / 16 + appended_.size() / 16); }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(original_.size() + appended_.size()); }
    void WriteTo(Bytes& out) const;

private:
    ByteSpan original_;
    Bytes appended_;
};

// ECMA-335 compressed unsigned integers (II.23.2).
bool ReadCompressed(ByteSpan data, std::size_t& pos, std::uint32_t& value);
void WriteCompressed(Bytes& out, std::uint32_t value);

}  // namespace vesk::il
