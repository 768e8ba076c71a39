/*
 * Hands out metadata tokens for the bridge, making each assembly or type reference on first use
 * and keeping it in a slot where 0 means not made yet. Asking for a type first makes the assembly
 * reference it is scoped to, so callers need no set order.
 */
#include "patching/mod_references.h"

namespace vesk::patching {

void BridgeReferences::MakeAll() {
    Bundles();
    Files();
    Resources();
}

std::uint32_t BridgeReferences::Assembly() {
    if (!assembly_) {
        il::AssemblyName name;
        name.name = "VESKMobile";
        assembly_ = module_.AddAssemblyRef(name);
    }
    return assembly_;
}

std::uint32_t BridgeReferences::Type(std::uint32_t& slot, std::string_view name) {
    if (!slot) slot = module_.AddTypeRef(Assembly(), "", name);
    return slot;
}

std::uint32_t BridgeReferences::Bundles() { return Type(bundles_, "MobileModBundles"); }
std::uint32_t BridgeReferences::Files() { return Type(files_, "MobileModFiles"); }
std::uint32_t BridgeReferences::Resources() { return Type(resources_, "MobileModResources"); }

// Unlike the type references, nothing is remembered here: each call asks the module for a member
// reference again.
std::uint32_t BridgeReferences::Method(std::uint32_t type, std::string_view name, il::TypeSigPtr returnType,
                                       std::vector<il::TypeSigPtr> parameters) {
    il::MethodSig sig;
    sig.returnType = std::move(returnType);
    sig.parameters = std::move(parameters);
    return module_.AddMemberRef(type, name, sig);
}

}  // namespace vesk::patching
