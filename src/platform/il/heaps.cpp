/*
 * Looks up, deduplicates and appends entries of the metadata heaps, and holds the
 * compressed-integer coding their length prefixes use. A lookup tries the image's own bytes first
 * and then the appended entries, which are found by their exact start offset. The first addition
 * indexes the original entries by content, and later ones reuse that index, so equal data yields
 * an existing offset. New offsets continue from Size(), so WriteTo must put out the original bytes
 * and then the additions in the order they were made.
 */
#include "platform/il/heaps.h"

#include <cstring>

#include "core/errors.h"

namespace vesk::il {

// The top bits of the first byte select the length: 0 for one byte, 10 for two, 110 for four, with
// the remaining bits big-endian. The bytes 81 02 give (1 << 8) | 2 = 258 and move pos by 2. On
// failure pos and value keep what they had.
bool ReadCompressed(ByteSpan data, std::size_t& pos, std::uint32_t& value) {
    if (pos >= data.size()) return false;
    std::uint8_t b = data[pos];
    if ((b & 0x80) == 0) {
        value = b;
        pos += 1;
    } else if ((b & 0xC0) == 0x80) {
        if (pos + 2 > data.size()) return false;
        value = (std::uint32_t(b & 0x3F) << 8) | data[pos + 1];
        pos += 2;
    } else if ((b & 0xE0) == 0xC0) {
        if (pos + 4 > data.size()) return false;
        value = (std::uint32_t(b & 0x1F) << 24) | (std::uint32_t(data[pos + 1]) << 16) |
                (std::uint32_t(data[pos + 2]) << 8) | data[pos + 3];
        pos += 4;
    } else {
        return false;
    }
    return true;
}

void WriteCompressed(Bytes& out, std::uint32_t value) {
    if (value < 0x80) {
        out.push_back(static_cast<std::uint8_t>(value));
    } else if (value < 0x4000) {
        out.push_back(static_cast<std::uint8_t>(0x80 | (value >> 8)));
        out.push_back(static_cast<std::uint8_t>(value));
    } else {
        // Four bytes less the three tag bits leave 29 bits for the value; a larger one would spill
        // into the tag.
        if (value > 0x1FFFFFFF) throw InvalidDataError("A compressed integer is out of range.");
        out.push_back(static_cast<std::uint8_t>(0xC0 | (value >> 24)));
        out.push_back(static_cast<std::uint8_t>(value >> 16));
        out.push_back(static_cast<std::uint8_t>(value >> 8));
        out.push_back(static_cast<std::uint8_t>(value));
    }
}

namespace {
[[noreturn]] void BadOffset(const char* heap) {
    throw InvalidDataError(std::string("An index into the ") + heap + " heap is out of range.");
}
}  // namespace

// An offset into the middle of an original text is accepted and gives its tail, while an appended
// text is found at its first byte alone. The view points into the heap's own storage.
std::string_view StringHeap::At(std::uint32_t offset) const {
    if (offset < original_.size()) {
        const void* end = std::memchr(original_.data() + offset, 0, original_.size() - offset);
        if (!end) BadOffset("#Strings");
        return {reinterpret_cast<const char*>(original_.data()) + offset,
                static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - original_.data() - offset)};
    }
    if (offset == 0) return {};
    auto it = appendedAt_.find(offset);
    if (it == appendedAt_.end()) BadOffset("#Strings");
    return appended_[it->second];
}

std::uint32_t StringHeap::Add(std::string_view text) {
    if (text.empty()) return 0;
    if (!indexed_) {
        indexed_ = true;
        std::size_t start = 0;
        // A text is indexed when its zero byte is reached: 00 41 00 42 43 00 gives A at 1 and BC
        // at 3. emplace keeps the first offset of a repeated text, and tails such as C are not
        // indexed.
        for (std::size_t i = 0; i < original_.size(); ++i) {
            if (original_[i] != 0) continue;
            if (i > start)
                index_.emplace(std::string(reinterpret_cast<const char*>(original_.data()) + start, i - start),
                               static_cast<std::uint32_t>(start));
            start = i + 1;
        }
    }
    std::string key(text);
    auto it = index_.find(key);
    if (it != index_.end()) return it->second;
    if (Size() == 0) appendedSize_ = 1;  // a heap starts with the empty text
    std::uint32_t offset = Size();
    appendedAt_[offset] = appended_.size();
    appended_.push_back(key);
    appendedSize_ += static_cast<std::uint32_t>(key.size() + 1);
    index_.emplace(std::move(key), offset);
    return offset;
}

void StringHeap::WriteTo(Bytes& out) const {
    out.insert(out.end(), original_.begin(), original_.end());
    // Add counted this zero byte in appendedSize_ when it started an empty heap; without it the
    // offsets handed out would be one too high.
    if (original_.empty() && appendedSize_ > 0) out.push_back(0);
    for (const auto& s : appended_) {
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    }
}

ByteSpan PrefixedHeap::At(std::uint32_t offset) const {
    ByteSpan from;
    if (offset < original_.size()) {
        from = original_.subspan(offset);
    } else {
        if (offset == 0) return {};
        auto it = appendedAt_.find(offset);
        if (it == appendedAt_.end()) BadOffset(name_);
        from = appended_[it->second];
    }
    std::size_t pos = 0;
    std::uint32_t length = 0;
    if (!ReadCompressed(from, pos, length) || length > from.size() - pos) BadOffset(name_);
    return from.subspan(pos, length);
}

void PrefixedHeap::IndexOriginal() {
    indexed_ = true;
    // Entries lie back to back from offset 0; a malformed heap is indexed
    // as far as it reads.
    std::size_t pos = 0;
    while (pos < original_.size()) {
        std::size_t start = pos;
        std::uint32_t length = 0;
        if (!ReadCompressed(original_, pos, length) || length > original_.size() - pos) break;
        index_.emplace(std::string_view(reinterpret_cast<const char*>(original_.data()) + pos, length),
                       static_cast<std::uint32_t>(start));
        pos += length;
    }
}

std::uint32_t PrefixedHeap::Add(ByteSpan entry) {
    if (!indexed_) IndexOriginal();
    std::string_view key(reinterpret_cast<const char*>(entry.data()), entry.size());
    if (auto it = index_.find(key); it != index_.end()) return it->second;
    if (Size() == 0) appendedSize_ = 1;  // offset 0 is the empty entry
    std::uint32_t offset = Size();
    Bytes stored;
    WriteCompressed(stored, static_cast<std::uint32_t>(entry.size()));
    std::size_t prefix = stored.size();
    stored.insert(stored.end(), entry.begin(), entry.end());
    // A string token keeps its heap offset in 24 bits, below the table byte.
    if (std::uint64_t(offset) + stored.size() > 0xFFFFFF && std::string_view(name_) == "#US")
        throw InvalidDataError("The #US heap is full.");
    appendedSize_ += static_cast<std::uint32_t>(stored.size());
    appendedAt_[offset] = appended_.size();
    appended_.push_back(std::move(stored));
    // The index holds views, so the key must point at the stored copy and not at the caller's
    // bytes. Growing a deque at its end leaves its elements in place, which keeps earlier keys
    // valid.
    const Bytes& kept = appended_.back();
    index_.emplace(std::string_view(reinterpret_cast<const char*>(kept.data()) + prefix, entry.size()), offset);
    return offset;
}

void PrefixedHeap::WriteTo(Bytes& out) const {
    out.insert(out.end(), original_.begin(), original_.end());
    if (original_.empty() && appendedSize_ > 0) out.push_back(0);
    for (const auto& b : appended_) out.insert(out.end(), b.begin(), b.end());
}

std::u16string UserStringHeap::At(std::uint32_t offset) const {
    ByteSpan data = heap_.At(offset);
    // Halving the odd length drops the trailing flag byte: 7 bytes give 3 code units.
    std::u16string text(data.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return text;
}

// Units go in low byte first, then the flag: Hi becomes 48 00 69 00 00.
std::uint32_t UserStringHeap::Add(std::u16string_view text) {
    Bytes entry;
    entry.reserve(text.size() * 2 + 1);
    std::uint8_t special = 0;
    for (char16_t c : text) {
        entry.push_back(static_cast<std::uint8_t>(c));
        entry.push_back(static_cast<std::uint8_t>(c >> 8));
        // The flag byte marks texts that need more than an 8-bit comparison.
        if ((c >> 8) != 0 || (c >= 0x01 && c <= 0x08) || (c >= 0x0E && c <= 0x1F) || c == 0x27 || c == 0x2D ||
            c == 0x7F)
            special = 1;
    }
    entry.push_back(special);
    return heap_.Add(entry);
}

void GuidHeap::WriteTo(Bytes& out) const {
    out.insert(out.end(), original_.begin(), original_.end());
    out.insert(out.end(), appended_.begin(), appended_.end());
}

}  // namespace vesk::il
