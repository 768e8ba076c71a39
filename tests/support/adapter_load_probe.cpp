#include "support/adapter_load_probe.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/runtime/mono_interpreter.h"

namespace vesk::testing {
namespace {

// A method that throws, or whose signature names what is not there, is
// the game's code failing, not the runtime.
void RunStaticMethods(const runtime::Assembly& assembly) {
    for (const auto& type : assembly.Types())
        for (const auto& method : type->Methods()) {
            try {
                if (method->IsStatic() && method->Parameters().empty()) method->Invoke({});
            } catch (const std::exception&) {
            }
        }
}

}  // namespace

int LoadThroughAdapter(ByteSpan image, AdapterWalk walk) {
    runtime::Interpreter& interpreter = runtime::MonoInterpreter::Shared();
    runtime::MetadataError metadata = runtime::MetadataError::kOk;
    try {
        metadata = interpreter.LoadSupplementaryMetadata(image);
        auto assembly = interpreter.LoadAssembly(image);
        for (const auto& type : assembly->Types()) {
            type->FullName();
            type->FindProperty("Instance");
            for (const auto& method : type->Methods()) method->AttributeTypeNames();
        }
        if (walk == AdapterWalk::kRunMethods) RunStaticMethods(*assembly);
        return kAdapterLoaded;
    } catch (const runtime::ManagedError& e) {
        std::fprintf(stderr, "%s\n", e.Text().c_str());
        if (e.Kind() != "System.BadImageFormatException") return kAdapterOtherError;
        if (!e.Message().starts_with("The image is damaged: ")) return kAdapterRefusedByMono;
        // A damaged image is refused by both loads.
        return metadata == runtime::MetadataError::kBadImageFormat ? kAdapterRefusedDamage : kAdapterOtherError;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kAdapterOtherError;
    }
}

ChildEnd LoadThroughAdapterInChild(ByteSpan image, AdapterWalk walk) {
    return RunInChild([image, walk] {
        int code = LoadThroughAdapter(image, walk);
        std::fflush(nullptr);
        ::_exit(code);
    });
}

std::string Describe(const ChildEnd& end) {
    if (end.exitCode) return "exit " + std::to_string(*end.exitCode);
    if (end.signal) return "signal " + std::to_string(*end.signal) + " (" + ::strsignal(*end.signal) + ")";
    return "no end";
}

}  // namespace vesk::testing
