#include "platform/il/definitions.h"

#include "core/errors.h"
#include "platform/il/field_data_size.h"
#include "platform/il/module.h"

namespace vesk::il {

// ---- MethodDef ----

std::string_view MethodDef::Name() const { return module_->Meta().strings.At(module_->Meta().Get(Table::MethodDef, rid_, col::kMethodName)); }
std::uint16_t MethodDef::Flags() const { return static_cast<std::uint16_t>(module_->Meta().Get(Table::MethodDef, rid_, col::kMethodFlags)); }
std::uint16_t MethodDef::ImplFlags() const { return static_cast<std::uint16_t>(module_->Meta().Get(Table::MethodDef, rid_, col::kMethodImpl)); }
void MethodDef::SetImplFlags(std::uint16_t flags) { module_->Meta().Set(Table::MethodDef, rid_, col::kMethodImpl, flags); }
void MethodDef::SetFlags(std::uint16_t flags) { module_->Meta().Set(Table::MethodDef, rid_, col::kMethodFlags, flags); }
std::uint32_t MethodDef::Rva() const { return module_->Meta().Get(Table::MethodDef, rid_, col::kMethodRva); }

const MethodSig& MethodDef::Signature() const {
    // Decoded from the blob on the first call; later calls return the same object.
    if (!sig_) {
        auto& m = module_->Meta();
        sig_ = std::make_unique<MethodSig>(DecodeMethodSig(m.blobs.At(m.Get(Table::MethodDef, rid_, col::kMethodSig))));
    }
    return *sig_;
}

const std::vector<Parameter*>& MethodDef::Parameters() const {
    if (paramsBuilt_) return params_;
    const MethodSig& sig = Signature();
    std::uint32_t index = 0;
    // An instance method has a hidden first argument that the signature only flags, so it takes
    // index 0 and moves the declared ones up by one.
    if (sig.HasThis()) {
        auto p = std::make_unique<Parameter>();
        p->isThis = true;
        p->index = index++;
        if (owner_) {
            bool valueType = owner_->IsValueType();
            auto self = TypeSig::Named(valueType ? ElementType::ValueType : ElementType::Class, owner_->Token());
            // Methods of a value type receive a reference to the value, those of a class the
            // object itself.
            p->type = valueType ? TypeSig::Wrap(ElementType::ByRef, self) : self;
        } else {
            // Without an owning type, plain object is the closest type that can be given.
            p->type = TypeSig::Primitive(ElementType::Object);
        }
        paramStore_.push_back(std::move(p));
    }
    std::uint32_t firstDeclared = index;
    for (const auto& t : sig.parameters) {
        auto p = std::make_unique<Parameter>();
        p->index = index++;
        p->type = t;
        paramStore_.push_back(std::move(p));
    }
    auto& m = module_->Meta();
    auto [first, last] = m.ListRange(Table::MethodDef, col::kMethodParams, rid_, Table::Param);
    for (std::uint32_t r = first; r < last; ++r) {
        std::uint32_t seq = m.Get(Table::Param, r, 1);
        // Sequence 0 describes the return value, and a number beyond the signature has no slot to
        // name.
        if (seq == 0 || seq > sig.parameters.size()) continue;
        // Sequence numbers count declared parameters from 1. For an instance method firstDeclared
        // is 1, so sequence 1 lands in slot 1; for a static one it lands in slot 0. Parameters
        // without a row keep an empty name.
        paramStore_[firstDeclared + seq - 1]->name = std::string(m.strings.At(m.Get(Table::Param, r, 2)));
    }
    for (auto& p : paramStore_) params_.push_back(p.get());
    paramsBuilt_ = true;
    return params_;
}

bool HasIlBody(std::uint32_t rva, std::uint16_t flags, std::uint16_t implFlags) {
    return rva != 0 && (implFlags & 0x0003) == 0 && !(flags & 0x0400) && !(flags & 0x2000);
}

bool MethodDef::HasBody() const { return body_ || HasIlBody(Rva(), Flags(), ImplFlags()); }

MethodBody& MethodDef::Body() {
    if (body_) return *body_;
    if (!HasBody()) throw InvalidDataError("The method has no body.");
    // Decoded into a local and stored only once complete, so if decoding throws, no half-read body
    // is kept and the next call tries again.
    auto body = std::make_unique<MethodBody>();
    DecodeBody(*module_, *this, module_->Pe().From(Rva()), *body);
    body_ = std::move(body);
    return *body_;
}

MethodBody& MethodDef::NewBody() {
    // Drops any earlier body, so references obtained from Body() before this call no longer hold.
    // The new one starts with a single ret.
    body_ = std::make_unique<MethodBody>();
    body_->instructions.push_back(body_->Create(Code::Ret));
    return *body_;
}

MethodBody& MethodDef::SetBody(std::unique_ptr<MethodBody> body) {
    // Null is refused because an empty body_ means "not decoded yet", and Body() would go back to
    // the image.
    if (!body) throw InvalidDataError("A method body is missing.");
    body_ = std::move(body);
    return *body_;
}

std::optional<PInvokeInfo> MethodDef::PInvoke() const {
    auto& m = module_->Meta();
    // Import rows name their method by a coded token, so the method's own token is encoded before
    // the search.
    if (std::uint32_t r = module_->LastRowWith(Table::ImplMap, 1, EncodeCoded(CodedIndex::MemberForwarded, Token()))) {
        PInvokeInfo info;
        info.flags = static_cast<std::uint16_t>(m.Get(Table::ImplMap, r, 0));
        info.importName = std::string(m.strings.At(m.Get(Table::ImplMap, r, 2)));
        std::uint32_t scope = m.Get(Table::ImplMap, r, 3);
        // An invalid module reference leaves the module name empty; the rest of the import is
        // still returned.
        if (m.Valid(Table::ModuleRef, scope)) info.moduleName = std::string(m.strings.At(m.Get(Table::ModuleRef, scope, 0)));
        return info;
    }
    return std::nullopt;
}

void MethodDef::RemovePInvoke() {
    auto& m = module_->Meta();
    // Removes every row that points at this method, not just one. Going downwards means a removal
    // cannot renumber rows still to be visited: if 3 and 4 both match, 4 goes first and 3 stays in
    // place.
    for (std::uint32_t r = m.Rows(Table::ImplMap); r >= 1; --r) {
        std::uint32_t forwarded = 0;
        if (DecodeCoded(CodedIndex::MemberForwarded, m.Get(Table::ImplMap, r, 1), forwarded) && forwarded == Token())
            m.RemoveRow(Table::ImplMap, r);
    }
    // The flag goes together with the rows, so the method no longer presents itself as an import.
    SetFlags(static_cast<std::uint16_t>(Flags() & ~0x2000));
}

// ---- FieldDef ----

std::string_view FieldDef::Name() const { return module_->Meta().strings.At(module_->Meta().Get(Table::Field, rid_, 1)); }
std::uint16_t FieldDef::Flags() const { return static_cast<std::uint16_t>(module_->Meta().Get(Table::Field, rid_, 0)); }
TypeSigPtr FieldDef::FieldType() const { return DecodeFieldSig(module_->Meta().blobs.At(module_->Meta().Get(Table::Field, rid_, 2))); }

std::uint32_t FieldDef::Rva() const {
    // Data addresses sit in a table of their own, keyed by field row; a field without an entry
    // there gives 0.
    std::uint32_t row = module_->LastRowWith(Table::FieldRVA, 1, rid_);
    return row ? module_->Meta().Get(Table::FieldRVA, row, 0) : 0;
}

namespace {
// Size of a field's data as its type tells it, or 0 when unknown.
std::uint32_t DataSize(const Module& module, const TypeSig& t) {
    return FieldDataSize(t, module.Pe().Is64(), [&module](std::uint32_t token) -> std::uint32_t {
        TypeDef* def = module.ResolveType(token);
        if (!def) return 0;
        auto layout = def->Layout();
        return layout ? layout->classSize : 0;
    });
}
}  // namespace

const std::optional<Bytes>& FieldDef::InitialValue() const {
    if (valueRead_) return value_;
    // Set before the work, so a field found to have no readable value is not tried again on each
    // call.
    valueRead_ = true;
    if (!HasRva()) return value_;
    std::uint32_t rva = Rva();
    if (rva == 0) return value_;
    std::uint32_t size = 0;
    try {
        size = DataSize(*module_, *FieldType());
    } catch (const InvalidDataError&) {
        // A signature that cannot be decoded is treated like a type of unknown size: the field
        // simply has no value.
        size = 0;
    }
    if (size == 0) return value_;
    ByteSpan data = module_->ReadAtRva(rva, size);
    // All or nothing: a 4-byte integer for which only 3 bytes can be read gets no value rather
    // than a cut one.
    if (data.size() == size) value_ = Bytes(data.begin(), data.end());
    return value_;
}

void FieldDef::SetInitialValue(std::optional<Bytes> value) {
    // Marks the value as read so that InitialValue() returns this one and not the image's. Passing
    // an empty optional therefore hides the original data. The tables are not touched.
    valueRead_ = true;
    value_ = std::move(value);
}

// ---- TypeDef ----

std::string_view TypeDef::Name() const { return module_->Meta().strings.At(module_->Meta().Get(Table::TypeDef, rid_, col::kTypeDefName)); }
std::string_view TypeDef::Namespace() const { return module_->Meta().strings.At(module_->Meta().Get(Table::TypeDef, rid_, col::kTypeDefNamespace)); }
std::uint32_t TypeDef::Flags() const { return module_->Meta().Get(Table::TypeDef, rid_, col::kTypeDefFlags); }
std::uint32_t TypeDef::BaseType() const { return module_->Meta().GetCoded(Table::TypeDef, rid_, col::kTypeDefExtends); }

bool TypeDef::IsValueType() const {
    std::uint32_t base = BaseType();
    // No base, or a base given as a type specification, rules out both names tested below.
    if (base == 0 || TokenTable(base) == Table::TypeSpec) return false;
    std::string name = module_->TypeFullName(base);
    if (name == "System.Enum") return true;
    // System.Enum itself derives from System.ValueType yet is a reference type, hence the
    // exception.
    return name == "System.ValueType" && FullName() != "System.Enum";
}

bool TypeDef::IsEnum() const {
    std::uint32_t base = BaseType();
    return base != 0 && TokenTable(base) != Table::TypeSpec && module_->TypeFullName(base) == "System.Enum";
}

namespace {
// The rows of an EventMap or PropertyMap list that belong to a type.
std::pair<std::uint32_t, std::uint32_t> MapRange(const Module& module, Table map, Table list, std::uint32_t type) {
    const Metadata& m = module.Meta();
    std::uint32_t row = module.LastRowWith(map, 0, type);
    // Ranges exclude their end, so {1, 1} is empty and the callers' loops do not run.
    if (!row) return {1, 1};
    return m.ListRange(map, 1, row, list);
}

// The method that a semantics row of `kind` ties to an event or property.
MethodDef* Semantic(const Module& module, std::uint32_t association, std::uint16_t kind) {
    // Scans the whole semantics table for each accessor asked for and takes the first match. The
    // kind is tested as a bit, since a row may carry several. Null means the property or event has
    // no such accessor.
    const Metadata& m = module.Meta();
    std::uint32_t coded = EncodeCoded(CodedIndex::HasSemantics, association);
    for (std::uint32_t r = 1; r <= m.Rows(Table::MethodSemantics); ++r)
        if (m.Get(Table::MethodSemantics, r, 2) == coded && (m.Get(Table::MethodSemantics, r, 0) & kind))
            return module.MethodAt(m.Get(Table::MethodSemantics, r, 1));
    return nullptr;
}
}  // namespace

std::vector<PropertyDef> TypeDef::Properties() const {
    // Built anew on each call, so callers get copies and changing them does not alter the module.
    std::vector<PropertyDef> out;
    const Metadata& m = module_->Meta();
    auto [first, last] = MapRange(*module_, Table::PropertyMap, Table::Property, rid_);
    for (std::uint32_t r = first; r < last; ++r) {
        PropertyDef p;
        p.rid = r;
        p.flags = static_cast<std::uint16_t>(m.Get(Table::Property, r, 0));
        p.name = m.strings.At(m.Get(Table::Property, r, 1));
        // A property's signature is shaped like a method's: the property type as the return type,
        // and index parameters as the parameters.
        p.signature = DecodeMethodSig(m.blobs.At(m.Get(Table::Property, r, 2)));
        std::uint32_t token = MakeToken(Table::Property, r);
        p.setter = Semantic(*module_, token, 0x0001);
        p.getter = Semantic(*module_, token, 0x0002);
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<EventDef> TypeDef::Events() const {
    std::vector<EventDef> out;
    const Metadata& m = module_->Meta();
    auto [first, last] = MapRange(*module_, Table::EventMap, Table::Event, rid_);
    for (std::uint32_t r = first; r < last; ++r) {
        EventDef e;
        e.rid = r;
        e.flags = static_cast<std::uint16_t>(m.Get(Table::Event, r, 0));
        e.name = m.strings.At(m.Get(Table::Event, r, 1));
        // The type is stored as a coded index; GetCoded turns it into an ordinary token.
        e.eventType = m.GetCoded(Table::Event, r, 2);
        std::uint32_t token = MakeToken(Table::Event, r);
        e.adder = Semantic(*module_, token, 0x0008);
        e.remover = Semantic(*module_, token, 0x0010);
        e.raiser = Semantic(*module_, token, 0x0020);
        out.push_back(e);
    }
    return out;
}

std::optional<ClassLayout> TypeDef::Layout() const {
    auto& m = module_->Meta();
    // Layout rows carry their type in column 2, after packing size and class size.
    std::uint32_t r = module_->LastRowWith(Table::ClassLayout, 2, rid_);
    if (!r) return std::nullopt;
    return ClassLayout{static_cast<std::uint16_t>(m.Get(Table::ClassLayout, r, 0)), m.Get(Table::ClassLayout, r, 1)};
}

void TypeDef::SetLayout(const ClassLayout& layout) {
    auto& m = module_->Meta();
    // An existing row is changed in place, so setting a layout twice does not leave two rows for
    // one type.
    if (std::uint32_t r = module_->LastRowWith(Table::ClassLayout, 2, rid_)) {
        m.Set(Table::ClassLayout, r, 0, layout.packingSize);
        m.Set(Table::ClassLayout, r, 1, layout.classSize);
        return;
    }
    m.AddRow(Table::ClassLayout, {layout.packingSize, layout.classSize, rid_});
}

}  // namespace vesk::il
