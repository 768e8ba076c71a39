#pragma once
// The interpreter over embedded Mono (libmono-2.0).
//
// Mono can be started only once per process and not again after a
// shutdown, so there is one instance per process: Shared() starts the
// runtime on its first call, on whichever thread (the thread may end
// afterwards), and the runtime lives until the process ends. Tests of one test program
// therefore share one runtime: what a test loads stays loaded for the tests
// after it, so each test uses assemblies and state of its own.
//
// Threads: any thread may call in; a thread is attached to the runtime on
// its first call, and Mono detaches it when the thread ends.
//
// Mono needs its framework assemblies (<lib>/mono/4.5) and configuration
// (<etc>/mono/config), found through the folders pkg-config reports for
// mono-2; when they are missing, Shared() throws FileNotFoundError naming
// the missing file (and tries again on the next call).

#include "platform/runtime/interpreter.h"

namespace vesk::runtime {

class MonoInterpreter final : public Interpreter {
public:
    static MonoInterpreter& Shared();

    // Both loads check the whole image first (il::ValidateImage): Mono
    // would end the process on a damaged one, so a damaged image is refused
    // before Mono sees it, as kBadImageFormat or a
    // System.BadImageFormatException naming the fault ("The image is
    // damaged: " + the fault). A mixed-mode image, which the check does not
    // cover, is refused the same way with its own message.
    //
    // Mono gives supplementary metadata no meaning: the image is only
    // checked to be a readable assembly.
    MetadataError LoadSupplementaryMetadata(ByteSpan image) override;
    // A second image with the name of an assembly already loaded gives the
    // assembly loaded first (Mono keeps one assembly per name).
    std::shared_ptr<Assembly> LoadAssembly(ByteSpan image) override;
    std::vector<std::shared_ptr<Assembly>> LoadedAssemblies() override;
    std::shared_ptr<Object> CreateDelegate(const Type& delegateType, NativeFunction function) override;

private:
    MonoInterpreter() = default;
};

}  // namespace vesk::runtime
