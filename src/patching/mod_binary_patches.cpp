/*
 * Prepares a desktop mod's assembly for loading on mobile. Apply reads the image, hands embedded
 * resources to the registered callback, stubs Windows imports and then walks every method body
 * once, turning path literals around and pointing selected calls at static methods of the bridge.
 * A replacement takes the same values from the stack as the original call, with the instance as
 * first parameter, so the surrounding instructions stay untouched. The edits are counted, and with
 * a count of zero the caller gets the original bytes back.
 */
#include "patching/mod_binary_patches.h"

#include <algorithm>
#include <array>

#include "core/errors.h"
#include "core/regex.h"
#include "core/utf8.h"
#include "platform/engine/engine_names.h"
#include "platform/il/module_writer.h"
#include "patching/mod_references.h"

namespace vesk::patching {
namespace {

using il::Code;
using il::ElementType;
using il::TypeSig;

// Entries are lower case and carry no extension, because IsWindowsLibrary strips the directory and
// extension before it compares.
constexpr std::array<std::string_view, 16> kWindowsLibraries = {
    "user32", "kernel32", "gdi32", "advapi32", "shell32", "ole32", "oleaut32", "comdlg32",
    "winmm",  "ntdll",    "dwmapi", "shcore",  "psapi",  "winspool", "comctl32", "uxtheme"};

// Compared exactly with the assembly's simple name; only in these mods are in-memory bundle loads
// redirected by Apply.
constexpr std::array<std::string_view, 4> kBundleModNames = {"NilwiseJujutsuYardle", "Nilwise.UI", "Nilwise.Union", "ORVEX"};

// Folds ASCII letters only; other bytes must be equal. The size test comes first because
// std::equal reads as many elements of `b` as `a` has.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Only the last extension is cut: USER32.dll becomes USER32 and matches user32 regardless of case,
// winspool.drv becomes winspool, and a name without a dot is compared whole.
bool IsWindowsLibrary(std::string_view moduleName) {
    // The imported file's name without directory and extension.
    std::size_t slash = moduleName.find_last_of('/');
    std::string_view file = slash == std::string_view::npos ? moduleName : moduleName.substr(slash + 1);
    std::size_t dot = file.find_last_of('.');
    if (dot != std::string_view::npos) file = file.substr(0, dot);
    return std::any_of(kWindowsLibraries.begin(), kWindowsLibraries.end(),
                       [&](std::string_view name) { return EqualsIgnoreCase(name, file); });
}

// The whole literal must consist of these characters. A colon is not among them, so C:\Mods does
// not match, and neither does text with brackets, quotes or a plus sign, such as many regular
// expressions.
const core::Regex& WindowsPath() {
    // Word characters as the runtime has them: letters, nonspacing marks,
    // decimal digits, connector punctuation.
    static const core::Regex pattern("^[\\p{L}\\p{Mn}\\p{Nd}\\p{Pc} .\\-/\\\\]+$");
    return pattern;
}

const core::Regex& BackslashBeforeLetterOrDigit() {
    static const core::Regex pattern("\\\\[\\p{L}\\p{Nd}]");
    return pattern;
}

// The full type names with a comma and no space between them, such as System.Type,System.String,
// or an empty string for no parameters. Callers compare it literally to tell overloads apart.
std::string JoinedParameters(const il::Module& module, const il::MethodSig& sig) {
    std::string out;
    for (std::size_t i = 0; i < sig.parameters.size(); ++i) {
        if (i) out += ",";
        out += module.FullName(*sig.parameters[i]);
    }
    return out;
}

}  // namespace

ModBinaryPatches::ResourceCallback ModBinaryPatches::RegisterResource;

bool ModBinaryPatches::LooksLikeWindowsPath(std::string_view literal) {
    if (literal == "\\") return true;
    if (core::Utf16Length(literal) < 4 || literal.find('\\') == std::string_view::npos) return false;
    if (!WindowsPath().IsMatch(literal)) return false;
    return BackslashBeforeLetterOrDigit().IsMatch(literal);
}

// Builds a body that returns the zero value of `returnType` and does nothing else. Modifiers are
// skipped first, and a missing type is treated as void, which leaves a bare ret. For some value
// types it adds a TypeSpec to `module`, so the body belongs to that module.
std::unique_ptr<il::MethodBody> ModBinaryPatches::DefaultBody(il::Module& module, const il::TypeSigPtr& returnType) {
    auto body = std::make_unique<il::MethodBody>();
    const TypeSig* type = returnType.get();
    while (type && (type->type == ElementType::CModReqd || type->type == ElementType::CModOpt ||
                    type->type == ElementType::Pinned))
        type = type->next.get();
    auto emit = [&](Code code, il::Operand operand = std::monostate{}) {
        body->instructions.push_back(body->Create(code, std::move(operand)));
    };
    switch (type ? type->type : ElementType::Void) {
    case ElementType::Void:
        break;
    // On the evaluation stack all of these are 32-bit integers, so one constant serves them all.
    case ElementType::Boolean: case ElementType::Char: case ElementType::I1: case ElementType::U1:
    case ElementType::I2: case ElementType::U2: case ElementType::I4: case ElementType::U4:
        emit(Code::Ldc_I4_0);
        break;
    case ElementType::I8: case ElementType::U8:
        emit(Code::Ldc_I8, std::int64_t(0));
        break;
    case ElementType::R4:
        emit(Code::Ldc_R4, 0.0f);
        break;
    case ElementType::R8:
        emit(Code::Ldc_R8, 0.0);
        break;
    case ElementType::I: case ElementType::U:
        // There is no constant instruction for native integers, so a 32-bit zero is converted.
        emit(Code::Ldc_I4_0);
        emit(Code::Conv_I);
        break;
    case ElementType::ValueType: case ElementType::GenericInst: case ElementType::TypedByRef: {
        // For a generic instance the open type in `next` decides: List<int> is a reference and
        // gets null, Nullable<int> needs a zeroed local.
        bool valueType = type->type != ElementType::GenericInst || (type->next && type->next->type == ElementType::ValueType);
        if (!valueType) {
            emit(Code::Ldnull);
            break;
        }
        // A zero-filled value through a local of its own.
        auto stripped = std::make_shared<TypeSig>(*type);
        il::Local* local = body->AddLocal(stripped);
        body->initLocals = true;
        // initobj takes a type token. A plain value type has one in its signature; a generic
        // instance or typed reference needs a TypeSpec row made for it.
        std::uint32_t token = type->type == ElementType::ValueType ? type->token : module.AddTypeSpec(*type);
        // initobj works through an address and pushes nothing, so the local's address is loaded to
        // clear it, and its value is loaded afterwards for ret.
        emit(Code::Ldloca, local);
        emit(Code::Initobj, il::TokenOperand{token});
        emit(Code::Ldloc, local);
        break;
    }
    default:
        emit(Code::Ldnull);
        break;
    }
    emit(Code::Ret);
    return body;
}

// Turns imports from the listed Windows libraries into ordinary methods returning a default value.
// Imports from other libraries stay as they are. Returns the number of methods changed.
int ModBinaryPatches::StubWindowsImports(il::Module& module) {
    int count = 0;
    for (il::TypeDef* type : module.Types()) {
        for (il::MethodDef* method : type->Methods()) {
            if (!method->IsPInvokeImpl()) continue;
            std::optional<il::PInvokeInfo> import = method->PInvoke();
            if (!import || import->moduleName.empty() || !IsWindowsLibrary(import->moduleName)) continue;
            // A method cannot be both an import and have an IL body, so the import and its mark go
            // first. Implementation flags of 0 mean plain managed IL; import flags such as
            // PreserveSig go with them.
            method->RemovePInvoke();
            method->SetImplFlags(0);
            method->SetBody(DefaultBody(module, method->Signature().returnType));
            ++count;
        }
    }
    return count;
}

// The callback must be bound, since calling an empty std::function throws; Apply tests it
// beforehand. The result tells Apply whether the bridge's store holds anything of this mod, and so
// whether resource calls are worth redirecting.
bool ModBinaryPatches::RegisterResources(il::Module& module) {
    std::string assembly = module.Assembly().name;
    bool any = false;
    for (const il::Resource& resource : module.Resources()) {
        // Other kinds only refer to a file or another assembly and have no bytes in this image.
        if (resource.kind != il::ResourceKind::Embedded) continue;
        Bytes data = resource.data ? *resource.data : Bytes();
        RegisterResource(assembly, resource.name, data);
        any = true;
    }
    return any;
}

// Picks the bridge method by owner, name and exact parameter list; any combination not listed
// gives 0, and the call stays. Return types are copied from the call so that the value left on the
// stack keeps its type.
std::uint32_t ModBinaryPatches::ResourceRedirect(il::Module& module, std::uint32_t store, const il::MethodRefInfo& call,
                                                 Code opCode) {
    std::string owner = module.TypeFullName(call.declaringType);
    std::string joined = JoinedParameters(module, call.signature);
    bool instance = call.signature.HasThis();
    auto assembly = [&] { return module.CoreTypeSig("System.Reflection", "Assembly"); };
    auto typeSig = [&] { return module.CoreTypeSig("System", "Type"); };
    auto text = [] { return TypeSig::Primitive(ElementType::String); };
    BridgeReferences bridge(module);
    auto ref = [&](std::string_view name, il::TypeSigPtr returns, std::vector<il::TypeSigPtr> params) {
        return bridge.Method(store, name, std::move(returns), std::move(params));
    };
    if (owner == "System.Reflection.Assembly") {
        if (!instance) return 0;
        if (call.name == "GetManifestResourceStream" && joined == "System.String")
            return ref("GetManifestResourceStream", call.signature.returnType, {assembly(), text()});
        if (call.name == "GetManifestResourceStream" && joined == "System.Type,System.String")
            return ref("GetManifestResourceStream", call.signature.returnType, {assembly(), typeSig(), text()});
        if (call.name == "GetManifestResourceNames" && joined.empty())
            return ref("GetManifestResourceNames", call.signature.returnType, {assembly()});
        return 0;
    }
    // Only object creation can be replaced. A derived class also reaches this constructor by call,
    // to initialize an object that already exists, and a factory could not do that.
    if (owner == "System.Resources.ResourceManager" && call.name == ".ctor" && opCode == Code::Newobj) {
        // A constructor's signature returns void although newobj pushes the new object, so the
        // replacement's return type has to be built from the declaring type.
        il::TypeSigPtr created = TypeSig::Named(ElementType::Class, call.declaringType);
        if (joined == "System.String,System.Reflection.Assembly")
            return ref("CreateResourceManager", created, {text(), assembly()});
        if (joined == "System.Type") return ref("CreateResourceManager", created, {typeSig()});
    }
    return 0;
}

SharedBytes ModBinaryPatches::Apply(SharedBytes bytes) {
    std::unique_ptr<il::Module> module = il::Module::Read(bytes ? bytes : Share({}));
    const std::string name = module->Assembly().name;
    // Covers the library itself and names below it, such as Mono.Cecil.Rocks; the dot keeps out
    // names that merely begin alike.
    if (name == "Mono.Cecil" || name.starts_with("Mono.Cecil.")) return bytes;
    const bool bundleMod = std::find(kBundleModNames.begin(), kBundleModNames.end(), name) != kBundleModNames.end();
    // Resources are registered even if nothing below changes and the original bytes are returned.
    const bool resources = RegisterResource ? RegisterResources(*module) : false;

    BridgeReferences bridge(*module);
    bridge.MakeAll();
    // The stub count starts the total, so an assembly whose only edit is a stubbed import is still
    // written.
    int changes = StubWindowsImports(*module);
    auto byteArray = [] { return TypeSig::Wrap(ElementType::SzArray, TypeSig::Primitive(ElementType::U1)); };

    for (il::TypeDef* type : module->Types()) {
        for (il::MethodDef* method : type->Methods()) {
            if (!method->HasBody()) continue;
            for (il::Instruction* in : method->Body().instructions) {
                if (in->code == Code::Ldstr) {
                    auto* s = std::get_if<il::StringOperand>(&in->operand);
                    // The UTF-8 form serves the test alone; the replacement is made on the
                    // original UTF-16 text.
                    if (s && LooksLikeWindowsPath(core::FromUtf16(s->text))) {
                        std::u16string text = s->text;
                        std::replace(text.begin(), text.end(), u'\\', u'/');
                        in->operand = il::StringOperand{std::move(text), 0};
                        ++changes;
                    }
                    continue;
                }
                const auto* token = std::get_if<il::TokenOperand>(&in->operand);
                if (!token || !module->IsMethodToken(token->token)) continue;
                il::MethodRefInfo call = module->MethodRef(token->token);
                if (call.declaringType == 0) continue;
                const bool instance = call.signature.HasThis();
                // Calls become calls of the static replacement. A pointer to
                // a static method becomes a pointer to its replacement, which
                // takes and returns the same; any other use of a method
                // (a pointer to an instance method, a token) is left as it
                // is, since a call in its place would not fit the stack.
                const bool callSite = in->code == Code::Call || in->code == Code::Callvirt || in->code == Code::Newobj;
                const bool staticPointer = in->code == Code::Ldftn && !instance;
                if (!callSite && !staticPointer) continue;
                const std::string owner = module->TypeFullName(call.declaringType);
                const std::string joined = JoinedParameters(*module, call.signature);
                std::uint32_t target = 0;
                // Restricted to the one-parameter overload and to direct calls; a pointer to
                // LoadFromMemory is left alone, unlike one to Assembly.Load below.
                if (in->code == Code::Call && bundleMod && call.name == "LoadFromMemory" &&
                    owner == engine::kAssetBundleClass && joined == "System.Byte[]") {
                    target = bridge.Method(bridge.Bundles(), "LoadFromMemory", call.signature.returnType, {byteArray()});
                } else if (owner == "System.Reflection.Assembly" && call.name == "Load" && !instance &&
                           joined == "System.Byte[]") {
                    target = bridge.Method(bridge.Files(), "LoadAssembly", call.signature.returnType, {byteArray()});
                } else if (owner == "System.AppDomain" && call.name == "Load" && instance && joined == "System.Byte[]") {
                    // AppDomain.Load is an instance method, so the domain is already on the stack
                    // below the bytes. Declaring it as first parameter lets this LoadAssembly
                    // overload consume both.
                    target = bridge.Method(bridge.Files(), "LoadAssembly", call.signature.returnType,
                                           {module->CoreTypeSig("System", "AppDomain"), byteArray()});
                } else if (owner == "System.Reflection.Assembly" && call.name == "get_Location" && instance && joined.empty()) {
                    target = bridge.Method(bridge.Files(), "AssemblyLocation", TypeSig::Primitive(ElementType::String),
                                           {module->CoreTypeSig("System.Reflection", "Assembly")});
                } else if (resources && (owner == "System.Reflection.Assembly" || owner == "System.Resources.ResourceManager")) {
                    target = ResourceRedirect(*module, bridge.Resources(), call, in->code);
                }
                // Zero means no replacement applies, and the instruction stays as it was.
                if (!target) continue;
                // The replacement is static, so callvirt and newobj must become call. A function
                // pointer load keeps its opcode and changes only its target.
                if (callSite) in->code = Code::Call;
                in->operand = il::TokenOperand{target};
                ++changes;
            }
        }
    }
    if (changes == 0) return bytes;
    return Write(*module);
}

}  // namespace vesk::patching
