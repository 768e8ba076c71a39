#include "platform/il/attribute_blob_check.h"

#include "core/errors.h"
#include "platform/il/metadata.h"

namespace vesk::il {
namespace {

[[noreturn]] void Bad() { throw InvalidDataError("A custom attribute's value blob is malformed."); }

// Element tags of named arguments and boxed values (II.23.3).
constexpr std::uint8_t kTagSzArray = 0x1D, kTagType = 0x50, kTagBoxed = 0x51, kTagEnum = 0x55;
constexpr std::uint8_t kNamedField = 0x53, kNamedProperty = 0x54;

class BlobReader {
public:
    BlobReader(const Metadata& meta, ByteSpan blob) : meta_(meta), blob_(blob) {}

    void Run(const MethodSig& constructor) {
        if (blob_.empty()) return;
        if (U16() != 0x0001) Bad();
        for (const auto& parameter : constructor.parameters)
            if (!parameter || !Fixed(*parameter)) return;
        std::uint16_t named = U16();
        for (std::uint16_t i = 0; i < named; ++i) {
            std::uint8_t kind = U8();
            if (kind != kNamedField && kind != kNamedProperty) Bad();
            std::uint8_t tag = U8();
            std::uint8_t element = 0;
            bool sized = true;
            if (tag == kTagSzArray) {
                element = U8();
                if (element == kTagEnum) {
                    String();
                    sized = false;
                }
            } else if (tag == kTagEnum) {
                String();
                sized = false;
            }
            String();  // the field's or property's name
            if (!sized || !Tagged(tag, element)) return;
        }
    }

private:
    void Need(std::size_t n) const {
        if (n > blob_.size() - pos_) Bad();
    }
    void Skip(std::size_t n) {
        Need(n);
        pos_ += n;
    }
    std::uint8_t U8() {
        Need(1);
        return blob_[pos_++];
    }
    std::uint16_t U16() {
        Need(2);
        std::uint16_t v = static_cast<std::uint16_t>(blob_[pos_] | blob_[pos_ + 1] << 8);
        pos_ += 2;
        return v;
    }
    std::uint32_t U32() {
        Need(4);
        std::uint32_t v = std::uint32_t(blob_[pos_]) | std::uint32_t(blob_[pos_ + 1]) << 8 |
                          std::uint32_t(blob_[pos_ + 2]) << 16 | std::uint32_t(blob_[pos_ + 3]) << 24;
        pos_ += 4;
        return v;
    }
    // A SerString: 0xFF for null, else a compressed length and the bytes.
    void String() {
        Need(1);
        if (blob_[pos_] == 0xFF) {
            ++pos_;
            return;
        }
        std::uint32_t length = 0;
        if (!ReadCompressed(blob_, pos_, length)) Bad();
        Skip(length);
    }
    // An array's count; each element takes at least one byte, so a count
    // past the bytes left is damage, not a long array.
    bool Count(std::uint32_t& n) {
        n = U32();
        if (n == 0xFFFFFFFF) return false;
        if (n > blob_.size() - pos_) Bad();
        return true;
    }

    static int PrimitiveSize(std::uint8_t type) {
        switch (static_cast<ElementType>(type)) {
        case ElementType::Boolean: case ElementType::I1: case ElementType::U1: return 1;
        case ElementType::Char: case ElementType::I2: case ElementType::U2: return 2;
        case ElementType::I4: case ElementType::U4: case ElementType::R4: return 4;
        case ElementType::I8: case ElementType::U8: case ElementType::R8: return 8;
        default: return 0;
        }
    }

    bool IsSystemType(std::uint32_t token) const {
        Table t = TokenTable(token);
        std::uint32_t rid = TokenRid(token);
        if ((t != Table::TypeRef && t != Table::TypeDef) || !meta_.Valid(t, rid)) return false;
        int name = t == Table::TypeRef ? 1 : col::kTypeDefName;
        int space = t == Table::TypeRef ? 2 : col::kTypeDefNamespace;
        return meta_.strings.At(meta_.Get(t, rid, name)) == "Type" &&
               meta_.strings.At(meta_.Get(t, rid, space)) == "System";
    }

    // A fixed argument of a signature type; false when its size is unknown here.
    bool Fixed(const TypeSig& type) {
        if (int size = PrimitiveSize(static_cast<std::uint8_t>(type.type))) {
            Skip(static_cast<std::size_t>(size));
            return true;
        }
        switch (type.type) {
        case ElementType::String: String(); return true;
        case ElementType::Object: return Boxed();
        case ElementType::Class:
            if (!IsSystemType(type.token)) return false;
            String();
            return true;
        case ElementType::SzArray: {
            std::uint32_t n = 0;
            if (!type.next || !Count(n)) return true;
            for (std::uint32_t i = 0; i < n; ++i)
                if (!Fixed(*type.next)) return false;
            return true;
        }
        default: return false;
        }
    }

    bool Boxed() {
        // Boxes hold boxes only through damage; a run of them must not
        // take the stack.
        if (depth_ >= kMaxDepth) Bad();
        std::uint8_t tag = U8();
        std::uint8_t element = 0;
        if (tag == kTagSzArray) element = U8();
        if (tag == kTagEnum || element == kTagEnum) return false;
        ++depth_;
        bool sized = Tagged(tag, element);
        --depth_;
        return sized;
    }

    // A value after its element tag (and, for an array, its element's tag).
    bool Tagged(std::uint8_t tag, std::uint8_t element) {
        if (int size = PrimitiveSize(tag)) {
            Skip(static_cast<std::size_t>(size));
            return true;
        }
        switch (tag) {
        case static_cast<std::uint8_t>(ElementType::String): case kTagType: String(); return true;
        case kTagBoxed: return Boxed();
        case kTagSzArray: {
            std::uint32_t n = 0;
            if (!Count(n)) return true;
            for (std::uint32_t i = 0; i < n; ++i)
                if (!Tagged(element, 0)) return false;
            return true;
        }
        default: Bad();
        }
    }

    const Metadata& meta_;
    ByteSpan blob_;
    std::size_t pos_ = 0;
    static constexpr int kMaxDepth = 64;
    int depth_ = 0;
};

}  // namespace

void CheckAttributeBlob(const Metadata& meta, const MethodSig& constructor, ByteSpan blob) {
    BlobReader(meta, blob).Run(constructor);
}

}  // namespace vesk::il
