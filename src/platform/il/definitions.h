#pragma once
// The definitions of a module: its types, methods and fields, each an
// object over its row, with what the patchers read and change of them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "platform/il/metadata.h"
#include "platform/il/method_body.h"
#include "platform/il/type_sig.h"

namespace vesk::il {

class Module;
class TypeDef;

struct ClassLayout {
    std::uint16_t packingSize = 0;
    std::uint32_t classSize = 0;
};

struct PInvokeInfo {
    std::uint16_t flags = 0;
    std::string importName;
    std::string moduleName;
};

// Whether a MethodDef row's RVA and flags describe a body of IL (not
// abstract, not a platform-invoke import, IL code type).
bool HasIlBody(std::uint32_t rva, std::uint16_t flags, std::uint16_t implFlags);

class MethodDef {
public:
    MethodDef(Module& module, std::uint32_t rid) : module_(&module), rid_(rid) {}
    Module& GetModule() const { return *module_; }
    std::uint32_t Rid() const { return rid_; }
    std::uint32_t Token() const { return MakeToken(Table::MethodDef, rid_); }
    TypeDef* DeclaringType() const { return owner_; }

    std::string_view Name() const;
    std::uint16_t Flags() const;
    std::uint16_t ImplFlags() const;
    void SetImplFlags(std::uint16_t flags);
    std::uint32_t Rva() const;
    bool IsStatic() const { return Flags() & 0x0010; }
    bool IsPInvokeImpl() const { return Flags() & 0x2000; }
    void SetFlags(std::uint16_t flags);
    const MethodSig& Signature() const;
    // Formal parameters; an instance method's instance comes first.
    const std::vector<Parameter*>& Parameters() const;

    // Whether the method has IL (an RVA, or a body given to it).
    bool HasBody() const;
    // The decoded body (read on first use); InvalidDataError when it cannot be read.
    MethodBody& Body();
    bool BodyLoaded() const { return body_ != nullptr; }
    // A fresh body: a single ret, no locals, no handlers.
    MethodBody& NewBody();
    // Gives the method a body built elsewhere.
    MethodBody& SetBody(std::unique_ptr<MethodBody> body);

    // The platform-invoke import map, if the method has one.
    std::optional<PInvokeInfo> PInvoke() const;
    // Drops the import map and the platform-invoke flag.
    void RemovePInvoke();

private:
    friend class Module;
    Module* module_;
    std::uint32_t rid_;
    TypeDef* owner_ = nullptr;
    mutable std::unique_ptr<MethodSig> sig_;
    mutable std::vector<std::unique_ptr<Parameter>> paramStore_;
    mutable std::vector<Parameter*> params_;
    mutable bool paramsBuilt_ = false;
    std::unique_ptr<MethodBody> body_;
};

class FieldDef {
public:
    FieldDef(Module& module, std::uint32_t rid) : module_(&module), rid_(rid) {}
    Module& GetModule() const { return *module_; }
    std::uint32_t Rid() const { return rid_; }
    std::uint32_t Token() const { return MakeToken(Table::Field, rid_); }
    TypeDef* DeclaringType() const { return owner_; }
    std::string_view Name() const;
    std::uint16_t Flags() const;
    bool HasRva() const { return Flags() & 0x0100; }
    bool IsStatic() const { return Flags() & 0x0010; }
    TypeSigPtr FieldType() const;
    // The field's RVA from its FieldRVA row (0 when none).
    std::uint32_t Rva() const;
    // Data at the field's RVA, sized by its type; absent when the size is
    // not known from the type (a value type without a class layout).
    const std::optional<Bytes>& InitialValue() const;
    void SetInitialValue(std::optional<Bytes> value);

private:
    friend class Module;
    Module* module_;
    std::uint32_t rid_;
    TypeDef* owner_ = nullptr;
    mutable bool valueRead_ = false;
    mutable std::optional<Bytes> value_;
};

// A property or event of a type, with the methods that the semantics
// table ties to it.
struct PropertyDef {
    std::uint32_t rid = 0;
    std::string_view name;
    std::uint16_t flags = 0;
    MethodSig signature;
    MethodDef* getter = nullptr;
    MethodDef* setter = nullptr;
};

struct EventDef {
    std::uint32_t rid = 0;
    std::string_view name;
    std::uint16_t flags = 0;
    std::uint32_t eventType = 0;  // token
    MethodDef* adder = nullptr;
    MethodDef* remover = nullptr;
    MethodDef* raiser = nullptr;
};


class TypeDef {
public:
    TypeDef(Module& module, std::uint32_t rid) : module_(&module), rid_(rid) {}
    Module& GetModule() const { return *module_; }
    std::uint32_t Rid() const { return rid_; }
    std::uint32_t Token() const { return MakeToken(Table::TypeDef, rid_); }
    std::string_view Name() const;
    std::string_view Namespace() const;
    // "Namespace.Name", a nested type's as its outer type's full name, "/", its name.
    const std::string& FullName() const { return fullName_; }
    std::uint32_t Flags() const;
    std::uint32_t BaseType() const;  // token, 0 when none
    TypeDef* DeclaringType() const { return enclosing_; }
    const std::vector<TypeDef*>& NestedTypes() const { return nested_; }
    const std::vector<MethodDef*>& Methods() const { return methods_; }
    const std::vector<FieldDef*>& Fields() const { return fields_; }
    bool IsValueType() const;
    bool IsEnum() const;

    std::vector<PropertyDef> Properties() const;
    std::vector<EventDef> Events() const;

    std::optional<ClassLayout> Layout() const;
    // Sets (or adds) the class layout row.
    void SetLayout(const ClassLayout& layout);

private:
    friend class Module;
    Module* module_;
    std::uint32_t rid_;
    std::string fullName_;
    TypeDef* enclosing_ = nullptr;
    std::vector<TypeDef*> nested_;
    std::vector<MethodDef*> methods_;
    std::vector<FieldDef*> fields_;
};

}  // namespace vesk::il
