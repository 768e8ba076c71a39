/*
 * Parses a metadata root into heaps and tables, lets rows be read, added, removed and sorted, and
 * writes the tables stream back. Cells are held as 32-bit values whatever their width in the
 * image, and WriteTables picks the widths anew from current row counts and heap sizes, so growth
 * needs no change to existing cells. Row ids start at 1, and a row's cells lie together at (rid -
 * 1) * columns. Adding, removing and sorting each raise the table's change counter.
 */
#include "platform/il/metadata.h"

#include <algorithm>
#include <numeric>

#include "core/byte_reader.h"
#include "core/errors.h"

namespace vesk::il {

using core::ByteReader;
using core::Overrun;

Metadata::Metadata(ByteSpan root) {
    ByteReader r(root, Overrun::InvalidData);
    if (r.U32LE() != 0x424A5342) throw InvalidDataError("The metadata root has a bad signature.");
    majorVersion = r.U16LE();
    minorVersion = r.U16LE();
    r.Skip(4);
    std::uint32_t versionLength = r.U32LE();
    if (versionLength > 255) throw InvalidDataError("The metadata version text is too long.");
    ByteSpan v = r.Span(versionLength);
    for (std::uint8_t c : v) {
        if (c == 0) break;
        version.push_back(static_cast<char>(c));
    }
    r.Skip(2);  // flags
    std::uint16_t streamCount = r.U16LE();
    ByteSpan tables;
    bool haveTables = false;
    for (std::uint16_t i = 0; i < streamCount; ++i) {
        std::uint32_t offset = r.U32LE();
        std::uint32_t size = r.U32LE();
        std::string name = r.CString();
        // Names are zero-terminated and padded to four bytes: #Strings takes 9 bytes and the next
        // header starts after 12.
        r.Align(4);
        // Subtracting after the first test avoids the wrap that offset + size could have in 32
        // bits.
        if (offset > root.size() || size > root.size() - offset)
            throw InvalidDataError("A metadata stream lies outside the metadata.");
        ByteSpan data = root.subspan(offset, size);
        if (name == "#~" || name == "#-") {
            tables = data;
            haveTables = true;
            uncompressed = name == "#-";
        } else if (name == "#Strings") {
            strings = StringHeap(data);
        } else if (name == "#US") {
            userStrings = UserStringHeap(data);
        } else if (name == "#GUID") {
            guids = GuidHeap(data);
        } else if (name == "#Blob") {
            blobs = BlobHeap(data);
        } else {
            extraStreams.push_back({name, data});
        }
    }
    if (!haveTables) throw InvalidDataError("The metadata has no tables stream.");
    ReadTables(tables);
}

void Metadata::ReadTables(ByteSpan stream) {
    ByteReader r(stream, Overrun::InvalidData);
    tablesReserved = r.U32LE();
    tablesMajor = r.U8();
    tablesMinor = r.U8();
    heapFlags = r.U8();
    tablesReserved2 = r.U8();
    validMask = r.U64LE();
    sortedMask = r.U64LE();
    if (validMask >> kTableCount) throw InvalidDataError("The metadata holds tables of an unknown kind.");
    SchemaSizes sizes;
    sizes.bigStrings = heapFlags & 1;
    sizes.bigGuid = heapFlags & 2;
    sizes.bigBlob = heapFlags & 4;
    // Counts are stored just for tables whose bit is set, and they must be read in full before a
    // row is: the width of an index column depends on the size of the table it points to.
    for (int t = 0; t < kTableCount; ++t)
        if (validMask >> t & 1) {
            rows_[t] = r.U32LE();
            if (rows_[t] > 0xFFFFFF) throw InvalidDataError("A metadata table has too many rows.");
        }
    if (heapFlags & 0x40) tablesExtra = r.U32LE();
    sizes.rows = rows_;
    for (int t = 0; t < kTableCount; ++t) {
        auto table = static_cast<Table>(t);
        TableLayout layout = LayoutOf(table, sizes);
        RawTable& raw = tables_[t];
        raw.columns = layout.columnCount;
        if (rows_[t] == 0) continue;
        // The product is taken in 64 bits so that a large count cannot wrap past the test. Three
        // rows of widths 2, 4 and 2 need 24 bytes and become 9 cells.
        if (std::uint64_t(rows_[t]) * layout.rowSize > r.Remaining())
            throw InvalidDataError(std::string("The ") + TableName(table) + " table runs past the tables stream.");
        ByteSpan bytes = r.Span(std::size_t(rows_[t]) * layout.rowSize);
        raw.cells.resize(std::size_t(rows_[t]) * layout.columnCount);
        std::uint32_t* out = raw.cells.data();
        const std::uint8_t* p = bytes.data();
        for (std::uint32_t row = 0; row < rows_[t]; ++row) {
            for (int c = 0; c < layout.columnCount; ++c) {
                *out++ = layout.widths[c] == 2 ? core::LoadU16LE(p) : core::LoadU32LE(p);
                p += layout.widths[c];
            }
        }
    }
}

// Appends the row and returns its id, which equals the new row count. The end of the table may be
// the wrong place in a sorted one, hence the dirty mark that SortTable clears.
std::uint32_t Metadata::AddRow(Table t, const std::vector<std::uint32_t>& values) {
    auto& tab = tables_[static_cast<int>(t)];
    if (tab.columns == 0) tab.columns = static_cast<std::uint8_t>(TableColumns(t).size());
    if (values.size() != tab.columns) throw InvalidDataError("A new row has the wrong number of columns.");
    tab.cells.insert(tab.cells.end(), values.begin(), values.end());
    sortDirty_[static_cast<int>(t)] = true;
    ++changes_[static_cast<int>(t)];
    return ++rows_[static_cast<int>(t)];
}

// Later rows move down by one, so after removing row 3 the former row 4 answers to 3. Columns
// elsewhere that hold ids of this table are not adjusted here; the caller has to do that. Order is
// kept, so no dirty mark is set.
void Metadata::RemoveRow(Table t, std::uint32_t rid) {
    auto& tab = tables_[static_cast<int>(t)];
    if (!Valid(t, rid)) throw OutOfRangeError();
    auto first = tab.cells.begin() + std::ptrdiff_t(rid - 1) * tab.columns;
    tab.cells.erase(first, first + tab.columns);
    --rows_[static_cast<int>(t)];
    ++changes_[static_cast<int>(t)];
}

// Returns a half-open range. A list column stores the first row owned, and the run ends where the
// next owner's begins or, for the last owner, at the table's end: with 10 target rows and starts
// 1, 4 and 8 the ranges are {1, 4}, {4, 8} and {8, 11}.
std::pair<std::uint32_t, std::uint32_t> Metadata::ListRange(Table owner, int column, std::uint32_t rid, Table target) const {
    std::uint32_t count = Rows(target);
    std::uint32_t first = Get(owner, rid, column);
    std::uint32_t last = rid < Rows(owner) ? Get(owner, rid + 1, column) : count + 1;
    // Out-of-range starts are clamped and a descending pair becomes an empty range, so a caller
    // looping from first up to last stays within the table.
    if (first < 1) first = 1;
    if (first > count + 1) first = count + 1;
    if (last > count + 1) last = count + 1;
    if (last < first) last = first;
    return {first, last};
}

std::uint32_t Metadata::GetCoded(Table t, std::uint32_t rid, int column) const {
    auto kind = static_cast<CodedIndex>(TableColumns(t)[column].target);
    std::uint32_t token = 0;
    if (!DecodeCoded(kind, Get(t, rid, column), token))
        throw InvalidDataError(std::string("A coded index of the ") + TableName(t) + " table has a bad tag.");
    return token;
}

void Metadata::SetCoded(Table t, std::uint32_t rid, int column, std::uint32_t token) {
    auto kind = static_cast<CodedIndex>(TableColumns(t)[column].target);
    Set(t, rid, column, EncodeCoded(kind, token));
}

void Metadata::SortTable(Table t, int keyColumn, bool coded) {
    auto& tab = tables_[static_cast<int>(t)];
    std::uint32_t n = rows_[static_cast<int>(t)];
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    auto key = [&](std::uint32_t row) {
        std::uint32_t v = tab.cells[std::size_t(row) * tab.columns + keyColumn];
        return v;
    };
    (void)coded;  // coded values sort by their encoded form, as the format asks
    // Stability keeps rows with equal keys in their earlier sequence: keys 5, 2, 5 give the order
    // 1, 0, 2. Row ids change, so ids of this table taken before the sort no longer hold.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
    std::vector<std::uint32_t> cells;
    cells.reserve(tab.cells.size());
    for (std::uint32_t row : order)
        cells.insert(cells.end(), tab.cells.begin() + std::ptrdiff_t(row) * tab.columns,
                     tab.cells.begin() + std::ptrdiff_t(row + 1) * tab.columns);
    tab.cells = std::move(cells);
    sortDirty_[static_cast<int>(t)] = false;
    ++changes_[static_cast<int>(t)];
}

SchemaSizes Metadata::Sizes() const {
    SchemaSizes sizes;
    // A heap that was wide in the image stays wide; a narrow one widens once it exceeds 0xFFFF
    // bytes.
    sizes.bigStrings = (heapFlags & 1) || strings.Size() > 0xFFFF;
    sizes.bigGuid = (heapFlags & 2) || guids.Size() > 0xFFFF;
    sizes.bigBlob = (heapFlags & 4) || blobs.Size() > 0xFFFF;
    sizes.rows = rows_;
    return sizes;
}

Bytes Metadata::WriteTables() const {
    SchemaSizes sizes = Sizes();
    std::uint8_t flags = static_cast<std::uint8_t>((heapFlags & ~7) | (sizes.bigStrings ? 1 : 0) |
                                                   (sizes.bigGuid ? 2 : 0) | (sizes.bigBlob ? 4 : 0));
    std::uint64_t valid = 0;
    // A table the image listed with no rows keeps its bit and its zero count.
    for (int t = 0; t < kTableCount; ++t)
        if (rows_[t] > 0 || (validMask >> t & 1)) valid |= std::uint64_t(1) << t;
    std::size_t total = 24 + 4 * kTableCount + 4;
    std::array<TableLayout, kTableCount> layouts;
    for (int t = 0; t < kTableCount; ++t) {
        layouts[t] = LayoutOf(static_cast<Table>(t), sizes);
        total += std::size_t(layouts[t].rowSize) * rows_[t];
    }
    Bytes out;
    out.reserve(total + 4);
    auto u32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    u32(tablesReserved);
    out.push_back(tablesMajor);
    out.push_back(tablesMinor);
    out.push_back(flags);
    out.push_back(tablesReserved2);
    u32(static_cast<std::uint32_t>(valid));
    u32(static_cast<std::uint32_t>(valid >> 32));
    u32(static_cast<std::uint32_t>(sortedMask));
    u32(static_cast<std::uint32_t>(sortedMask >> 32));
    for (int t = 0; t < kTableCount; ++t)
        if (valid >> t & 1) u32(rows_[t]);
    if (flags & 0x40) u32(tablesExtra);
    for (int t = 0; t < kTableCount; ++t) {
        const TableLayout& layout = layouts[t];
        const RawTable& raw = tables_[t];
        std::size_t start = out.size();
        out.resize(start + std::size_t(layout.rowSize) * rows_[t]);
        // Taken after the resize, which may move the buffer.
        std::uint8_t* p = out.data() + start;
        const std::uint32_t* cell = raw.cells.data();
        for (std::uint32_t row = 0; row < rows_[t]; ++row)
            for (int c = 0; c < layout.columnCount; ++c) {
                std::uint32_t v = *cell++;
                if (layout.widths[c] == 2) {
                    // Cells are 32 bits wide, so a value too large for a 2-byte column is caught
                    // here instead of being cut.
                    if (v > 0xFFFF) throw InvalidDataError("A metadata column value does not fit its width.");
                    core::StoreU16LE(p, static_cast<std::uint16_t>(v));
                } else {
                    core::StoreU32LE(p, v);
                }
                p += layout.widths[c];
            }
    }
    while (out.size() % 4) out.push_back(0);
    return out;
}

}  // namespace vesk::il
