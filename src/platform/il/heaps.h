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

class BlobHeap {
public:
    BlobHeap() = default;
    explicit BlobHeap(ByteSpan original) : original_(original) {}
    ByteSpan At(std::uint32_t offset) const;
    std::uint32_t Add(ByteSpan blob);
    std::uint32_t Size() const { return static_cast<std::uint32_t>(original_.size()) + appendedSize_; }
    void WriteTo(Bytes& out) const;

private:
    ByteSpan original_;
    std::deque<Bytes> appended_;  // each with its length prefix
    std::map<std::uint32_t, std::size_t> appendedAt_;
    std::map<Bytes, std::uint32_t> index_;
    std::uint32_t appendedSize_ = 0;
};

class UserStringHeap {
public:
    UserStringHeap() = default;
    explicit UserStringHeap(ByteSpan original) : original_(original) {}
    std::u16string At(std::uint32_t offset) const;
    std::uint32_t Add(std::u16string_view text);
    std::uint32_t Size() const { return static_cast<std::uint32_t>(original_.size()) + appendedSize_; }
    void WriteTo(Bytes& out) const;

private:
    ByteSpan original_;
    std::deque<Bytes> appended_;
    std::map<std::uint32_t, std::size_t> appendedAt_;
    std::unordered_map<std::u16string, std::uint32_t> index_;
    std::uint32_t appendedSize_ = 0;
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
