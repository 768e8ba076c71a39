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

void Report(const WriterOptions& options, const std::string& text) {
    if (options.diagnostics) options.diagnostics(text);
    if (options.raiseDiagnostics) throw InvalidDataError("The image cannot be written whole: " + text + ".");
}

// Where a method's body in the new image comes from.
enum class BodySource {
    None,     // the method has no body
    Encoded,  // its own bytes, encoded from the loaded body
    Copied,   // the image's bytes at its RVA, as they were
};

struct BodyOut {
    BodySource source = BodySource::None;
    Bytes bytes;  // empty for a copy that an earlier method already holds
    bool fat = false;
    std::uint32_t sharedRva = 0;  // for a copied body
};

struct Bodies {
    std::vector<BodyOut> list;
    // The method that holds the copy of each RVA's body: methods that share
    // a body in the image share it in the new one.
    std::map<std::uint32_t, std::size_t> copiedByRva;

    bool SharesAnother(std::size_t i) const {
        return list[i].source == BodySource::Copied && copiedByRva.at(list[i].sharedRva) != i;
    }
};

// 1. Bodies first: encoding a changed body may add user strings and local
// signatures to the metadata.
Bodies EncodeBodies(Module& module) {
    const PeImage& pe = module.Pe();
    auto& methods = module.MethodStore();
    Bodies bodies;
    bodies.list.resize(methods.size());
    for (std::size_t i = 0; i < methods.size(); ++i) {
        MethodDef& m = *methods[i];
        BodyOut& body = bodies.list[i];
        if (m.BodyLoaded()) {
            EncodedBody e = EncodeBody(module, m, m.Body());
            body.bytes = std::move(e.bytes);
            body.fat = e.fat;
            body.source = BodySource::Encoded;
        } else if (m.Rva() != 0) {
            std::uint32_t rva = m.Rva();
            body.source = BodySource::Copied;
            body.sharedRva = rva;
            if (!bodies.copiedByRva.count(rva)) {
                ByteSpan from = pe.From(rva);
                std::size_t extent = BodyExtent(from);
                body.bytes.assign(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(extent));
                body.fat = (from[0] & 3) == 3;
                bodies.copiedByRva[rva] = i;
            }
        }
    }
    return bodies;
}

// The metadata to write: the module's, with the sorted tables that rows
// were added to sorted again.
Metadata SortedMetadata(const Metadata& original) {
    Metadata meta = original;
    for (const auto& s : kSortedTables)
        if (meta.SortDirty(s.table) && (meta.sortedMask >> static_cast<int>(s.table) & 1)) meta.SortTable(s.table, s.column, false);
    return meta;
}

// 2. Field data: each FieldRVA row's bytes, from the field's initial value
// where it has one, else as the image held them (up to the next thing the
// image places after them).
std::vector<Bytes> CollectFieldData(Module& module, const Metadata& meta, const WriterOptions& options) {
    const PeImage& pe = module.Pe();
    const CliHeader& cli = pe.Cli();
    std::vector<std::uint32_t> landmarks;
    for (std::uint32_t r = 1; r <= module.Meta().Rows(Table::FieldRVA); ++r) landmarks.push_back(module.Meta().Get(Table::FieldRVA, r, 0));
    for (const auto& m : module.MethodStore())
        if (m->Rva()) landmarks.push_back(m->Rva());
    for (DataDirectory d : {cli.metadata, cli.resources, cli.strongName})
        if (d.rva) landmarks.push_back(d.rva);
    std::sort(landmarks.begin(), landmarks.end());
    std::vector<Bytes> fieldData(meta.Rows(Table::FieldRVA));
    for (std::uint32_t r = 1; r <= meta.Rows(Table::FieldRVA); ++r) {
        std::uint32_t fieldRid = meta.Get(Table::FieldRVA, r, 1);
        std::uint32_t rva = meta.Get(Table::FieldRVA, r, 0);
        FieldDef* f = module.FieldAt(fieldRid);
        const std::optional<Bytes>* value = nullptr;
        if (f) value = &f->InitialValue();
        if (value && *value) {
            fieldData[r - 1] = **value;
        } else if (rva) {
            auto next = std::upper_bound(landmarks.begin(), landmarks.end(), rva);
            ByteSpan from;
            try {
                from = pe.From(rva);
            } catch (const InvalidDataError&) {
                Report(options, "field data at an RVA outside the image is dropped");
            }
            std::size_t size = from.size();
            if (next != landmarks.end()) size = std::min<std::size_t>(size, *next - rva);
            fieldData[r - 1].assign(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(size));
        }
    }
    return fieldData;
}

struct ManagedResources {
    std::vector<Bytes> data;
    std::vector<std::uint32_t> rows;  // the ManifestResource row of each
};

// 3. Managed resources: the module's list where it was loaded or changed,
// else the embedded ones as the image held them.
ManagedResources CollectResources(Module& module, const Metadata& meta) {
    const PeImage& pe = module.Pe();
    const CliHeader& cli = pe.Cli();
    ManagedResources resources;
    if (module.ResourcesLoaded() || module.ResourcesChanged()) {
        auto& list = module.Resources();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].kind == ResourceKind::Embedded) {
                resources.data.push_back(list[i].data ? *list[i].data : Bytes{});
                resources.rows.push_back(static_cast<std::uint32_t>(i + 1));
            }
        return resources;
    }
    for (std::uint32_t r = 1; r <= meta.Rows(Table::ManifestResource); ++r) {
        if (meta.Get(Table::ManifestResource, r, 3) != 0) continue;
        std::uint32_t offset = meta.Get(Table::ManifestResource, r, 0);
        if (cli.resources.size < 4 || offset > cli.resources.size - 4) throw InvalidDataError("An embedded resource lies outside the resources.");
        ByteSpan all = pe.At(cli.resources.rva, cli.resources.size);
        std::uint32_t length = core::LoadU32LE(all.data() + offset);
        if (length > cli.resources.size - 4 - offset) throw InvalidDataError("An embedded resource lies outside the resources.");
        ByteSpan data = all.subspan(offset + 4, length);
        resources.data.emplace_back(data.begin(), data.end());
        resources.rows.push_back(r);
    }
    return resources;
}

// The PE's shape: alignments, which sections it has, where .text starts.
struct PeLayout {
    std::uint32_t sectionAlignment;
    std::uint32_t fileAlignment;
    bool is64;
    bool stub;      // a 32-bit image with an entry point gets the mscoree stub
    bool hasWin32;  // Win32 resources (.rsrc)
    std::uint32_t headersSize;
    std::uint32_t textRva;
};

PeLayout PlanLayout(const PeImage& pe) {
    PeLayout l;
    l.sectionAlignment = PowerOfTwo(pe.SectionAlignment()) && pe.SectionAlignment() >= 0x1000 ? pe.SectionAlignment() : 0x2000;
    l.fileAlignment = PowerOfTwo(pe.FileAlignment()) && pe.FileAlignment() >= 0x200 && pe.FileAlignment() <= 0x10000 ? pe.FileAlignment() : 0x200;
    l.is64 = pe.Is64();
    l.stub = !l.is64 && pe.EntryPointRva() != 0;
    l.hasWin32 = pe.Directory(2).rva != 0 && pe.Directory(2).size != 0;
    std::uint32_t sectionCount = 1 + (l.hasWin32 ? 1 : 0) + (l.stub ? 1 : 0);
    l.headersSize = AlignUp(0x80 + 4 + 20 + (l.is64 ? 240 : 224) + 40 * sectionCount, l.fileAlignment);
    l.textRva = AlignUp(l.headersSize, l.sectionAlignment);
    return l;
}

// The .text section and where its parts lie (offsets from its start).
struct TextSection {
    ByteWriter bytes;
    std::uint32_t cliOffset = 0;
    std::uint32_t resourcesOffset = 0, resourcesSize = 0;
    std::uint32_t strongNameOffset = 0, strongNameSize = 0;
    std::uint32_t metadataOffset = 0, metadataSize = 0;
    std::uint32_t importOffset = 0, importSize = 0, stubOffset = 0;

    std::uint32_t Here() const { return static_cast<std::uint32_t>(bytes.Size()); }
};

// Appends each body once (a shared one where its first holder is) and
// gives every method's new RVA, 0 for none.
std::vector<std::uint32_t> PlaceBodies(ByteWriter& text, const Bodies& bodies, std::uint32_t textRva) {
    std::vector<std::uint32_t> newRva(bodies.list.size(), 0);
    for (std::size_t i = 0; i < bodies.list.size(); ++i) {
        const BodyOut& body = bodies.list[i];
        if (body.source == BodySource::None || bodies.SharesAnother(i)) continue;
        if (body.fat) text.Align(4);
        newRva[i] = textRva + static_cast<std::uint32_t>(text.Size());
        text.Append(body.bytes);
    }
    for (std::size_t i = 0; i < bodies.list.size(); ++i)
        if (bodies.SharesAnother(i)) newRva[i] = newRva[bodies.copiedByRva.at(bodies.list[i].sharedRva)];
    return newRva;
}

// Appends the managed resources, each after its length, and gives their
// offsets from the start of the resources.
std::vector<std::uint32_t> PlaceResources(TextSection& text, const std::vector<Bytes>& resources) {
    text.resourcesOffset = text.Here();
    std::vector<std::uint32_t> offsets;
    for (const Bytes& data : resources) {
        text.bytes.Align(8, text.resourcesOffset);
        offsets.push_back(text.Here() - text.resourcesOffset);
        text.bytes.U32LE(static_cast<std::uint32_t>(data.size()));
        text.bytes.Append(data);
    }
    text.resourcesSize = text.Here() - text.resourcesOffset;
    return offsets;
}

std::vector<std::uint32_t> PlaceFieldData(ByteWriter& text, const std::vector<Bytes>& fieldData, std::uint32_t textRva) {
    std::vector<std::uint32_t> newRva(fieldData.size(), 0);
    for (std::size_t i = 0; i < fieldData.size(); ++i) {
        text.Align(8);
        newRva[i] = textRva + static_cast<std::uint32_t>(text.Size());
        text.Append(fieldData[i]);
    }
    return newRva;
}

// The metadata root: its header, the stream headers, then the streams.
Bytes MetadataRoot(const Metadata& meta) {
    Bytes tables = meta.WriteTables();
    Bytes strings, us, guid, blob;
    meta.strings.WriteTo(strings);
    meta.userStrings.WriteTo(us);
    meta.guids.WriteTo(guid);
    meta.blobs.WriteTo(blob);
    for (Bytes* b : {&strings, &us, &guid, &blob})
        while (b->size() % 4) b->push_back(0);
    struct Stream {
        std::string name;
        ByteSpan data;
    };
    std::vector<Stream> streams{{meta.uncompressed ? "#-" : "#~", tables}, {"#Strings", strings}};
    if (!us.empty()) streams.push_back({"#US", us});
    if (!guid.empty()) streams.push_back({"#GUID", guid});
    if (!blob.empty()) streams.push_back({"#Blob", blob});
    std::vector<Bytes> extras;
    for (const auto& s : meta.extraStreams) {
        extras.emplace_back(s.data.begin(), s.data.end());
        while (extras.back().size() % 4) extras.back().push_back(0);
    }
    for (std::size_t i = 0; i < extras.size(); ++i) streams.push_back({meta.extraStreams[i].name, extras[i]});
    std::string version = meta.version;
    std::uint32_t versionLength = AlignUp(static_cast<std::uint32_t>(version.size() + 1), 4);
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
    for (const auto& s : streams) root.Append(s.data);
    return root.Take();
}

// The import table of mscoree's entry and the stub that jumps to it; the
// import address table is the first 8 bytes of .text.
void WriteImportStub(TextSection& text, const PeImage& pe, std::uint32_t textRva) {
    ByteWriter& w = text.bytes;
    w.Align(4);
    text.importOffset = text.Here();
    std::uint32_t iltRva = textRva + text.importOffset + 40;
    std::uint32_t hintRva = iltRva + 8;
    std::uint32_t nameRva = hintRva + 14;
    w.U32LE(iltRva);
    w.U32LE(0);
    w.U32LE(0);
    w.U32LE(nameRva);
    w.U32LE(textRva);  // the import address table
    w.Zeros(20);
    text.importSize = 40;
    w.U32LE(hintRva);
    w.U32LE(0);
    w.U16LE(0);
    bool dll = pe.Characteristics() & 0x2000;
    w.CString(dll ? "_CorDllMain" : "_CorExeMain");
    w.CString("mscoree.dll");
    w.Align(4);
    w.Zeros(2);
    text.stubOffset = text.Here();
    w.U8(0xFF);
    w.U8(0x25);
    w.U32LE(static_cast<std::uint32_t>(pe.ImageBase()) + textRva);
    // The IAT entry points at the hint/name entry as well.
    core::StoreU32LE(w.Data().data(), hintRva);
}

void WriteCliHeader(TextSection& text, const CliHeader& cli, std::uint32_t textRva) {
    std::uint8_t* h = text.bytes.Data().data() + text.cliOffset;
    core::StoreU32LE(h, 72);
    core::StoreU16LE(h + 4, cli.majorRuntime);
    core::StoreU16LE(h + 6, cli.minorRuntime);
    core::StoreU32LE(h + 8, textRva + text.metadataOffset);
    core::StoreU32LE(h + 12, text.metadataSize);
    core::StoreU32LE(h + 16, cli.flags);
    core::StoreU32LE(h + 20, cli.entryPoint);
    if (text.resourcesSize) {
        core::StoreU32LE(h + 24, textRva + text.resourcesOffset);
        core::StoreU32LE(h + 28, text.resourcesSize);
    }
    if (text.strongNameSize) {
        core::StoreU32LE(h + 32, textRva + text.strongNameOffset);
        core::StoreU32LE(h + 36, text.strongNameSize);
    }
}

// 4. Lays out .text: the CLI header, bodies, managed resources, field data,
// the strong-name space, the metadata (its rows first pointed into the new
// image) and the entry stub.
TextSection LayOutText(Module& module, Metadata& meta, const Bodies& bodies, const std::vector<Bytes>& fieldData,
                       const ManagedResources& resources, const PeLayout& layout) {
    const PeImage& pe = module.Pe();
    const CliHeader& cli = pe.Cli();
    const std::uint32_t textRva = layout.textRva;
    TextSection text;
    if (layout.stub) text.bytes.Zeros(8);  // import address table
    text.cliOffset = text.Here();
    text.bytes.Zeros(72);
    text.bytes.Align(8);
    const std::vector<std::uint32_t> newBodyRva = PlaceBodies(text.bytes, bodies, textRva);
    text.bytes.Align(8);
    const std::vector<std::uint32_t> resourceOffsets = PlaceResources(text, resources.data);
    text.bytes.Align(8);
    const std::vector<std::uint32_t> newFieldRva = PlaceFieldData(text.bytes, fieldData, textRva);
    text.bytes.Align(4);
    text.strongNameOffset = text.Here();
    text.strongNameSize = cli.strongName.size;
    text.bytes.Zeros(text.strongNameSize);
    text.bytes.Align(4);

    // Row values that point into the new image.
    for (std::size_t i = 0; i < newBodyRva.size(); ++i) meta.Set(Table::MethodDef, static_cast<std::uint32_t>(i + 1), 0, newBodyRva[i]);
    // The field data was gathered row by row of the rows to write (sorted
    // where rows were added), so each row takes the data at its own place.
    for (std::size_t i = 0; i < newFieldRva.size(); ++i) meta.Set(Table::FieldRVA, static_cast<std::uint32_t>(i + 1), 0, newFieldRva[i]);
    for (std::size_t i = 0; i < resources.rows.size(); ++i) meta.Set(Table::ManifestResource, resources.rows[i], 0, resourceOffsets[i]);

    text.metadataOffset = text.Here();
    text.bytes.Append(MetadataRoot(meta));
    text.metadataSize = text.Here() - text.metadataOffset;
    if (layout.stub) WriteImportStub(text, pe, textRva);
    WriteCliHeader(text, cli, textRva);
    return text;
}

// The sections after .text: the Win32 resources, moved to their new RVA,
// and the relocation of the entry stub.
struct LaterSections {
    bool hasWin32;  // false too where the image's resources lie outside it
    Bytes rsrc;
    std::uint32_t rsrcRva = 0;
    Bytes reloc;
    std::uint32_t relocRva = 0;
    std::uint32_t imageSize = 0;
};

LaterSections LayOutLaterSections(const PeImage& pe, const PeLayout& layout, const TextSection& text,
                                  const WriterOptions& options) {
    LaterSections later;
    later.hasWin32 = layout.hasWin32;
    std::uint32_t nextRva = layout.textRva + AlignUp(text.Here(), layout.sectionAlignment);
    if (later.hasWin32) {
        DataDirectory d = pe.Directory(2);
        ByteSpan from;
        try {
            from = pe.From(d.rva);
        } catch (const InvalidDataError&) {
            later.hasWin32 = false;
            Report(options, "Win32 resources outside the image are dropped");
        }
        if (later.hasWin32) {
            later.rsrcRva = nextRva;
            later.rsrc.assign(from.begin(), from.end());
            RelocateResources(later.rsrc, d.rva, later.rsrcRva);
            nextRva += AlignUp(static_cast<std::uint32_t>(std::max<std::size_t>(later.rsrc.size(), 1)), layout.sectionAlignment);
        }
    }
    if (layout.stub) {
        later.relocRva = nextRva;
        std::uint32_t target = layout.textRva + text.stubOffset + 2;
        std::uint32_t page = target & ~0xFFFu;
        ByteWriter w;
        w.U32LE(page);
        w.U32LE(12);
        w.U16LE(static_cast<std::uint16_t>(0x3000 | (target - page)));
        w.U16LE(0);
        later.reloc = w.Take();
        nextRva += AlignUp(static_cast<std::uint32_t>(later.reloc.size()), layout.sectionAlignment);
    }
    later.imageSize = nextRva;
    return later;
}

// 5. Headers and sections.
Bytes WriteImage(const PeImage& pe, const PeLayout& layout, const TextSection& text, const LaterSections& later) {
    const bool is64 = layout.is64, stub = layout.stub, hasWin32 = later.hasWin32;
    const std::uint32_t textRva = layout.textRva, fileAlignment = layout.fileAlignment;
    const std::uint32_t textSize = text.Here();
    const Bytes& rsrc = later.rsrc;
    const Bytes& reloc = later.reloc;
    const std::uint32_t sectionCount = 1 + (hasWin32 ? 1 : 0) + (stub ? 1 : 0);
    ByteWriter out(layout.headersSize + AlignUp(textSize, fileAlignment) + AlignUp(static_cast<std::uint32_t>(rsrc.size()), fileAlignment) + fileAlignment);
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
    out.U32LE(stub ? textRva + text.stubOffset : 0);
    out.U32LE(textRva);
    if (is64) {
        out.U64LE(pe.ImageBase());
    } else {
        out.U32LE(hasWin32 ? later.rsrcRva : later.relocRva);
        out.U32LE(static_cast<std::uint32_t>(pe.ImageBase()));
    }
    out.U32LE(layout.sectionAlignment);
    out.U32LE(fileAlignment);
    out.U16LE(pe.MajorOs());
    out.U16LE(pe.MinorOs());
    out.U32LE(0);
    out.U16LE(pe.MajorSubsystem());
    out.U16LE(pe.MinorSubsystem());
    out.U32LE(0);
    out.U32LE(later.imageSize);
    out.U32LE(layout.headersSize);
    out.U32LE(0);
    out.U16LE(pe.Subsystem());
    out.U16LE(pe.DllCharacteristics());
    for (std::uint64_t v : {pe.StackReserve(), pe.StackCommit(), pe.HeapReserve(), pe.HeapCommit()}) {
        if (is64) out.U64LE(v);
        else out.U32LE(static_cast<std::uint32_t>(v));
    }
    out.U32LE(0);
    out.U32LE(16);
    DataDirectory dirs[16] = {};
    if (stub) {
        dirs[1] = {textRva + text.importOffset, text.importSize};
        dirs[5] = {later.relocRva, static_cast<std::uint32_t>(reloc.size())};
        dirs[12] = {textRva, 8};
    }
    if (hasWin32) dirs[2] = {later.rsrcRva, pe.Directory(2).size};
    dirs[14] = {textRva + text.cliOffset, 72};
    for (const auto& d : dirs) {
        out.U32LE(d.rva);
        out.U32LE(d.size);
    }
    std::uint32_t rawPointer = layout.headersSize;
    auto section = [&](const char* name, std::uint32_t size, std::uint32_t rva, std::uint32_t raw, std::uint32_t flags) {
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
    if (hasWin32) section(".rsrc", static_cast<std::uint32_t>(rsrc.size()), later.rsrcRva, rsrcRaw, 0x40000040);
    if (stub) section(".reloc", static_cast<std::uint32_t>(reloc.size()), later.relocRva, relocRaw, 0x42000040);
    out.Zeros(layout.headersSize - out.Size());
    out.Append(text.bytes.Data());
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

}  // namespace

Bytes ModuleWriter::Write() {
    const PeImage& pe = module_.Pe();
    const CliHeader& cli = pe.Cli();
    if (cli.vtableFixups.size != 0 || cli.exportJumps.size != 0)
        throw NotSupportedError("Images with v-table fixups or export jumps cannot be written.");
    const Bodies bodies = EncodeBodies(module_);
    Metadata meta = SortedMetadata(module_.Meta());
    const std::vector<Bytes> fieldData = CollectFieldData(module_, meta, options_);
    const ManagedResources resources = CollectResources(module_, meta);
    const PeLayout layout = PlanLayout(pe);
    const TextSection text = LayOutText(module_, meta, bodies, fieldData, resources, layout);
    return WriteImage(pe, layout, text, LayOutLaterSections(pe, layout, text, options_));
}

}  // namespace vesk::il
