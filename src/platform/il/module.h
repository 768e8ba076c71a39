#pragma once
// A loaded CLI module: its raw metadata, with objects over the definitions
// (types, methods, fields) and readers for everything a token can name.
// Every row keeps its row number for the module's life; new rows are
// appended, so each token of the loaded image stays valid.

#include <cstdint>
#include <memory>
#include <map>
#include <optional>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/stream.h"
#include "platform/il/definitions.h"
#include "platform/il/metadata.h"
#include "platform/il/method_body.h"
#include "platform/il/pe_image.h"
#include "platform/il/type_sig.h"

namespace vesk::il {

class Module;

struct Version {
    std::uint16_t major = 0, minor = 0, build = 0, revision = 0;
    bool operator==(const Version&) const = default;
};

struct AssemblyName {
    std::string name;
    Version version;
    Bytes publicKey;  // a public key, or for references possibly a token
    std::string culture;
    std::uint32_t flags = 0;
    std::uint32_t hashAlgorithm = 0x8004;
};

struct FieldRvaRow {
    std::uint32_t rva = 0;
    std::uint32_t field = 0;  // Field row number
};

// A custom attribute: its constructor (MethodDef or MemberRef token) and
// its value blob, verbatim.
struct CustomAttribute {
    std::uint32_t rid = 0;
    std::uint32_t constructor = 0;
    ByteSpan value;
};

enum class ResourceKind { Embedded, Linked, AssemblyLinked };

struct Resource {
    std::string name;
    std::uint32_t flags = 0;
    ResourceKind kind = ResourceKind::Embedded;
    std::uint32_t implementation = 0;  // File or AssemblyRef token for the linked kinds
    SharedBytes data;                  // embedded data

    // The embedded data as a read-only stream; it keeps the bytes alive.
    std::unique_ptr<core::Stream> OpenData() const;
};

// What a method token (MethodDef, MemberRef or MethodSpec) refers to.
struct MethodRefInfo {
    std::string_view name;
    std::uint32_t declaringType = 0;  // TypeDef/TypeRef/TypeSpec token, or 0 (a module-level method)
    MethodSig signature;              // the generic signature for an instantiation
    std::uint32_t method = 0;         // the MethodDef or MemberRef itself (for MethodSpec: its method)
    std::vector<TypeSigPtr> instantiation;  // MethodSpec only
};

struct WriterOptions;

class Module {
public:
    // Loads from an image; the module keeps the image alive. Malformed
    // images throw InvalidDataError; mixed-mode images NotSupportedError.
    static std::unique_ptr<Module> Read(SharedBytes image);
    static std::unique_ptr<Module> Read(ByteSpan image);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    Metadata& Meta() { return meta_; }
    const Metadata& Meta() const { return meta_; }
    const PeImage& Pe() const { return *pe_; }
    const SharedBytes& Image() const { return image_; }

    std::string_view Name() const;  // the Module row's name
    bool HasAssembly() const { return meta_.Rows(Table::Assembly) > 0; }
    AssemblyName Assembly() const;  // InvalidDataError when there is none
    std::vector<AssemblyName> AssemblyRefs() const;
    AssemblyName AssemblyRefAt(std::uint32_t rid) const;

    // All types in module order, each followed by the types nested in it.
    const std::vector<TypeDef*>& Types() const { return allTypes_; }
    const std::vector<TypeDef*>& TopLevelTypes() const { return topTypes_; }
    TypeDef* FindType(std::string_view fullName) const;
    TypeDef* TypeAt(std::uint32_t rid) const;
    MethodDef* MethodAt(std::uint32_t rid) const;
    FieldDef* FieldAt(std::uint32_t rid) const;

    // Names of anything a type token can name (TypeDef, TypeRef, TypeSpec).
    std::string TypeFullName(std::uint32_t token) const;
    std::string TypeSimpleName(std::uint32_t token) const;
    std::string FullName(const TypeSig& sig) const;
    std::string SimpleName(const TypeSig& sig) const;
    // A TypeSpec's signature.
    TypeSigPtr TypeSpecSig(std::uint32_t token) const;
    // The type definition of this module that a TypeDef or TypeRef token
    // resolves to, or null.
    TypeDef* ResolveType(std::uint32_t token) const;
    std::uint32_t TypeRefScope(std::uint32_t token) const;
    void SetTypeRefScope(std::uint32_t token, std::uint32_t scope);
    std::string_view TypeRefName(std::uint32_t token) const;
    std::string_view TypeRefNamespace(std::uint32_t token) const;

    // Methods by token; InvalidDataError for a token that names none.
    MethodRefInfo MethodRef(std::uint32_t token) const;
    bool IsMethodToken(std::uint32_t token) const;
    bool IsFieldToken(std::uint32_t token) const;
    // The name of any member a token can name (method, field, type, ...).
    std::string_view MemberName(std::uint32_t token) const;
    // A field token's declaring type and signature.
    std::uint32_t FieldDeclaringType(std::uint32_t token) const;
    TypeSigPtr FieldSig(std::uint32_t token) const;

    std::vector<FieldRvaRow> FieldRvaRows() const;
    // One FieldRVA row by its row number; OutOfRangeError past the table.
    FieldRvaRow FieldRvaAt(std::uint32_t row) const;
    // Every TypeRef token of the module, in row order.
    std::vector<std::uint32_t> TypeRefs() const;
    // `size` bytes of the image at an RVA (fewer at a section's end).
    ByteSpan ReadAtRva(std::uint32_t rva, std::uint32_t size) const;

    // Manifest resources in table order; the list changes only through
    // RemoveResource, so that each entry stays matched to its row.
    const std::vector<Resource>& Resources();
    void RemoveResource(std::size_t index);
    const Resource* FindResource(std::string_view name);

    // New references, each reusing an equal row where one exists. An
    // assembly reference takes a public key or its eight-byte token.
    std::uint32_t AddAssemblyRef(const AssemblyName& name);
    std::uint32_t AddTypeRef(std::uint32_t scope, std::string_view ns, std::string_view name);
    std::uint32_t AddMemberRef(std::uint32_t parent, std::string_view name, const MethodSig& signature);
    std::uint32_t AddFieldRef(std::uint32_t parent, std::string_view name, const TypeSig& type);
    std::uint32_t AddTypeSpec(const TypeSig& sig);
    std::uint32_t AddMethodSpec(std::uint32_t method, const std::vector<TypeSigPtr>& arguments);
    // The reference to the core library (mscorlib, netstandard, System.Runtime
    // or System.Private.CoreLib); 0 when the module is the core library.
    std::uint32_t CoreLibraryRef() const;
    // A class or value-type reference into the core library (reused where
    // one exists). In the core library itself, its own definition.
    std::uint32_t CoreType(std::string_view ns, std::string_view name);
    TypeSigPtr CoreTypeSig(std::string_view ns, std::string_view name, bool valueType = false);
    std::uint32_t FindTypeRef(std::uint32_t scope, std::string_view ns, std::string_view name) const;
    // The last row of a table whose column holds `value` (0 when none);
    // indexed, so per-member lookups stay cheap on large modules.
    std::uint32_t LastRowWith(Table t, int column, std::uint32_t value) const;

    // The custom attributes of anything a HasCustomAttribute index can name
    // (the assembly is token 0x20000001), in table order.
    std::vector<CustomAttribute> CustomAttributes(std::uint32_t owner) const;

    // A stand-alone local signature row for a list of locals.
    std::uint32_t AddLocalSig(const std::vector<TypeSigPtr>& locals);

    // The image at this point, written with the given options.
    Bytes Write(const WriterOptions& options);
    Bytes Write();

    // Used by bodies and the writer.
    std::vector<std::unique_ptr<MethodDef>>& MethodStore() { return methods_; }
    const std::vector<std::unique_ptr<MethodDef>>& MethodStore() const { return methods_; }
    const std::vector<std::unique_ptr<FieldDef>>& FieldStore() const { return fields_; }
    const std::vector<std::unique_ptr<TypeDef>>& TypeStore() const { return types_; }
    bool ResourcesLoaded() const { return resourcesLoaded_; }
    bool ResourcesChanged() const { return resourcesChanged_; }

private:
    Module() = default;
    void Load();
    void LoadResources();
    std::string TypeRefFullName(std::uint32_t rid, int depth) const;
    // A MemberRef row, reused where an equal one exists.
    std::uint32_t AddMemberRefRow(std::uint32_t parent, std::string_view name, const Bytes& signature);
    void AppendSigName(std::string& out, const TypeSig& sig, bool full, int depth) const;

    struct RowIndex {
        std::uint64_t changes = ~std::uint64_t(0);
        std::unordered_map<std::uint32_t, std::uint32_t> rows;
    };
    mutable std::map<std::pair<int, int>, RowIndex> rowIndexes_;
    std::unordered_map<std::string_view, TypeDef*> typesByName_;

    SharedBytes image_;
    std::unique_ptr<PeImage> pe_;
    Metadata meta_;
    std::vector<std::unique_ptr<TypeDef>> types_;
    std::vector<std::unique_ptr<MethodDef>> methods_;
    std::vector<std::unique_ptr<FieldDef>> fields_;
    std::vector<TypeDef*> allTypes_, topTypes_;
    std::vector<Resource> resources_;
    bool resourcesLoaded_ = false;
    bool resourcesChanged_ = false;
};

}  // namespace vesk::il
