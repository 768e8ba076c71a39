#include "platform/il/metadata_schema.h"

#include <string>

#include "core/errors.h"

namespace vesk::il {
namespace {

using K = ColumnKind;
// These kinds need no target. The 0 is only a filler that LayoutOf does not read for them.
constexpr Column U16{K::U16, 0}, U32{K::U32, 0}, Str{K::Strings, 0}, Gd{K::Guid, 0}, Bl{K::Blob, 0};
// The target byte is read as a Table or as a CodedIndex depending on the kind, so the two helpers
// must not be swapped.
constexpr Column Ix(Table t) { return {K::TableIndex, static_cast<std::uint8_t>(t)}; }
constexpr Column Cd(CodedIndex c) { return {K::Coded, static_cast<std::uint8_t>(c)}; }
using T = Table;
using C = CodedIndex;

// In this list and those below, the order of columns is their order within a row, because LayoutOf
// adds up the widths from left to right.
constexpr Column kModule[] = {U16, Str, Gd, Gd, Gd};
constexpr Column kTypeRef[] = {Cd(C::ResolutionScope), Str, Str};
// The positions must agree with the kTypeDef constants in namespace col.
constexpr Column kTypeDef[] = {U32, Str, Str, Cd(C::TypeDefOrRef), Ix(T::Field), Ix(T::MethodDef)};
constexpr Column kFieldPtr[] = {Ix(T::Field)};
constexpr Column kField[] = {U16, Str, Bl};
constexpr Column kMethodPtr[] = {Ix(T::MethodDef)};
// The positions must agree with the kMethod constants in namespace col.
constexpr Column kMethodDef[] = {U32, U16, U16, Str, Bl, Ix(T::Param)};
constexpr Column kParamPtr[] = {Ix(T::Param)};
constexpr Column kParam[] = {U16, U16, Str};
constexpr Column kInterfaceImpl[] = {Ix(T::TypeDef), Cd(C::TypeDefOrRef)};
constexpr Column kMemberRef[] = {Cd(C::MemberRefParent), Str, Bl};
// The type code is a single byte followed by a padding byte, and the two are read together as one
// U16.
constexpr Column kConstant[] = {U16, Cd(C::HasConstant), Bl};
constexpr Column kCustomAttribute[] = {Cd(C::HasCustomAttribute), Cd(C::CustomAttributeType), Bl};
constexpr Column kFieldMarshal[] = {Cd(C::HasFieldMarshal), Bl};
constexpr Column kDeclSecurity[] = {U16, Cd(C::HasDeclSecurity), Bl};
constexpr Column kClassLayout[] = {U16, U32, Ix(T::TypeDef)};
constexpr Column kFieldLayout[] = {U32, Ix(T::Field)};
constexpr Column kStandAloneSig[] = {Bl};
constexpr Column kEventMap[] = {Ix(T::TypeDef), Ix(T::Event)};
constexpr Column kEventPtr[] = {Ix(T::Event)};
constexpr Column kEvent[] = {U16, Str, Cd(C::TypeDefOrRef)};
constexpr Column kPropertyMap[] = {Ix(T::TypeDef), Ix(T::Property)};
constexpr Column kPropertyPtr[] = {Ix(T::Property)};
constexpr Column kProperty[] = {U16, Str, Bl};
constexpr Column kMethodSemantics[] = {U16, Ix(T::MethodDef), Cd(C::HasSemantics)};
constexpr Column kMethodImpl[] = {Ix(T::TypeDef), Cd(C::MethodDefOrRef), Cd(C::MethodDefOrRef)};
constexpr Column kModuleRef[] = {Str};
constexpr Column kTypeSpec[] = {Bl};
constexpr Column kImplMap[] = {U16, Cd(C::MemberForwarded), Str, Ix(T::ModuleRef)};
constexpr Column kFieldRVA[] = {U32, Ix(T::Field)};
constexpr Column kEncLog[] = {U32, U32};
constexpr Column kEncMap[] = {U32};
// With nine columns this is one of the two widest tables. TableLayout has room for ten, so a
// longer list would write past its arrays.
constexpr Column kAssembly[] = {U32, U16, U16, U16, U16, U32, Bl, Str, Str};
constexpr Column kAssemblyProcessor[] = {U32};
constexpr Column kAssemblyOS[] = {U32, U32, U32};
constexpr Column kAssemblyRef[] = {U16, U16, U16, U16, U32, Bl, Str, Str, Bl};
constexpr Column kAssemblyRefProcessor[] = {U32, Ix(T::AssemblyRef)};
constexpr Column kAssemblyRefOS[] = {U32, U32, U32, Ix(T::AssemblyRef)};
constexpr Column kFile[] = {U32, Str, Bl};
constexpr Column kExportedType[] = {U32, U32, Str, Str, Cd(C::Implementation)};
constexpr Column kManifestResource[] = {U32, U32, Str, Cd(C::Implementation)};
constexpr Column kNestedClass[] = {Ix(T::TypeDef), Ix(T::TypeDef)};
constexpr Column kGenericParam[] = {U16, U16, Cd(C::TypeOrMethodDef), Str};
constexpr Column kMethodSpec[] = {Cd(C::MethodDefOrRef), Bl};
constexpr Column kGenericParamConstraint[] = {Ix(T::GenericParam), Cd(C::TypeDefOrRef)};

struct TableInfo {
    std::span<const Column> columns;
    const char* name;
};

// Indexed directly by the table number, so an entry's place must equal its enum value: Field is
// 0x04 and stands fifth.
const TableInfo kTables[kTableCount] = {
    {kModule, "Module"}, {kTypeRef, "TypeRef"}, {kTypeDef, "TypeDef"}, {kFieldPtr, "FieldPtr"},
    {kField, "Field"}, {kMethodPtr, "MethodPtr"}, {kMethodDef, "MethodDef"}, {kParamPtr, "ParamPtr"},
    {kParam, "Param"}, {kInterfaceImpl, "InterfaceImpl"}, {kMemberRef, "MemberRef"},
    {kConstant, "Constant"}, {kCustomAttribute, "CustomAttribute"}, {kFieldMarshal, "FieldMarshal"},
    {kDeclSecurity, "DeclSecurity"}, {kClassLayout, "ClassLayout"}, {kFieldLayout, "FieldLayout"},
    {kStandAloneSig, "StandAloneSig"}, {kEventMap, "EventMap"}, {kEventPtr, "EventPtr"},
    {kEvent, "Event"}, {kPropertyMap, "PropertyMap"}, {kPropertyPtr, "PropertyPtr"},
    {kProperty, "Property"}, {kMethodSemantics, "MethodSemantics"}, {kMethodImpl, "MethodImpl"},
    {kModuleRef, "ModuleRef"}, {kTypeSpec, "TypeSpec"}, {kImplMap, "ImplMap"}, {kFieldRVA, "FieldRVA"},
    {kEncLog, "EncLog"}, {kEncMap, "EncMap"}, {kAssembly, "Assembly"},
    {kAssemblyProcessor, "AssemblyProcessor"}, {kAssemblyOS, "AssemblyOS"},
    {kAssemblyRef, "AssemblyRef"}, {kAssemblyRefProcessor, "AssemblyRefProcessor"},
    {kAssemblyRefOS, "AssemblyRefOS"}, {kFile, "File"}, {kExportedType, "ExportedType"},
    {kManifestResource, "ManifestResource"}, {kNestedClass, "NestedClass"},
    {kGenericParam, "GenericParam"}, {kMethodSpec, "MethodSpec"},
    {kGenericParamConstraint, "GenericParamConstraint"},
};

// In this list and those below, the position of a table number is its tag: TypeDef is tag 0,
// TypeRef tag 1 and TypeSpec tag 2.
constexpr int kTypeDefOrRef[] = {0x02, 0x01, 0x1B};
constexpr int kHasConstant[] = {0x04, 0x08, 0x17};
constexpr int kHasCustomAttribute[] = {0x06, 0x04, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x00, 0x0E, 0x17, 0x14,
                                       0x11, 0x1A, 0x1B, 0x20, 0x23, 0x26, 0x27, 0x28, 0x2A, 0x2C, 0x2B};
constexpr int kHasFieldMarshal[] = {0x04, 0x08};
constexpr int kHasDeclSecurity[] = {0x02, 0x06, 0x20};
constexpr int kMemberRefParent[] = {0x02, 0x01, 0x1A, 0x06, 0x1B};
constexpr int kHasSemantics[] = {0x14, 0x17};
constexpr int kMethodDefOrRef[] = {0x06, 0x0A};
constexpr int kMemberForwarded[] = {0x04, 0x06};
constexpr int kImplementation[] = {0x26, 0x23, 0x27};
// Tags 0, 1 and 4 are unused but keep their places, so that MethodDef stays at tag 2 and MemberRef
// at tag 3.
constexpr int kCustomAttributeType[] = {-1, -1, 0x06, 0x0A, -1};
constexpr int kResolutionScope[] = {0x00, 0x1A, 0x23, 0x01};
constexpr int kTypeOrMethodDef[] = {0x02, 0x06};

// Entries follow the order of the CodedIndex enum. The first number is how many low bits hold the
// tag, and it must be large enough for the longest tag in the list.
const CodedIndexInfo kCoded[] = {
    {2, kTypeDefOrRef}, {2, kHasConstant}, {5, kHasCustomAttribute}, {1, kHasFieldMarshal},
    {2, kHasDeclSecurity}, {3, kMemberRefParent}, {1, kHasSemantics}, {1, kMethodDefOrRef},
    {1, kMemberForwarded}, {2, kImplementation}, {3, kCustomAttributeType}, {2, kResolutionScope},
    {1, kTypeOrMethodDef},
};

}  // namespace

std::span<const Column> TableColumns(Table table) { return kTables[static_cast<int>(table)].columns; }
const char* TableName(Table table) { return kTables[static_cast<int>(table)].name; }
const CodedIndexInfo& CodedIndexShape(CodedIndex index) { return kCoded[static_cast<int>(index)]; }

bool IsListColumn(Table table, int column) {
    switch (table) {
    case T::TypeDef: return column == col::kTypeDefFields || column == col::kTypeDefMethods;
    case T::MethodDef: return column == col::kMethodParams;
    case T::EventMap: case T::PropertyMap: return column == 1;
    default: return false;
    }
}

Table ListIndirection(Table target) {
    switch (target) {
    case T::Field: return T::FieldPtr;
    case T::MethodDef: return T::MethodPtr;
    case T::Param: return T::ParamPtr;
    case T::Event: return T::EventPtr;
    case T::Property: return T::PropertyPtr;
    default: return target;
    }
}

bool DecodeCoded(CodedIndex index, std::uint32_t value, std::uint32_t& token) {
    const auto& info = CodedIndexShape(index);
    std::uint32_t tag = value & ((1u << info.tagBits) - 1);
    std::uint32_t row = value >> info.tagBits;
    if (tag >= info.tables.size() || info.tables[tag] < 0 || row > 0xFFFFFF) return false;
    token = row == 0 ? 0 : (static_cast<std::uint32_t>(info.tables[tag]) << 24 | row);
    return true;
}

// Searches the tag list for the token's table, undoing DecodeCoded: 0x01000003 as TypeDefOrRef
// gives 3 << 2 | 1, which is 0x0D.
std::uint32_t EncodeCoded(CodedIndex index, std::uint32_t token) {
    // Token 0 would otherwise read as table Module, which most of the lists do not contain, and
    // would throw.
    if (token == 0) return 0;
    const auto& info = CodedIndexShape(index);
    int table = static_cast<int>(token >> 24);
    for (std::size_t tag = 0; tag < info.tables.size(); ++tag)
        if (info.tables[tag] == table) return (token & 0xFFFFFF) << info.tagBits | static_cast<std::uint32_t>(tag);
    throw InvalidDataError("A token of table " + std::to_string(table) + " cannot stand in this coded index.");
}

// Adds up the column widths in order. A MethodDef row with only narrow indexes has the widths 4,
// 2, 2, 2, 2 and 2, so its offsets are 0, 4, 6, 8, 10 and 12 and its size is 14.
TableLayout LayoutOf(Table table, const SchemaSizes& sizes) {
    TableLayout layout;
    auto columns = TableColumns(table);
    layout.columnCount = static_cast<std::uint8_t>(columns.size());
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        std::uint8_t width = 2;
        switch (columns[i].kind) {
        case ColumnKind::U16: width = 2; break;
        case ColumnKind::U32: width = 4; break;
        case ColumnKind::Strings: width = sizes.bigStrings ? 4 : 2; break;
        case ColumnKind::Guid: width = sizes.bigGuid ? 4 : 2; break;
        case ColumnKind::Blob: width = sizes.bigBlob ? 4 : 2; break;
        // Row numbers start at 1, so 65535 rows can still be named in two bytes.
        case ColumnKind::TableIndex: width = sizes.rows[columns[i].target] > 0xFFFF ? 4 : 2; break;
        case ColumnKind::Coded: {
            const auto& info = CodedIndexShape(static_cast<CodedIndex>(columns[i].target));
            std::uint32_t most = 0;
            for (int t : info.tables)
                if (t >= 0 && sizes.rows[t] > most) most = sizes.rows[t];
            // The tag takes bits away from the row. With 2 tag bits a row must stay below 0x4000,
            // so 16383 rows fit in two bytes and 16384 need four. The largest of the possible
            // target tables decides.
            width = most >= (1u << (16 - info.tagBits)) ? 4 : 2;
            break;
        }
        }
        layout.widths[i] = width;
        layout.offsets[i] = static_cast<std::uint16_t>(offset);
        offset += width;
    }
    layout.rowSize = offset;
    return layout;
}

}  // namespace vesk::il
