// Asset bundles that mods keep as byte-array entries of their resource
// files: each entry loaded through the generated resources class is written
// to a file of its own, and the load reads that file through the bridge.

#include <filesystem>
#include <set>

#include "core/errors.h"
#include "core/file_replacement.h"
#include "core/utf8.h"
#include "patching/mod_binary_patches.h"
#include "patching/mod_references.h"
#include "platform/il/resource_set.h"

namespace vesk::patching {
namespace {

using il::Code;

constexpr std::string_view kResourcesClass = ".Properties.Resources";

// An entry name that names a file in the folder and nothing else: the
// name comes from the mod, and must not reach outside the folder.
bool IsPlainFileName(std::string_view entry) {
    return !entry.empty() && entry != "." && entry != ".." && entry.find_first_of("/\\") == std::string_view::npos &&
           entry.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> ModBinaryPatches::Extract(il::Module& module, std::string_view resourceName,
                                                     std::string_view entry, const std::string& folder,
                                                     const BundleWriter& write) {
    const il::Resource* resource = module.FindResource(resourceName);
    if (!resource || resource->kind != il::ResourceKind::Embedded || !resource->data) return std::nullopt;
    for (const il::ResourceEntry& e : il::ReadResourceSet(*resource->data)) {
        if (e.name != entry || e.value.kind != il::ResourceValueKind::ByteArray) continue;
        if (!IsPlainFileName(entry)) return std::nullopt;
        try {
            std::filesystem::create_directories(folder);
        } catch (const std::filesystem::filesystem_error& e) {
            throw IoError("Could not create the folder " + folder + ": " + e.code().message());
        }
        std::string path = (std::filesystem::path(folder) / (std::string(entry) + ".bundle")).string();
        if (write)
            write(path, e.value.bytes);
        else
            core::ReplaceFile(path, path + ".unpacking", e.value.bytes);
        return path;
    }
    return std::nullopt;
}

int ModBinaryPatches::CountEntries(const il::Resource& resource) {
    if (!resource.data) return 0;
    return static_cast<int>(il::ReadResourceSet(*resource.data).size());
}

int ModBinaryPatches::Count(const std::map<std::string, std::string>& extracted, std::string_view resourceName) {
    const std::string prefix = std::string(resourceName) + "|";
    int n = 0;
    for (const auto& [key, path] : extracted) n += key.starts_with(prefix);
    return n;
}

SharedBytes ModBinaryPatches::Unpack(SharedBytes bytes, const std::string& folder, const BundleWriter& write) {
    std::unique_ptr<il::Module> module = il::Module::Read(bytes ? bytes : Share({}));
    std::map<std::string, std::string> extracted;
    BridgeReferences bridge(*module);
    std::uint32_t loadFromFile = 0;

    for (il::TypeDef* type : module->Types()) {
        for (il::MethodDef* method : type->Methods()) {
            if (!method->HasBody()) continue;
            auto& list = method->Body().instructions;
            for (std::size_t i = 0; i + 1 < list.size(); ++i) {
                il::Instruction* getter = list[i];
                il::Instruction* load = list[i + 1];
                const auto* g = std::get_if<il::TokenOperand>(&getter->operand);
                const auto* l = std::get_if<il::TokenOperand>(&load->operand);
                if (!g || !l || !module->IsMethodToken(g->token) || !module->IsMethodToken(l->token)) continue;
                if (getter->code != Code::Call) continue;
                il::MethodRefInfo get = module->MethodRef(g->token);
                // An instance getter reached by call (compilers emit call for
                // a non-virtual getter of a fresh object) is no site: the
                // replacement would leave the object on the stack.
                if (!get.name.starts_with("get_") || get.declaringType == 0 || get.signature.HasThis()) continue;
                const std::string owner = module->TypeFullName(get.declaringType);
                if (!owner.ends_with(kResourcesClass)) continue;
                il::MethodRefInfo loader = module->MethodRef(l->token);
                if (loader.name != "LoadFromMemory" || loader.signature.parameters.size() != 1 ||
                    module->FullName(*loader.signature.parameters[0]) != "System.Byte[]")
                    continue;

                const std::string entry(get.name.substr(4));
                const std::string key = owner + ".resources|" + entry;
                auto found = extracted.find(key);
                if (found == extracted.end()) {
                    std::optional<std::string> path = Extract(*module, owner + ".resources", entry, folder, write);
                    if (!path) continue;
                    found = extracted.emplace(key, *path).first;
                }
                if (!loadFromFile)
                    loadFromFile = bridge.Method(bridge.Bundles(), "LoadFromFile", loader.signature.returnType,
                                                 {il::TypeSig::Primitive(il::ElementType::String)});
                getter->code = Code::Ldstr;
                getter->operand = il::StringOperand{core::ToUtf16(found->second), 0};
                load->code = Code::Call;
                load->operand = il::TokenOperand{loadFromFile};
                ++i;  // the load can no longer start a site
            }
        }
    }
    if (extracted.empty()) return nullptr;

    std::set<std::string, std::less<>> names;
    for (const auto& [key, path] : extracted) names.insert(key.substr(0, key.find('|')));
    for (std::size_t index = module->Resources().size(); index-- > 0;) {
        const il::Resource& resource = module->Resources()[index];
        if (!names.contains(resource.name)) continue;
        // A resource file goes only when every one of its entries went out.
        if (CountEntries(resource) == Count(extracted, resource.name)) module->RemoveResource(index);
    }
    return Write(*module);
}

}  // namespace vesk::patching
