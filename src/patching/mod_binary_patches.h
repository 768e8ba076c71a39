#pragma once
// Rewrites desktop mods' assemblies for mobile: embedded resources handed to
// the bridge's store, Windows imports stubbed, Windows-style path literals
// turned around, assembly, resource and asset-bundle loading sent to the
// bridge; and asset bundles kept as resource entries unpacked to files.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "platform/il/module.h"
#include "platform/il/opcodes.h"

namespace vesk::patching {

class ModBinaryPatches {
public:
    // Assembly simple name, resource name, the resource's bytes.
    using ResourceCallback = std::function<void(const std::string&, const std::string&, const Bytes&)>;

    // Bound by boot to the bridge's resource registration before the bridge
    // can call Apply; none until then.
    static ResourceCallback RegisterResource;

    // Puts an extracted bundle's bytes at its path. The default writes them
    // beside the path and renames them over it, so that a link there is
    // replaced, never written through, and a failed write leaves what was
    // there.
    using BundleWriter = std::function<void(const std::string& path, ByteSpan bytes)>;

    // The image to load: `bytes` itself when the assembly is excluded or
    // nothing changed, otherwise the rewritten image.
    static SharedBytes Apply(SharedBytes bytes);
    // The rewritten image with every in-memory bundle load of a resource
    // entry turned into a load of the extracted file in `folder`; null when
    // no call site was rewritten.
    static SharedBytes Unpack(SharedBytes bytes, const std::string& folder, const BundleWriter& write = nullptr);

    static bool RegisterResources(il::Module& module);
    static int StubWindowsImports(il::Module& module);
    static std::unique_ptr<il::MethodBody> DefaultBody(il::Module& module, const il::TypeSigPtr& returnType);
    static bool LooksLikeWindowsPath(std::string_view literal);
    // A member reference on `store` that replaces a call of `call`, or 0.
    static std::uint32_t ResourceRedirect(il::Module& module, std::uint32_t store, const il::MethodRefInfo& call,
                                          il::Code opCode);

    // The path of the written bundle file, or none.
    static std::optional<std::string> Extract(il::Module& module, std::string_view resourceName, std::string_view entry,
                                              const std::string& folder, const BundleWriter& write = nullptr);
    static int CountEntries(const il::Resource& resource);
    static int Count(const std::map<std::string, std::string>& extracted, std::string_view resourceName);
    // Writes a changed module; every error of the writer is raised.
    static SharedBytes Write(il::Module& module);
    static void KeepFieldData(il::Module& module);
};

}  // namespace vesk::patching
