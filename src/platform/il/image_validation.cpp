#include "platform/il/image_validation.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "core/bytes.h"
#include "core/byte_reader.h"
#include "core/errors.h"
#include "platform/il/attribute_blob_check.h"
#include "platform/il/body_check.h"
#include "platform/il/definitions.h"
#include "platform/il/generic_param_check.h"
#include "platform/il/member_ownership_check.h"
#include "platform/il/method_body.h"
#include "platform/il/metadata.h"
#include "platform/il/pe_image.h"
#include "platform/il/row_owners.h"
#include "platform/il/section_data_check.h"
#include "platform/il/type_graph_check.h"
#include "platform/il/validation_refusal.h"

namespace vesk::il {
namespace {

constexpr int kModuleMvid = 2;

// Runs a check whose own error lacks the place, and names the place (made
// only on a refusal: the checks run once per row).
template <class Where, class Check>
void At(Where&& where, Check&& check) {
    try {
        check();
    } catch (const InvalidDataError& e) {
        Refuse(e.Message() + " (" + std::string(where()) + ")");
    }
}

class Validator {
public:
    Validator(const PeImage& pe, const Metadata& meta) : pe_(pe), meta_(meta) {}

    void Run() {
        Headers();
        Cells();
        Signatures();
        const RowOwners owners(meta_);
        CheckTypeGraph(meta_);
        CheckMemberOwnership(meta_, owners);
        Attributes();
        Bodies();
        CheckGenericParams(pe_, meta_, owners);
        CheckSectionData(pe_, meta_);
    }

private:
    void Headers() const {
        const std::uint64_t fileSize = pe_.File().size();
        for (const auto& s : pe_.Sections())
            if (s.rawSize != 0 && std::uint64_t(s.rawPointer) + s.rawSize > fileSize)
                Refuse("The section " + s.name + " of the image lies outside the file.");
        const CliHeader& cli = pe_.Cli();
        const std::pair<const char*, DataDirectory> directories[] = {
            {"metadata", cli.metadata},           {"resources", cli.resources},
            {"strong-name signature", cli.strongName}, {"code manager table", cli.codeManager},
            {"v-table fixups", cli.vtableFixups}, {"export address table jumps", cli.exportJumps},
            {"native header", cli.nativeHeader},
        };
        for (const auto& directory : directories) {
            const DataDirectory& d = directory.second;
            if (d.size != 0)
                At([&] { return std::string("the CLI header's ") + directory.first; }, [&] { pe_.At(d.rva, d.size); });
        }
    }

    // Every cell of every row against the heaps and tables it points into.
    void Cells() {
        // A runtime reads the module's row, and the Mvid it names, unasked
        // (Mono asserts that the #GUID heap is there).
        if (meta_.Rows(Table::Module) != 1) Refuse("The image has no single Module row.");
        for (int ti = 0; ti < kTableCount; ++ti) {
            const auto t = static_cast<Table>(ti);
            const std::uint32_t rows = meta_.Rows(t);
            if (rows == 0) continue;
            const auto columns = TableColumns(t);
            for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
                switch (columns[c].kind) {
                case ColumnKind::U16: case ColumnKind::U32: break;
                case ColumnKind::Strings: StringCells(t, c, rows); break;
                case ColumnKind::Blob: BlobCells(t, c, rows); break;
                case ColumnKind::Guid: GuidCells(t, c, rows); break;
                case ColumnKind::TableIndex: IndexCells(t, c, rows, static_cast<Table>(columns[c].target)); break;
                case ColumnKind::Coded: CodedCells(t, c, rows, static_cast<CodedIndex>(columns[c].target)); break;
                }
            }
        }
        StringsTerminated();
    }

    void StringCells(Table t, int c, std::uint32_t rows) {
        // Even the empty name at 0 is read from the heap, so there must be one.
        const std::uint32_t size = meta_.strings.Size();
        for (std::uint32_t r = 1; r <= rows; ++r) {
            std::uint32_t v = meta_.Get(t, r, c);
            if (v >= size) Refuse("A #Strings index lies past the heap (" + Row(t, r) + ").");
            if (v > lastString_) lastString_ = v;
        }
    }

    // A text is terminated when a zero follows it inside the heap; the zero
    // after the text that starts last ends every text before it too, so one
    // look covers them all (and a damaged heap costs no scan per cell).
    void StringsTerminated() const {
        if (meta_.strings.Size() > 0) At([] { return "the #Strings heap"; }, [&] { meta_.strings.At(lastString_); });
    }

    void BlobCells(Table t, int c, std::uint32_t rows) const {
        const std::uint32_t size = meta_.blobs.Size();
        for (std::uint32_t r = 1; r <= rows; ++r) {
            std::uint32_t v = meta_.Get(t, r, c);
            if (v == 0 && size == 0) continue;
            if (v >= size) Refuse("A #Blob index lies past the heap (" + Row(t, r) + ").");
            At([&] { return Row(t, r); }, [&] { meta_.blobs.At(v); });
        }
    }

    void GuidCells(Table t, int c, std::uint32_t rows) const {
        const std::uint32_t count = meta_.guids.Count();
        for (std::uint32_t r = 1; r <= rows; ++r) {
            std::uint32_t v = meta_.Get(t, r, c);
            // A runtime reads the module's Mvid from the heap unasked.
            if (v == 0 && t == Table::Module && c == kModuleMvid) Refuse("The module names no Mvid GUID (" + Row(t, r) + ").");
            if (v == 0) continue;
            if (count == 0) Refuse("A GUID index is set but the image has no #GUID heap (" + Row(t, r) + ").");
            if (v > count) Refuse("A GUID index lies past the #GUID heap (" + Row(t, r) + ").");
        }
    }

    void IndexCells(Table t, int c, std::uint32_t rows, Table target) const {
        const bool list = IsListColumn(t, c);
        if (list && meta_.Rows(ListIndirection(target)) > 0) target = ListIndirection(target);
        const std::uint32_t last = meta_.Rows(target) + (list ? 1 : 0);
        for (std::uint32_t r = 1; r <= rows; ++r) {
            std::uint32_t v = meta_.Get(t, r, c);
            if (v < 1 || v > last)
                Refuse(std::string("An index into the ") + TableName(target) + " table is out of range (" + Row(t, r) + ").");
        }
    }

    void CodedCells(Table t, int c, std::uint32_t rows, CodedIndex kind) const {
        for (std::uint32_t r = 1; r <= rows; ++r) {
            std::uint32_t token = 0;
            const std::uint32_t value = meta_.Get(t, r, c);
            if (!DecodeCoded(kind, value, token))
                Refuse("A coded index has a bad tag (" + Row(t, r) + ").");
            // Null is the value 0; a runtime takes a tag with row 0 as the
            // table it names and reads the row before the first.
            if (TokenRid(token) == 0 && value != 0) Refuse("A coded index names row 0 of a table (" + Row(t, r) + ").");
            if (TokenRid(token) > meta_.Rows(TokenTable(token)))
                Refuse(std::string("A coded index into the ") + TableName(TokenTable(token)) + " table is out of range (" +
                       Row(t, r) + ").");
        }
    }

    // A type named in a signature must be a row that exists.
    void TypeTokens(const TypeSig& sig) const {
        if (sig.token != 0) {
            Table t = TokenTable(sig.token);
            if ((t != Table::TypeDef && t != Table::TypeRef && t != Table::TypeSpec) || !meta_.Valid(t, TokenRid(sig.token)))
                Refuse("A signature names a type that does not exist.");
        }
        if (sig.next) TypeTokens(*sig.next);
        for (const auto& a : sig.arguments) TypeTokens(*a);
        if (sig.method) MethodTokens(*sig.method);
    }
    void MethodTokens(const MethodSig& sig) const {
        if (sig.returnType) TypeTokens(*sig.returnType);
        for (const auto& p : sig.parameters) TypeTokens(*p);
    }

    ByteSpan Blob(Table t, std::uint32_t r, int c) const { return meta_.blobs.At(meta_.Get(t, r, c)); }

    // How a blob is read; rows that share a blob share one look per reading.
    enum Reading : std::uint8_t {
        kFieldSig = 1, kMethodSig = 2, kMemberSig = 4, kStandAloneSig = 8, kTypeSpecSig = 16, kInstantiation = 32,
    };

    template <class Check>
    void Blobs(Table t, int c, Reading reading, Check&& check) {
        for (std::uint32_t r = 1; r <= meta_.Rows(t); ++r) {
            std::uint32_t v = meta_.Get(t, r, c);
            if (v < seen_.size()) {
                if (seen_[v] & reading) continue;
                seen_[v] |= reading;
            }
            At([&] { return Row(t, r); }, [&] {
                ByteSpan blob = meta_.blobs.At(v);
                Spend(blob.size());
                check(blob);
            });
        }
    }

    // Compiled metadata stores each blob once and rows share them, so the
    // blobs read for rows that do not share one add up to about the heap.
    // Crafted blobs that overlap over and over would cost a long read per
    // row instead; past a wide margin the image is refused.
    void Spend(std::size_t bytes) {
        spent_ += bytes;
        if (spent_ > budget_) Refuse("The image's blobs overlap far more than compiled metadata does.");
    }

    void Signatures() {
        seen_.assign(meta_.blobs.Size(), 0);
        budget_ = 4 * std::uint64_t(meta_.blobs.Size());
        for (int t = 0; t < kTableCount; ++t) budget_ += 64 * std::uint64_t(meta_.Rows(static_cast<Table>(t)));
        auto method = [this](ByteSpan blob) { MethodTokens(DecodeMethodSig(blob)); };
        auto field = [this](ByteSpan blob) { TypeTokens(*DecodeFieldSig(blob)); };
        Blobs(Table::Field, 2, kFieldSig, field);
        Blobs(Table::MethodDef, col::kMethodSig, kMethodSig, method);
        Blobs(Table::MemberRef, 2, kMemberSig, [&](ByteSpan blob) { IsFieldSig(blob) ? field(blob) : method(blob); });
        Blobs(Table::Property, 2, kMethodSig, method);
        Blobs(Table::StandAloneSig, 0, kStandAloneSig, [&](ByteSpan blob) {
            if (!blob.empty() && blob[0] == kLocalSig) {
                for (const auto& l : DecodeLocalSig(blob)) TypeTokens(*l);
            } else {
                method(blob);
            }
        });
        Blobs(Table::TypeSpec, 0, kTypeSpecSig, [&](ByteSpan blob) {
            std::size_t pos = 0;
            TypeTokens(*DecodeTypeSig(blob, pos));
        });
        Blobs(Table::MethodSpec, 1, kInstantiation, [&](ByteSpan blob) {
            for (const auto& a : DecodeGenericInst(blob)) TypeTokens(*a);
        });
    }

    void Attributes() {
        // The value's reading depends on the constructor's signature only:
        // rows with the same signature and value read alike, once.
        std::unordered_set<std::uint64_t> read;
        read.reserve(meta_.Rows(Table::CustomAttribute));
        for (std::uint32_t r = 1; r <= meta_.Rows(Table::CustomAttribute); ++r) {
            At([&] { return Row(Table::CustomAttribute, r); }, [&] {
                std::uint32_t ctor = meta_.GetCoded(Table::CustomAttribute, r, 1);
                if (ctor == 0) Refuse("A custom attribute has no constructor.");
                std::uint32_t sigIndex = TokenTable(ctor) == Table::MethodDef
                                             ? meta_.Get(Table::MethodDef, TokenRid(ctor), col::kMethodSig)
                                             : meta_.Get(Table::MemberRef, TokenRid(ctor), 2);
                std::uint32_t valueIndex = meta_.Get(Table::CustomAttribute, r, 2);
                if (!read.insert(std::uint64_t(sigIndex) << 32 | valueIndex).second) return;
                ByteSpan sig = meta_.blobs.At(sigIndex), value = meta_.blobs.At(valueIndex);
                if (IsFieldSig(sig)) Refuse("A custom attribute's constructor is a field.");
                Spend(sig.size() + value.size());
                CheckAttributeBlob(meta_, DecodeMethodSig(sig), value);
            });
        }
    }

    void Bodies() const {
        // Compiled bodies do not overlap, so together they span no more than
        // the file; rows that all name one long body would otherwise make
        // one long walk each.
        const std::uint64_t budget = 4 * std::uint64_t(pe_.File().size());
        std::uint64_t walked = 0;
        BodyCheck check(meta_);
        for (std::uint32_t r = 1; r <= meta_.Rows(Table::MethodDef); ++r) {
            std::uint32_t rva = meta_.Get(Table::MethodDef, r, col::kMethodRva);
            auto flags = static_cast<std::uint16_t>(meta_.Get(Table::MethodDef, r, col::kMethodFlags));
            auto impl = static_cast<std::uint16_t>(meta_.Get(Table::MethodDef, r, col::kMethodImpl));
            if (!HasIlBody(rva, flags, impl)) continue;
            At([&] { return "the body of " + Row(Table::MethodDef, r); }, [&] {
                ByteSpan from = pe_.From(rva);
                walked += BodyExtent(from);
                if (walked > budget) Refuse("The method bodies overlap far more than compiled code does.");
                check.Check(from);
            });
        }
    }

    const PeImage& pe_;
    const Metadata& meta_;
    std::uint32_t lastString_ = 0;
    std::vector<std::uint8_t> seen_;  // per #Blob offset, the readings done
    std::uint64_t spent_ = 0, budget_ = 0;  // #Blob bytes read, and the most allowed
};

}  // namespace

void ValidateImage(const PeImage& pe, const Metadata& meta) { Validator(pe, meta).Run(); }

void ValidateImage(ByteSpan image) {
    PeImage pe(image);
    const auto& cli = pe.Cli();
    Metadata meta(pe.At(cli.metadata.rva, cli.metadata.size));
    ValidateImage(pe, meta);
}

}  // namespace vesk::il
