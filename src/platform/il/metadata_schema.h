#pragma once
// The shape of the ECMA-335 metadata tables: which columns each table has and
// how wide they are once the heap sizes and row counts are known.

#include <array>
#include <cstdint>
#include <span>

namespace vesk::il {

enum class Table : std::uint8_t {
    Module = 0x00, TypeRef = 0x01, TypeDef = 0x02, FieldPtr = 0x03, Field = 0x04, MethodPtr = 0x05,
    MethodDef = 0x06, ParamPtr = 0x07, Param = 0x08, InterfaceImpl = 0x09, MemberRef = 0x0A,
    Constant = 0x0B, CustomAttribute = 0x0C, FieldMarshal = 0x0D, DeclSecurity = 0x0E,
    ClassLayout = 0x0F, FieldLayout = 0x10, StandAloneSig = 0x11, EventMap = 0x12, EventPtr = 0x13,
    Event = 0x14, PropertyMap = 0x15, PropertyPtr = 0x16, Property = 0x17, MethodSemantics = 0x18,
    MethodImpl = 0x19, ModuleRef = 0x1A, TypeSpec = 0x1B, ImplMap = 0x1C, FieldRVA = 0x1D,
    EncLog = 0x1E, EncMap = 0x1F, Assembly = 0x20, AssemblyProcessor = 0x21, AssemblyOS = 0x22,
    AssemblyRef = 0x23, AssemblyRefProcessor = 0x24, AssemblyRefOS = 0x25, File = 0x26,
    ExportedType = 0x27, ManifestResource = 0x28, NestedClass = 0x29, GenericParam = 0x2A,
    MethodSpec = 0x2B, GenericParamConstraint = 0x2C,
};
inline constexpr int kTableCount = 0x2D;

// Column numbers of the tables that the model reads by name.
namespace col {
constexpr int kTypeDefFlags = 0, kTypeDefName = 1, kTypeDefNamespace = 2, kTypeDefExtends = 3,
              kTypeDefFields = 4, kTypeDefMethods = 5;
constexpr int kMethodRva = 0, kMethodImpl = 1, kMethodFlags = 2, kMethodName = 3, kMethodSig = 4,
              kMethodParams = 5;
}  // namespace col

enum class CodedIndex : std::uint8_t {
    TypeDefOrRef, HasConstant, HasCustomAttribute, HasFieldMarshal, HasDeclSecurity, MemberRefParent,
    HasSemantics, MethodDefOrRef, MemberForwarded, Implementation, CustomAttributeType,
    ResolutionScope, TypeOrMethodDef,
};

// A column is a fixed-width constant, a heap index, a simple index into one
// table, or a coded index.
enum class ColumnKind : std::uint8_t { U16, U32, Strings, Guid, Blob, TableIndex, Coded };

struct Column {
    ColumnKind kind;
    std::uint8_t target;  // Table for TableIndex, CodedIndex for Coded
};

std::span<const Column> TableColumns(Table table);
const char* TableName(Table table);

// A list column (a type's fields and methods, a method's parameters, an
// event or property map's events or properties) names the first row of a
// run that ends where the next row's run begins, so it may be one past the
// last row of its table.
bool IsListColumn(Table table, int column);
// The indirection table that, when it has rows, a list into `target` counts
// in instead (FieldPtr for Field, ...); `target` itself when it has none.
Table ListIndirection(Table target);

struct CodedIndexInfo {
    std::uint8_t tagBits;
    std::span<const int> tables;  // -1 marks an unused tag
};
const CodedIndexInfo& CodedIndexShape(CodedIndex index);

// Splits a coded value into a token (table << 24 | row); 0 for a null row.
// An unused tag, a tag past the list or a row that no token can hold gives
// false.
bool DecodeCoded(CodedIndex index, std::uint32_t value, std::uint32_t& token);
// The coded value of a token; a token of a table that the index cannot name
// throws InvalidDataError.
std::uint32_t EncodeCoded(CodedIndex index, std::uint32_t token);

// Column widths for given heap flags and row counts.
struct TableLayout {
    std::array<std::uint8_t, 10> widths{};
    std::array<std::uint16_t, 10> offsets{};
    std::uint8_t columnCount = 0;
    std::uint32_t rowSize = 0;
};

struct SchemaSizes {
    bool bigStrings = false, bigGuid = false, bigBlob = false;
    std::array<std::uint32_t, kTableCount> rows{};
};

TableLayout LayoutOf(Table table, const SchemaSizes& sizes);

}  // namespace vesk::il
