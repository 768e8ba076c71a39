#include "platform/runtime/mono_interpreter.h"

#include <mono/metadata/assembly.h>
#include <mono/metadata/image.h>
#include <mono/metadata/metadata.h>

#include <optional>
#include <string>

#include "platform/il/image_validation.h"
#include "platform/runtime/mono_native_thunk.h"
#include "platform/runtime/mono_reflection.h"

namespace vesk::runtime {
namespace {

// The largest signed 32-bit value, 2,147,483,647 bytes; up to it, the casts of image.size() to
// uint32_t below lose no bits.
constexpr std::size_t kMaxImageSize = 0x7fffffff;

char* ImageData(ByteSpan image) { return reinterpret_cast<char*>(const_cast<std::uint8_t*>(image.data())); }

[[noreturn]] void ThrowBadImage(const std::string& message) {
    std::string text = "System.BadImageFormatException: " + message;
    throw ManagedError("System.BadImageFormatException", message, "", text);
}

// Mono reads an image on trust: an offset, index or size that points
// outside what the image holds ends the whole process (at the open, at the
// load, or later while types and methods are listed). So no image reaches
// Mono before the whole of it has been checked; a refusal names the fault.
std::optional<std::string> Refusal(ByteSpan image) {
    try {
        il::ValidateImage(image);
        return std::nullopt;
    } catch (const InvalidDataError& e) {
        return "The image is damaged: " + e.Message();
    } catch (const Error& e) {
        return e.Message();  // a sound image of a kind we do not check (mixed-mode)
    }
}

}  // namespace

MonoInterpreter& MonoInterpreter::Shared() {
    mono::Enter();
    static MonoInterpreter interpreter;
    return interpreter;
}

MetadataError MonoInterpreter::LoadSupplementaryMetadata(ByteSpan image) {
    mono::Enter();
    if (image.empty() || image.size() > kMaxImageSize || Refusal(image)) return MetadataError::kBadImageFormat;
    MonoImageOpenStatus status = MONO_IMAGE_OK;
    MonoImage* opened = mono_image_open_from_data_with_name(ImageData(image), static_cast<std::uint32_t>(image.size()),
                                                            true, &status, false, nullptr);
    if (!opened || status != MONO_IMAGE_OK) {
        if (opened) mono_image_close(opened);
        return MetadataError::kBadImageFormat;
    }
    bool assembly = mono_image_get_table_rows(opened, MONO_TABLE_ASSEMBLY) > 0;
    mono_image_close(opened);
    return assembly ? MetadataError::kOk : MetadataError::kNotAnAssembly;
}

std::shared_ptr<Assembly> MonoInterpreter::LoadAssembly(ByteSpan image) {
    mono::Enter();
    if (image.empty() || image.size() > kMaxImageSize) ThrowBadImage("The image is empty or too large.");
    if (auto refusal = Refusal(image)) ThrowBadImage(*refusal);
    MonoImageOpenStatus status = MONO_IMAGE_OK;
    MonoImage* opened = mono_image_open_from_data_with_name(ImageData(image), static_cast<std::uint32_t>(image.size()),
                                                            true, &status, false, nullptr);
    if (!opened || status != MONO_IMAGE_OK) {
        if (opened) mono_image_close(opened);
        ThrowBadImage(std::string("The image is not a readable assembly: ") + mono_image_strerror(status));
    }
    if (mono_image_get_table_rows(opened, MONO_TABLE_ASSEMBLY) == 0) {
        mono_image_close(opened);
        ThrowBadImage("The image is a module without an assembly manifest.");
    }
    MonoAssembly* assembly = mono_assembly_load_from_full(opened, "", &status, false);
    // The assembly holds its own reference to the image.
    mono_image_close(opened);
    if (!assembly) ThrowBadImage(std::string("The assembly could not be loaded: ") + mono_image_strerror(status));
    return std::make_shared<mono::EmbeddedAssembly>(assembly);
}

std::vector<std::shared_ptr<Assembly>> MonoInterpreter::LoadedAssemblies() {
    mono::Enter();
    std::vector<MonoAssembly*> found;
    // The lambda captures nothing so that it converts to Mono's plain callback type; the vector
    // reaches it through the user-data pointer instead.
    mono_assembly_foreach(
        [](void* assembly, void* list) {
            static_cast<std::vector<MonoAssembly*>*>(list)->push_back(static_cast<MonoAssembly*>(assembly));
        },
        &found);
    std::vector<std::shared_ptr<Assembly>> assemblies;
    assemblies.reserve(found.size());
    for (MonoAssembly* assembly : found) assemblies.push_back(std::make_shared<mono::EmbeddedAssembly>(assembly));
    return assemblies;
}

std::shared_ptr<Object> MonoInterpreter::CreateDelegate(const Type& delegateType, NativeFunction function) {
    const mono::Runtime& runtime = mono::Enter();
    // The thunk needs the MonoClass that EmbeddedType carries, so a Type of another implementation
    // is refused here.
    const auto* type = dynamic_cast<const mono::EmbeddedType*>(&delegateType);
    if (!type) throw NotSupportedError("The type does not belong to this runtime.");
    return mono::CreateNativeDelegate(runtime, type->Class(), std::move(function));
}

}  // namespace vesk::runtime
