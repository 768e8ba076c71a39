#include "support/adapter_load_probe.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/runtime/mono_interpreter.h"

namespace vesk::testing {
namespace {

int LoadThroughAdapter(ByteSpan image) {
    runtime::Interpreter& interpreter = runtime::MonoInterpreter::Shared();
    runtime::MetadataError metadata = runtime::MetadataError::kOk;
    try {
        metadata = interpreter.LoadSupplementaryMetadata(image);
        auto assembly = interpreter.LoadAssembly(image);
        for (const auto& type : assembly->Types())
            for (const auto& method : type->Methods()) method->AttributeTypeNames();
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

}  // namespace

ChildEnd LoadThroughAdapterInChild(ByteSpan image) {
    return RunInChild([image] {
        int code = LoadThroughAdapter(image);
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
