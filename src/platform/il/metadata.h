#pragma once
// The raw metadata of a module: the heaps and every table as rows of column
// values, row numbers as in the image. Rows are only ever appended (or, for
// the few tables that no token can name, removed), so every token of the
// image stays valid.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "platform/il/heaps.h"
#include "platform/il/metadata_schema.h"

namespace vesk::il {

inline constexpr std::uint32_t MakeToken(Table table, std::uint32_t rid) {
    return static_cast<std::uint32_t>(table) << 24 | rid;
}
inline constexpr Table TokenTable(std::uint32_t token) { return static_cast<Table>(token >> 24); }
inline constexpr std::uint32_t TokenRid(std::uint32_t token) { return token & 0xFFFFFF; }

struct ExtraStream {
    std::string name;
    ByteSpan data;
};

class Metadata {
public:
    Metadata() = default;
    // Parses the metadata root; malformed data throws InvalidDataError.
    explicit Metadata(ByteSpan root);

    std::uint32_t Rows(Table t) const { return rows_[static_cast<int>(t)]; }
    // Column value of a row (rid from 1); callers check the rid range first.
    std::uint32_t Get(Table t, std::uint32_t rid, int column) const {
        const auto& tab = tables_[static_cast<int>(t)];
        return tab.cells[(rid - 1) * tab.columns + column];
    }
    void Set(Table t, std::uint32_t rid, int column, std::uint32_t value) {
        auto& tab = tables_[static_cast<int>(t)];
        tab.cells[(rid - 1) * tab.columns + column] = value;
        sortDirty_[static_cast<int>(t)] = true;
        ++changes_[static_cast<int>(t)];
    }
    // Grows whenever a row of the table is set, added or removed, so that
    // lookups over a table can tell when to rebuild.
    std::uint64_t Changes(Table t) const { return changes_[static_cast<int>(t)]; }
    bool Valid(Table t, std::uint32_t rid) const { return rid >= 1 && rid <= Rows(t); }
    // Appends a row, giving its rid.
    std::uint32_t AddRow(Table t, const std::vector<std::uint32_t>& values);
    // Only for tables whose rows no token names (ImplMap, ClassLayout, ...).
    void RemoveRow(Table t, std::uint32_t rid);

    // The first and one-past-last rows of a list column (FieldList,
    // MethodList, ParamList, EventList, PropertyList) of row `rid`, clamped
    // to the target table, so a malformed list reads as a shorter one.
    std::pair<std::uint32_t, std::uint32_t> ListRange(Table owner, int column, std::uint32_t rid, Table target) const;

    // A coded column decoded to a token (0 when null); a bad tag throws.
    std::uint32_t GetCoded(Table t, std::uint32_t rid, int column) const;
    void SetCoded(Table t, std::uint32_t rid, int column, std::uint32_t token);

    StringHeap strings;
    BlobHeap blobs;
    UserStringHeap userStrings;
    GuidHeap guids;

    std::string version;           // the root's version text
    std::uint16_t majorVersion = 1, minorVersion = 1;
    std::uint8_t tablesMajor = 2, tablesMinor = 0;
    std::uint8_t heapFlags = 0;    // as read; the writer widens as needed
    std::uint64_t sortedMask = 0, validMask = 0;
    bool uncompressed = false;     // "#-" instead of "#~"
    std::uint32_t tablesExtra = 0;  // the word after the row counts in "#-"
    std::uint32_t tablesReserved = 0;
    std::uint8_t tablesReserved2 = 1;
    std::vector<ExtraStream> extraStreams;

    // Sorting of the tables that are kept in key order, done by the writer
    // for those that changed.
    bool SortDirty(Table t) const { return sortDirty_[static_cast<int>(t)]; }
    void SortTable(Table t, int keyColumn, bool coded);

    // The tables stream for the current rows and heap sizes.
    Bytes WriteTables() const;
    SchemaSizes Sizes() const;

private:
    struct RawTable {
        std::uint8_t columns = 0;
        std::vector<std::uint32_t> cells;
    };
    void ReadTables(ByteSpan stream);

    std::array<std::uint32_t, kTableCount> rows_{};
    std::array<RawTable, kTableCount> tables_{};
    std::array<bool, kTableCount> sortDirty_{};
    std::array<std::uint64_t, kTableCount> changes_{};
};

}  // namespace vesk::il
