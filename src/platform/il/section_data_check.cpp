#include "platform/il/section_data_check.h"

#include <cstdint>
#include <vector>

#include "core/byte_reader.h"
#include "platform/il/field_data_size.h"
#include "platform/il/metadata.h"
#include "platform/il/pe_image.h"
#include "platform/il/type_sig.h"
#include "platform/il/validation_refusal.h"

namespace vesk::il {
namespace {

constexpr std::uint16_t kHasFieldRva = 0x0100;

void FieldData(const PeImage& pe, const Metadata& meta) {
    std::vector<std::uint32_t> classSize(meta.Rows(Table::TypeDef) + 1, 0);
    for (std::uint32_t r = 1; r <= meta.Rows(Table::ClassLayout); ++r)
        classSize[meta.Get(Table::ClassLayout, r, 2)] = meta.Get(Table::ClassLayout, r, 1);
    auto sizeOf = [&](std::uint32_t token) {
        return TokenTable(token) == Table::TypeDef && TokenRid(token) < classSize.size() ? classSize[TokenRid(token)] : 0;
    };
    for (std::uint32_t r = 1; r <= meta.Rows(Table::FieldRVA); ++r) {
        const std::uint32_t field = meta.Get(Table::FieldRVA, r, 1);
        if (!(meta.Get(Table::Field, field, 0) & kHasFieldRva))
            RefuseAt("A FieldRVA row names a field without initial data", Table::FieldRVA, r);
        std::uint32_t offset = 0;
        const std::uint32_t rva = meta.Get(Table::FieldRVA, r, 0);
        if (!pe.RvaToOffset(rva, offset))
            RefuseAt("A field's initial data lies outside the image's sections", Table::FieldRVA, r);
        const TypeSigPtr type = DecodeFieldSig(meta.blobs.At(meta.Get(Table::Field, field, 2)));
        if (pe.From(rva).size() < FieldDataSize(*type, pe.Is64(), sizeOf))
            RefuseAt("A field's initial data runs past its section", Table::FieldRVA, r);
    }
}

void Resources(const PeImage& pe, const Metadata& meta) {
    const DataDirectory& directory = pe.Cli().resources;
    for (std::uint32_t r = 1; r <= meta.Rows(Table::ManifestResource); ++r) {
        if (meta.Get(Table::ManifestResource, r, 3) != 0) continue;  // in another file or assembly
        const std::uint64_t offset = meta.Get(Table::ManifestResource, r, 0);
        bool inside = offset + 4 <= directory.size;
        if (inside) {
            ByteSpan resources = pe.At(directory.rva, directory.size);
            inside = offset + 4 + core::LoadU32LE(resources.data() + offset) <= directory.size;
        }
        if (!inside) RefuseAt("A managed resource lies past the image's resources", Table::ManifestResource, r);
    }
}

}  // namespace

void CheckSectionData(const PeImage& pe, const Metadata& meta) {
    FieldData(pe, meta);
    Resources(pe, meta);
}

}  // namespace vesk::il
