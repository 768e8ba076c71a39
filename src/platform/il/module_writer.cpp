/*
 * Builds a complete PE file in memory from a loaded CLI module. Write works in dependency order:
 * it collects method bodies, field data and resources, places them in one .text buffer, stores
 * their new positions in a copy of the metadata, and serialises that copy behind them. The import
 * table and entry stub follow, then the CLI header space reserved near the start of .text is
 * filled in. Win32 resources and a relocation block become sections of their own. Headers come
 * last, because they need the final sizes. A position is an offset into .text until textRva is
 * added to it.
 */
#include "platform/il/module_writer.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/errors.h"
#include "platform/il/module.h"

namespace vesk::il {
namespace {

using core::ByteWriter;

// Rounds v up to a multiple of a, which must be a power of two for the mask to work:
// AlignUp(0x201, 0x200) is 0x400, and 0 stays 0. The sum wraps if v lies within a - 1 of the
// 32-bit limit.
std::uint32_t AlignUp(std::uint32_t v, std::uint32_t a) { return (v + a - 1) & ~(a - 1); }

// v & (v - 1) clears the lowest set bit, so nothing remains when there was just one. Zero is
// refused by the first test; as an alignment it would break the mask in AlignUp.
bool PowerOfTwo(std::uint32_t v) { return v && !(v & (v - 1)); }

// Tables that are kept sorted by a key column and that no token names, so
// they can be re-sorted after rows were added.
struct SortedTable {
    Table table;
    int column;
};
// Columns count from zero, in the order of the table's row layout: a ClassLayout row is packing
// size, class size, parent, so column 2 sorts it by parent.
constexpr SortedTable kSortedTables[] = {
    {Table::ClassLayout, 2}, {Table::FieldLayout, 1}, {Table::FieldRVA, 1}, {Table::ImplMap, 1},
    {Table::Constant, 1}, {Table::FieldMarshal, 0}, {Table::MethodSemantics, 2}, {Table::MethodImpl, 0},
    {Table::NestedClass, 0}, {Table::CustomAttribute, 0},
};

// Copies a Win32 resource tree, moving the RVAs of its data entries by
// `delta` (bounds-checked; a malformed tree is copied as it is).
void RelocateResources(Bytes& tree, std::uint32_t oldRva, std::uint32_t newRva) {
    // Holds visited offsets of two kinds: directories with the top bit clear, data entries with it
    // set. A directory cycle therefore ends, and a data entry reached by two paths is moved once;
    // a second move could shift an RVA that is already new.
    std::set<std::uint32_t> seen;
    std::vector<std::pair<std::uint32_t, int>> work{{0, 0}};
    while (!work.empty()) {
        auto [dir, depth] = work.back();
        work.pop_back();
        // Directory offsets have their top bit masked off, so adding 16 cannot wrap.
        if (depth > 8 || !seen.insert(dir).second || dir + 16 > tree.size()) continue;
        // Named entries and ID entries follow the 16-byte directory header as one run of 8-byte
        // entries, so the two counts are added.
        std::uint32_t count = std::uint32_t(core::LoadU16LE(&tree[dir + 12])) + core::LoadU16LE(&tree[dir + 14]);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::size_t e = dir + 16 + std::size_t(i) * 8;
            if (e + 8 > tree.size()) break;
            std::uint32_t target = core::LoadU32LE(&tree[e + 4]);
            // The top bit of an entry's second word tells a subdirectory from a data entry; the
            // other bits are an offset from the start of the tree.
            if (target & 0x80000000) {
                work.push_back({target & 0x7FFFFFFF, depth + 1});
            } else if (target + 16 <= tree.size() && seen.insert(target | 0x80000000u).second) {
                std::uint32_t rva = core::LoadU32LE(&tree[target]);
                // Moves an RVA that falls inside the copied bytes and leaves others alone. With
                // oldRva 0x4000 and newRva 0x6000, 0x4120 becomes 0x6120.
                if (rva >= oldRva && rva - oldRva < tree.size()) core::StoreU32LE(&tree[target], rva - oldRva + newRva);
            }
        }
    }
}

// Goes out unchanged at the head of each image. The PE signature follows directly, so its 128
// bytes are the 0x80 that the headersSize sum starts with.
const std::uint8_t kDosHeader[128] = {
    0x4D, 0x5A, 0x90, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xB8, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD,
    0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21, 'T', 'h', 'i', 's', ' ', 'p', 'r', 'o', 'g', 'r', 'a', 'm', ' ',
    'c', 'a', 'n', 'n', 'o', 't', ' ', 'b', 'e', ' ', 'r', 'u', 'n', ' ', 'i', 'n', ' ', 'D', 'O', 'S', ' ',
    'm', 'o', 'd', 'e', '.', 0x0D, 0x0D, 0x0A, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

}  // namespace

Bytes ModuleWriter::Write() {
    const PeImage& pe = module_.Pe();
    const CliHeader& cli = pe.Cli();
    // Refused before any work is done, since the CLI header written below leaves both entries zero
    // and the data would be lost.
    if (cli.vtableFixups.size != 0 || cli.exportJumps.size != 0)
        throw NotSupportedError("Images with v-table fixups or export jumps cannot be written.");
    // Returns normally unless raiseDiagnostics is set, so code after a call must be able to go on
    // without the item that was dropped.
    auto diag = [this](const std::string& text) {
        if (options_.diagnostics) options_.diagnostics(text);
        if (options_.raiseDiagnostics) throw InvalidDataError("The image cannot be written whole: " + text + ".");
    };

    // 1. Bodies first: encoding a changed body may add user strings and
    // local signatures to the metadata.
    struct BodyOut {
        Bytes bytes;
        bool fat = false;
        std::uint32_t sharedRva = 0;  // for a body copied by RVA
    };
    // Index i in this list is MethodDef row i + 1; bodies, kind and newBodyRva are parallel to it.
    auto& methods = module_.MethodStore();
    std::vector<BodyOut> bodies(methods.size());
    std::vector<int> kind(methods.size(), 0);  // 0 none, 1 own bytes, 2 copied from the image
    // Maps an RVA of the loaded image to the first method that copies the body there. Later
    // methods with that RVA keep empty bytes and take over the first one's new RVA.
    std::map<std::uint32_t, std::size_t> copiedByRva;
    for (std::size_t i = 0; i < methods.size(); ++i) {
        MethodDef& m = *methods[i];
        if (m.BodyLoaded()) {
            // A loaded body is encoded again for its own method, even if another method had the
            // same RVA in the image.
            EncodedBody e = EncodeBody(module_, m, m.Body());
            bodies[i].bytes = std::move(e.bytes);
            bodies[i].fat = e.fat;
            kind[i] = 1;
        } else if (m.Rva() != 0) {
            std::uint32_t rva = m.Rva();
            kind[i] = 2;
            bodies[i].sharedRva = rva;
            if (!copiedByRva.count(rva)) {
                // The span runs to the end of the section, because the length of a body is not
                // known before BodyExtent has looked at it. From throws rather than return an
                // empty span, so from[0] below exists.
                ByteSpan from = pe.From(rva);
                std::size_t extent = BodyExtent(from);
                bodies[i].bytes.assign(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(extent));
                // The low two bits of a body's first byte give its header format, and 3 means fat.
                // Fat bodies need 4-byte alignment when they are placed.
                bodies[i].fat = (from[0] & 3) == 3;
                copiedByRva[rva] = i;
            }
        }
    }

    // Taken after the bodies, so that strings and signatures added by EncodeBody are in it. New
    // RVAs and offsets go into this copy, and the module keeps its old ones.
    Metadata meta = module_.Meta();
    for (const auto& s : kSortedTables)
        if (meta.SortDirty(s.table) && (meta.sortedMask >> static_cast<int>(s.table) & 1)) meta.SortTable(s.table, s.column, false);

    // 2. Field data: each FieldRVA row's bytes, from the field's initial
    // value where it has one, else as the image held them.
    std::vector<std::uint32_t> landmarks;
    // Field data has no recorded length, so its end is judged by where the next known item starts.
    // Landmarks are the starts of field data, method bodies, metadata, resources and the
    // strong-name space in the loaded image.
    for (std::uint32_t r = 1; r <= module_.Meta().Rows(Table::FieldRVA); ++r) landmarks.push_back(module_.Meta().Get(Table::FieldRVA, r, 0));
    for (const auto& m : methods)
        if (m->Rva()) landmarks.push_back(m->Rva());
    for (DataDirectory d : {cli.metadata, cli.resources, cli.strongName})
        if (d.rva) landmarks.push_back(d.rva);
    // upper_bound below needs ascending order. Duplicates and zero RVAs may stay, as it looks for
    // a value strictly above the field's own RVA.
    std::sort(landmarks.begin(), landmarks.end());
    struct DataOut {
        Bytes bytes;
    };
    std::vector<DataOut> fieldData(meta.Rows(Table::FieldRVA));
    for (std::uint32_t r = 1; r <= meta.Rows(Table::FieldRVA); ++r) {
        std::uint32_t fieldRid = meta.Get(Table::FieldRVA, r, 1);
        std::uint32_t rva = meta.Get(Table::FieldRVA, r, 0);
        FieldDef* f = module_.FieldAt(fieldRid);
        const std::optional<Bytes>* value = nullptr;
        if (f) value = &f->InitialValue();
        // Two tests in one: the pointer is null when no field was found for the row, and the
        // optional is empty when the field has no initial value.
        if (value && *value) {
            fieldData[r - 1].bytes = **value;
        } else if (rva) {
            // With rva 0x2050 and the next landmark at 0x2060, 16 bytes are copied, or fewer if
            // the section's file data ends sooner. The copy can include padding that followed the
            // value.
            auto next = std::upper_bound(landmarks.begin(), landmarks.end(), rva);
            ByteSpan from;
            try {
                from = pe.From(rva);
            } catch (const InvalidDataError&) {
                // If diag returns, the span stays empty and the row gets no bytes.
                diag("field data at an RVA outside the image is dropped");
            }
            std::size_t size = from.size();
            if (next != landmarks.end()) size = std::min<std::size_t>(size, *next - rva);
            fieldData[r - 1].bytes.assign(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(size));
        }
    }

    // 3. Managed resources.
    std::vector<Bytes> resourceData;
    // Parallel to resourceData: the ManifestResource row whose offset column is to receive the
    // position of that data.
    std::vector<std::uint32_t> resourceRow;
    // Once the resource list has been loaded or changed it is the source, and list position i
    // stands for row i + 1. Otherwise the bytes are taken straight from the image.
    if (module_.ResourcesLoaded() || module_.ResourcesChanged()) {
        auto& list = module_.Resources();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].kind == ResourceKind::Embedded) {
                resourceData.push_back(list[i].data ? *list[i].data : Bytes{});
                resourceRow.push_back(static_cast<std::uint32_t>(i + 1));
            }
    } else {
        for (std::uint32_t r = 1; r <= meta.Rows(Table::ManifestResource); ++r) {
            // A non-zero implementation column means that the resource lives in another file or
            // assembly, so there is nothing to copy.
            if (meta.Get(Table::ManifestResource, r, 3) != 0) continue;
            std::uint32_t offset = meta.Get(Table::ManifestResource, r, 0);
            // The order of the checks keeps the unsigned subtractions from wrapping: size is at
            // least 4, then offset at most size - 4, then length at most what is left. With size
            // 100 and offset 40, a length up to 56 passes.
            if (cli.resources.size < 4 || offset > cli.resources.size - 4) throw InvalidDataError("An embedded resource lies outside the resources.");
            ByteSpan all = pe.At(cli.resources.rva, cli.resources.size);
            std::uint32_t length = core::LoadU32LE(all.data() + offset);
            if (length > cli.resources.size - 4 - offset) throw InvalidDataError("An embedded resource lies outside the resources.");
            ByteSpan data = all.subspan(offset + 4, length);
            resourceData.emplace_back(data.begin(), data.end());
            resourceRow.push_back(r);
        }
    }

    // 4. Lay out the .text section.
    std::uint32_t sectionAlignment = PowerOfTwo(pe.SectionAlignment()) && pe.SectionAlignment() >= 0x1000 ? pe.SectionAlignment() : 0x2000;
    std::uint32_t fileAlignment = PowerOfTwo(pe.FileAlignment()) && pe.FileAlignment() >= 0x200 && pe.FileAlignment() <= 0x10000 ? pe.FileAlignment() : 0x200;
    bool is64 = pe.Is64();
    // A PE32 image that had an entry point gets an import of the runtime and a jump to it. That in
    // turn calls for a .reloc section, since the jump holds an absolute address.
    bool stub = !is64 && pe.EntryPointRva() != 0;
    bool hasWin32 = pe.Directory(2).rva != 0 && pe.Directory(2).size != 0;
    std::uint32_t sectionCount = 1 + (hasWin32 ? 1 : 0) + (stub ? 1 : 0);
    // DOS header, signature, file header, optional header and 40 bytes per section. For PE32 with
    // three sections that is 128 + 4 + 20 + 224 + 120 = 496, rounded up to 512.
    std::uint32_t headersSize = AlignUp(0x80 + 4 + 20 + (is64 ? 240 : 224) + 40 * sectionCount, fileAlignment);
    std::uint32_t textRva = AlignUp(headersSize, sectionAlignment);

    ByteWriter text;
    // Must stay at offset 0: the import descriptor, the stub and directory 12 all use textRva
    // itself as the address of this table.
    if (stub) text.Zeros(8);  // import address table
    std::uint32_t cliOffset = static_cast<std::uint32_t>(text.Size());
    // Reserved as zeros and filled in near the end, when the positions it refers to are known.
    text.Zeros(72);
    text.Align(8);
    std::vector<std::uint32_t> newBodyRva(methods.size(), 0);
    for (std::size_t i = 0; i < methods.size(); ++i) {
        // A method without a body keeps RVA 0.
        if (kind[i] == 0) continue;
        if (kind[i] == 2 && copiedByRva[bodies[i].sharedRva] != i) continue;
        // Aligning the offset aligns the RVA too, because textRva is a multiple of the section
        // alignment.
        if (bodies[i].fat) text.Align(4);
        newBodyRva[i] = textRva + static_cast<std::uint32_t>(text.Size());
        text.Append(bodies[i].bytes);
    }
    for (std::size_t i = 0; i < methods.size(); ++i)
        if (kind[i] == 2 && copiedByRva[bodies[i].sharedRva] != i) newBodyRva[i] = newBodyRva[copiedByRva[bodies[i].sharedRva]];

    text.Align(8);
    std::uint32_t resourcesOffset = static_cast<std::uint32_t>(text.Size());
    std::vector<std::uint32_t> resourceOffsets;
    for (const Bytes& data : resourceData) {
        // Aligned relative to the start of the resources, since the stored offsets count from
        // there. If the first resource has 5 bytes, it takes 9 with its length prefix and the
        // second starts at 16.
        text.Align(8, resourcesOffset);
        resourceOffsets.push_back(static_cast<std::uint32_t>(text.Size()) - resourcesOffset);
        text.U32LE(static_cast<std::uint32_t>(data.size()));
        text.Append(data);
    }
    // Measured before the next alignment, so padding is not counted. It is 0 without embedded
    // resources, and the CLI header entry then stays zero.
    std::uint32_t resourcesSize = static_cast<std::uint32_t>(text.Size()) - resourcesOffset;
    text.Align(8);
    std::vector<std::uint32_t> newFieldRva(fieldData.size(), 0);
    for (std::size_t i = 0; i < fieldData.size(); ++i) {
        text.Align(8);
        newFieldRva[i] = textRva + static_cast<std::uint32_t>(text.Size());
        text.Append(fieldData[i].bytes);
    }
    text.Align(4);
    std::uint32_t strongNameOffset = static_cast<std::uint32_t>(text.Size());
    std::uint32_t strongNameSize = cli.strongName.size;
    text.Zeros(strongNameSize);
    text.Align(4);

    // Row values that point into the new image.
    for (std::size_t i = 0; i < methods.size(); ++i) meta.Set(Table::MethodDef, static_cast<std::uint32_t>(i + 1), 0, newBodyRva[i]);
    // The writer may have sorted FieldRVA rows; match data to rows by field.
    {
        std::map<std::uint32_t, std::uint32_t> byField;
        const Metadata& original = module_.Meta();
        for (std::uint32_t r = 1; r <= original.Rows(Table::FieldRVA); ++r) byField[original.Get(Table::FieldRVA, r, 1)] = newFieldRva[r - 1];
        for (std::uint32_t r = 1; r <= meta.Rows(Table::FieldRVA); ++r) meta.Set(Table::FieldRVA, r, 0, byField[meta.Get(Table::FieldRVA, r, 1)]);
    }
    for (std::size_t i = 0; i < resourceRow.size(); ++i) meta.Set(Table::ManifestResource, resourceRow[i], 0, resourceOffsets[i]);

    // Metadata.
    std::uint32_t metadataOffset = static_cast<std::uint32_t>(text.Size());
    {
        // The rows must hold their new RVAs and offsets by now, because this call serialises them.
        // That is why the metadata is placed after the bodies, resources and field data.
        Bytes tables = meta.WriteTables();
        Bytes strings, us, guid, blob;
        meta.strings.WriteTo(strings);
        meta.userStrings.WriteTo(us);
        meta.guids.WriteTo(guid);
        meta.blobs.WriteTo(blob);
        for (Bytes* b : {&strings, &us, &guid, &blob})
            while (b->size() % 4) b->push_back(0);
        // Holds a view of its data, so the byte vectors must stay alive and unchanged until root
        // has been written.
        struct Stream {
            std::string name;
            ByteSpan data;
        };
        std::vector<Stream> streams{{meta.uncompressed ? "#-" : "#~", tables}, {"#Strings", strings}};
        if (!us.empty()) streams.push_back({"#US", us});
        if (!guid.empty()) streams.push_back({"#GUID", guid});
        if (!blob.empty()) streams.push_back({"#Blob", blob});
        // Filled and padded completely before the loop below takes spans, because a later
        // push_back could move the bytes a span points at.
        std::vector<Bytes> extras;
        for (const auto& s : meta.extraStreams) {
            extras.emplace_back(s.data.begin(), s.data.end());
            while (extras.back().size() % 4) extras.back().push_back(0);
        }
        for (std::size_t i = 0; i < extras.size(); ++i) streams.push_back({meta.extraStreams[i].name, extras[i]});
        std::string version = meta.version;
        // The length counts the terminating zero and the padding: a 10-character version takes 12
        // bytes.
        std::uint32_t versionLength = AlignUp(static_cast<std::uint32_t>(version.size() + 1), 4);
        // Must equal what is written before the first stream, as stream offsets start from it.
        // With a 12-byte version and the streams #~ and #Strings, it is 16 + 12 + 4, then 8 + 4
        // and 8 + 12, so 64.
        std::uint32_t headerSize = 16 + versionLength + 4;
        for (const auto& s : streams) headerSize += 8 + AlignUp(static_cast<std::uint32_t>(s.name.size() + 1), 4);
        ByteWriter root;
        root.U32LE(0x424A5342);
        root.U16LE(meta.majorVersion);
        root.U16LE(meta.minorVersion);
        root.U32LE(0);
        root.U32LE(versionLength);
        root.Append(version);
        root.Zeros(versionLength - version.size());
        root.U16LE(0);
        root.U16LE(static_cast<std::uint16_t>(streams.size()));
        std::uint32_t offset = headerSize;
        for (const auto& s : streams) {
            root.U32LE(offset);
            root.U32LE(static_cast<std::uint32_t>(s.data.size()));
            root.CString(s.name);
            root.Align(4);
            offset += static_cast<std::uint32_t>(s.data.size());
        }
        // Streams follow one another without gaps, in the order of their headers, which is what
        // the running offset assumed.
        for (const auto& s : streams) root.Append(s.data);
        text.Append(root.Data());
    }
    std::uint32_t metadataSize = static_cast<std::uint32_t>(text.Size()) - metadataOffset;

    // Import table and entry stub.
    std::uint32_t importOffset = 0, importSize = 0, stubOffset = 0;
    if (stub) {
        text.Align(4);
        importOffset = static_cast<std::uint32_t>(text.Size());
        // These RVAs are worked out ahead of the writes and must match them: 40 bytes for one
        // import descriptor and its zero terminator, 8 for the lookup table, and 14 for the hint,
        // an 11-character name and its zero. Both entry names have 11 characters; another length
        // would change the 14.
        std::uint32_t iltRva = textRva + importOffset + 40;
        std::uint32_t hintRva = iltRva + 8;
        std::uint32_t nameRva = hintRva + 14;
        text.U32LE(iltRva);
        text.U32LE(0);
        text.U32LE(0);
        text.U32LE(nameRva);
        text.U32LE(textRva);  // the import address table
        text.Zeros(20);
        importSize = 40;
        text.U32LE(hintRva);
        text.U32LE(0);
        text.U16LE(0);
        bool dll = pe.Characteristics() & 0x2000;
        text.CString(dll ? "_CorDllMain" : "_CorExeMain");
        text.CString("mscoree.dll");
        text.Align(4);
        // Puts the two opcode bytes of the stub just before a 4-byte boundary, so that the address
        // after them is aligned.
        text.Zeros(2);
        stubOffset = static_cast<std::uint32_t>(text.Size());
        text.U8(0xFF);
        text.U8(0x25);
        // The jump goes through the import address table by absolute address, so the loader must
        // adjust this value if it moves the image; the relocation block below covers it.
        text.U32LE(static_cast<std::uint32_t>(pe.ImageBase()) + textRva);
        // The IAT entry points at the hint/name entry as well.
        core::StoreU32LE(text.Data().data(), hintRva);
    }
    std::uint32_t textSize = static_cast<std::uint32_t>(text.Size());

    // CLI header.
    {
        // Fields that are not stored here keep the zeros reserved earlier.
        std::uint8_t* h = text.Data().data() + cliOffset;
        core::StoreU32LE(h, 72);
        core::StoreU16LE(h + 4, cli.majorRuntime);
        core::StoreU16LE(h + 6, cli.minorRuntime);
        core::StoreU32LE(h + 8, textRva + metadataOffset);
        core::StoreU32LE(h + 12, metadataSize);
        core::StoreU32LE(h + 16, cli.flags);
        core::StoreU32LE(h + 20, cli.entryPoint);
        if (resourcesSize) {
            core::StoreU32LE(h + 24, textRva + resourcesOffset);
            core::StoreU32LE(h + 28, resourcesSize);
        }
        if (strongNameSize) {
            core::StoreU32LE(h + 32, textRva + strongNameOffset);
            core::StoreU32LE(h + 36, strongNameSize);
        }
    }

    // Win32 resources and relocations.
    std::uint32_t nextRva = textRva + AlignUp(textSize, sectionAlignment);
    Bytes rsrc;
    std::uint32_t rsrcRva = 0;
    if (hasWin32) {
        DataDirectory d = pe.Directory(2);
        ByteSpan from;
        try {
            from = pe.From(d.rva);
        } catch (const InvalidDataError&) {
            hasWin32 = false;
            diag("Win32 resources outside the image are dropped");
        }
        if (hasWin32) {
            rsrcRva = nextRva;
            // Copies to the end of the old section's file data rather than the directory's size,
            // so data entries that point past that size still find their bytes. The directory
            // entry written later keeps the old size.
            rsrc.assign(from.begin(), from.end());
            RelocateResources(rsrc, d.rva, rsrcRva);
            nextRva += AlignUp(static_cast<std::uint32_t>(std::max<std::size_t>(rsrc.size(), 1)), sectionAlignment);
        }
    }
    Bytes reloc;
    std::uint32_t relocRva = 0;
    if (stub) {
        relocRva = nextRva;
        // Skips the two opcode bytes to reach the address itself. With textRva 0x2000 and
        // stubOffset 0x5C2, the target is 0x25C4, the page 0x2000 and the entry 0x35C4.
        std::uint32_t target = textRva + stubOffset + 2;
        std::uint32_t page = target & ~0xFFFu;
        ByteWriter w;
        w.U32LE(page);
        // The block is 12 bytes: 8 of header, one entry, and an empty entry that keeps its size a
        // multiple of 4.
        w.U32LE(12);
        w.U16LE(static_cast<std::uint16_t>(0x3000 | (target - page)));
        w.U16LE(0);
        reloc = w.Take();
        nextRva += AlignUp(static_cast<std::uint32_t>(reloc.size()), sectionAlignment);
    }
    // Win32 resources may have been dropped since the first count. headersSize keeps its earlier
    // value, which then has room to spare.
    if (!hasWin32) sectionCount = 1 + (stub ? 1 : 0);
    std::uint32_t imageSize = nextRva;

    // 5. Headers and sections.
    ByteWriter out(headersSize + AlignUp(textSize, fileAlignment) + AlignUp(static_cast<std::uint32_t>(rsrc.size()), fileAlignment) + fileAlignment);
    out.Append(ByteSpan(kDosHeader, sizeof kDosHeader));
    out.U32LE(0x00004550);
    out.U16LE(pe.Machine());
    out.U16LE(static_cast<std::uint16_t>(sectionCount));
    out.U32LE(pe.TimeStamp());
    out.U32LE(0);
    out.U32LE(0);
    out.U16LE(is64 ? 240 : 224);
    out.U16LE(pe.Characteristics());
    std::uint32_t textRaw = AlignUp(textSize, fileAlignment);
    std::uint32_t rsrcRaw = AlignUp(static_cast<std::uint32_t>(rsrc.size()), fileAlignment);
    std::uint32_t relocRaw = AlignUp(static_cast<std::uint32_t>(reloc.size()), fileAlignment);
    out.U16LE(is64 ? 0x20B : 0x10B);
    out.U8(static_cast<std::uint8_t>(pe.MajorLinker()));
    out.U8(static_cast<std::uint8_t>(pe.MinorLinker()));
    out.U32LE(textRaw);
    out.U32LE((hasWin32 ? rsrcRaw : 0) + (stub ? relocRaw : 0));
    out.U32LE(0);
    out.U32LE(stub ? textRva + stubOffset : 0);
    out.U32LE(textRva);
    if (is64) {
        out.U64LE(pe.ImageBase());
    } else {
        // PE32 has a base-of-data field here; PE32+ omits it and uses the room for an 8-byte image
        // base.
        out.U32LE(hasWin32 ? rsrcRva : relocRva);
        out.U32LE(static_cast<std::uint32_t>(pe.ImageBase()));
    }
    out.U32LE(sectionAlignment);
    out.U32LE(fileAlignment);
    out.U16LE(pe.MajorOs());
    out.U16LE(pe.MinorOs());
    out.U32LE(0);
    out.U16LE(pe.MajorSubsystem());
    out.U16LE(pe.MinorSubsystem());
    out.U32LE(0);
    out.U32LE(imageSize);
    out.U32LE(headersSize);
    out.U32LE(0);
    out.U16LE(pe.Subsystem());
    out.U16LE(pe.DllCharacteristics());
    // These four sizes are 8 bytes wide in PE32+ and 4 in PE32, which accounts for 16 of the bytes
    // by which their optional headers differ.
    for (std::uint64_t v : {pe.StackReserve(), pe.StackCommit(), pe.HeapReserve(), pe.HeapCommit()}) {
        if (is64) out.U64LE(v);
        else out.U32LE(static_cast<std::uint32_t>(v));
    }
    out.U32LE(0);
    out.U32LE(16);
    // Entries not set below stay zero, so directories such as debug data or certificates are not
    // carried over from the loaded image.
    DataDirectory dirs[16] = {};
    if (stub) {
        dirs[1] = {textRva + importOffset, importSize};
        dirs[5] = {relocRva, static_cast<std::uint32_t>(reloc.size())};
        dirs[12] = {textRva, 8};
    }
    if (hasWin32) dirs[2] = {rsrcRva, pe.Directory(2).size};
    dirs[14] = {textRva + cliOffset, 72};
    for (const auto& d : dirs) {
        out.U32LE(d.rva);
        out.U32LE(d.size);
    }
    // Each call of section advances this file position, so sections must be declared in the order
    // in which their data is appended below.
    std::uint32_t rawPointer = headersSize;
    auto section = [&](const char* name, std::uint32_t size, std::uint32_t rva, std::uint32_t raw, std::uint32_t flags) {
        // A name shorter than 8 characters is padded with zeros; one of exactly 8 has no
        // terminator.
        char n[8] = {};
        for (int i = 0; i < 8 && name[i]; ++i) n[i] = name[i];
        out.Append(ByteSpan(reinterpret_cast<const std::uint8_t*>(n), 8));
        out.U32LE(size);
        out.U32LE(rva);
        out.U32LE(raw);
        out.U32LE(rawPointer);
        out.Zeros(12);
        out.U32LE(flags);
        rawPointer += raw;
    };
    section(".text", textSize, textRva, textRaw, 0x60000020);
    if (hasWin32) section(".rsrc", static_cast<std::uint32_t>(rsrc.size()), rsrcRva, rsrcRaw, 0x40000040);
    if (stub) section(".reloc", static_cast<std::uint32_t>(reloc.size()), relocRva, relocRaw, 0x42000040);
    // Cannot go below zero, since the section count can only have dropped after headersSize was
    // worked out.
    out.Zeros(headersSize - out.Size());
    out.Append(text.Data());
    // Fills .text up to its raw size, so the next section begins at the file position given in its
    // header.
    out.Zeros(textRaw - textSize);
    if (hasWin32) {
        out.Append(rsrc);
        out.Zeros(rsrcRaw - rsrc.size());
    }
    if (stub) {
        out.Append(reloc);
        out.Zeros(relocRaw - reloc.size());
    }
    return out.Take();
}

}  // namespace vesk::il
