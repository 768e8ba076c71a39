#pragma once
// References that rewritten mods use to reach the bridge: the bridge
// assembly as version 0.0.0.0 without public key or culture, its service
// types in the global namespace, and static methods on them.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/il/module.h"

namespace vesk::patching {

class BridgeReferences {
public:
    explicit BridgeReferences(il::Module& module) : module_(module) {}
    // Makes the assembly reference and all three type references now.
    void MakeAll();

    std::uint32_t Assembly();
    std::uint32_t Bundles();    // MobileModBundles
    std::uint32_t Files();      // MobileModFiles
    std::uint32_t Resources();  // MobileModResources
    // A static method of one of the types above.
    std::uint32_t Method(std::uint32_t type, std::string_view name, il::TypeSigPtr returnType,
                         std::vector<il::TypeSigPtr> parameters);

private:
    std::uint32_t Type(std::uint32_t& slot, std::string_view name);

    il::Module& module_;
    std::uint32_t assembly_ = 0, bundles_ = 0, files_ = 0, resources_ = 0;
};

}  // namespace vesk::patching
