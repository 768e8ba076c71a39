/*
 * Adapts three known assemblies and hands any other back as it came. Apply picks the path by
 * assembly name: the serializer and method-patching libraries are rewritten from their own image
 * alone, while the game assembly also needs the bridge image, from which the patch table takes its
 * hooks. Each path reads the image into a module, edits method bodies in memory and has Write turn
 * the result into a new image. Results go out as log lines, so a patch whose site is not found is
 * reported while the rest still goes into the image.
 */
#include "patching/game_patches.h"

#include <algorithm>

#include "patching/game_patcher.h"
#include "platform/il/module.h"
#include "platform/il/module_writer.h"

namespace vesk::patching {
namespace {

using il::Code;
using il::ElementType;

template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Custom modifiers and the pinned mark wrap the real type, so the chain is followed through `next`
// until something else turns up. The result points into `sig` and lives no longer than it does.
const il::TypeSig& StripModifiers(const il::TypeSig& sig) {
    const il::TypeSig* s = &sig;
    while ((s->type == ElementType::CModReqd || s->type == ElementType::CModOpt || s->type == ElementType::Pinned) && s->next)
        s = s->next.get();
    return *s;
}

// A generic instance keeps its open type in `next`, which decides the answer: Nullable<int> has
// ValueType there and gives true, List<int> has Class and gives false.
bool IsValueTypeSig(const il::TypeSig& sig) {
    switch (sig.type) {
    case ElementType::Boolean: case ElementType::Char: case ElementType::I1: case ElementType::U1:
    case ElementType::I2: case ElementType::U2: case ElementType::I4: case ElementType::U4:
    case ElementType::I8: case ElementType::U8: case ElementType::R4: case ElementType::R8:
    case ElementType::I: case ElementType::U: case ElementType::ValueType: case ElementType::TypedByRef:
        return true;
    case ElementType::GenericInst:
        return sig.next && sig.next->type == ElementType::ValueType;
    default:
        return false;
    }
}

SharedBytes Image(const SharedBytes& bytes) { return bytes ? bytes : Share({}); }

}  // namespace

// Keep these names in step with the tests in Apply: a name added only here would be announced as
// rewritten, yet come back unchanged.
bool GamePatches::Patches(std::string_view assemblyName) {
    return assemblyName == "Ceras" || assemblyName == "Assembly-CSharp" || assemblyName == "0Harmony";
}

SharedBytes GamePatches::Apply(std::string_view assemblyName, SharedBytes bytes, SharedBytes mobileAssembly,
                               const LogCallback& callback) {
    // Every patching path logs; without a callback the lines go nowhere.
    const LogCallback log = callback ? callback : LogCallback([](const std::string&) {});
    // The two libraries are settled before the bridge image is read, so `mobileAssembly` plays no
    // part for them.
    if (assemblyName == "Ceras") return PatchCeras(std::move(bytes), log);
    if (assemblyName == "0Harmony") return PatchHarmony(std::move(bytes), log);
    if (assemblyName != "Assembly-CSharp") return bytes;

    // Declared in this order so that the bridge is released first.
    std::unique_ptr<il::Module> game = il::Module::Read(Image(bytes));
    std::unique_ptr<il::Module> mobile = il::Module::Read(Image(mobileAssembly));
    Patcher patcher(*game, *mobile, log);
    patcher.ApplyAll();
    // Runs on the module as the patch table left it, and its count is logged apart from the
    // patcher's own.
    int fixed = FixDataPaths(*game);
    log("  patches: " + std::to_string(patcher.Applied) + " applied, " + std::to_string(patcher.Missing.size()) +
        " missing, " + std::to_string(fixed) + " paths fixed");
    for (const std::string& label : patcher.Missing) log("    missing " + label);
    return Write(*game);
}

// Turns every backslash of a matching literal, not just the one in the prefix:
// Ovrasand_Data\Mods\a.png becomes Ovrasand_Data/Mods/a.png. The prefix test is case-sensitive and
// needs the backslash, so a literal already fixed no longer matches.
int GamePatches::FixDataPaths(il::Module& module) {
    int fixed = 0;
    for (il::TypeDef* type : module.Types()) {
        for (il::MethodDef* method : type->Methods()) {
            if (!method->HasBody()) continue;
            for (il::Instruction* in : method->Body().instructions) {
                auto* string = std::get_if<il::StringOperand>(&in->operand);
                if (in->code != Code::Ldstr || !string) continue;
                // On the code units themselves, so that the rest of the text,
                // an unpaired surrogate included, stays as it was.
                std::u16string text = string->text;
                if (!std::u16string_view(text).starts_with(u"Ovrasand_Data\\")) continue;
                std::replace(text.begin(), text.end(), u'\\', u'/');
                *string = il::StringOperand{std::move(text), 0};
                ++fixed;
            }
        }
    }
    return fixed;
}

// Replaces GetMethod(string, Type[]) by GetMethod(string) in the two dispatcher methods, by
// dropping the type array from the stack and retargeting the call. The input image is returned as
// is when the formatter type is absent or no lookup matched.
SharedBytes GamePatches::PatchCeras(SharedBytes bytes, const LogCallback& log) {
    std::unique_ptr<il::Module> module = il::Module::Read(Image(bytes));
    il::TypeDef* formatter = module->FindType("Ceras.Formatters.ReferenceFormatter`1");
    if (!formatter) {
        log("  ceras: no ReferenceFormatter`1");
        return bytes;
    }
    // Type.GetMethod(string): the lookup by name alone.
    il::MethodSig sig;
    sig.callingConvention = il::kHasThis;
    sig.returnType = module->CoreTypeSig("System.Reflection", "MethodInfo");
    sig.parameters = {il::TypeSig::Primitive(ElementType::String)};
    std::uint32_t byName = module->AddMemberRef(module->CoreType("System", "Type"), "GetMethod", sig);

    int count = 0;
    for (il::MethodDef* method : formatter->Methods()) {
        if (!method->HasBody()) continue;
        if (method->Name() != "CreateSpecificSerializerDispatcher_Aot" &&
            method->Name() != "CreateSpecificDeserializerDispatcher_Aot")
            continue;
        il::MethodBody& body = method->Body();
        bool widened = false;
        // Goes by index because InsertBefore grows this very list, which would invalidate the
        // iterators of a range loop.
        for (std::size_t i = 0; i < body.instructions.size(); ++i) {
            il::Instruction* in = body.instructions[i];
            if (in->code != Code::Call && in->code != Code::Callvirt) continue;
            const auto* token = std::get_if<il::TokenOperand>(&in->operand);
            if (!token || !module->IsMethodToken(token->token)) continue;
            il::MethodRefInfo target = module->MethodRef(token->token);
            if (target.name != "GetMethod" || target.declaringType == 0 ||
                module->TypeFullName(target.declaringType) != "System.Type")
                continue;
            const auto& params = target.signature.parameters;
            // The second parameter tells the overloads apart: GetMethod(string, BindingFlags) also
            // takes two, and popping its flags would change what it finds.
            if (params.size() != 2 || !params[1] || module->FullName(*params[1]) != "System.Type[]") continue;
            if (!widened) {
                // The inserted pop may push a short branch out of reach.
                body.SimplifyBranches();
                widened = true;
            }
            // The call finds the type, the name and the type array on the stack, the array on top.
            // The pop removes the array and leaves what the one-string overload takes.
            body.InsertBefore(in, body.Create(Code::Pop));
            in->code = Code::Callvirt;
            in->operand = il::TokenOperand{byName};
            ++i;  // past the pop, onto the call; the loop steps after it
            ++count;
        }
        // Undoes the widening where short forms fit again; bodies without a match were never
        // widened and keep their branches.
        if (widened) body.OptimizeBranches();
    }
    log("  ceras: " + std::to_string(count) + " lookups patched");
    return count > 0 ? Write(*module) : bytes;
}

// Gives each listed method a body that does nothing, so that callers still link and get a harmless
// result. The image is written even if the count is 0.
SharedBytes GamePatches::PatchHarmony(SharedBytes bytes, const LogCallback& log) {
    std::unique_ptr<il::Module> module = il::Module::Read(Image(bytes));
    int count = 0;
    for (il::TypeDef* type : module->Types()) {
        if (!Contains(HarmonyTypes, type->FullName())) continue;
        for (il::MethodDef* method : type->Methods()) {
            if (!method->HasBody() || !Contains(HarmonyMethods, method->Name())) continue;
            const il::TypeSigPtr& returns = method->Signature().returnType;
            if (!returns) continue;
            const il::TypeSig& result = StripModifiers(*returns);
            std::vector<Code> code;
            // The stub must leave what the signature promises: nothing for void, the instance for
            // a method returning its own class, null for other references. A static method has no
            // instance in argument 0, so it falls through to null even when it returns its own
            // class.
            if (result.type == ElementType::Void) {
                code = {Code::Ret};
            } else if (!method->IsStatic() && result.type == ElementType::Class && result.token == type->Token()) {
                code = {Code::Ldarg_0, Code::Ret};  // returns its own instance
            } else if (IsValueTypeSig(result)) {
                // Null is no valid value type result, so such a method keeps its original body and
                // is not counted.
                continue;
            } else {
                code = {Code::Ldnull, Code::Ret};
            }
            il::MethodBody& body = method->NewBody();
            body.instructions.clear();
            for (Code c : code) body.instructions.push_back(body.Create(c));
            ++count;
        }
    }
    log("  harmony: " + std::to_string(count) + " stubbed");
    return Write(*module);
}

SharedBytes GamePatches::Write(il::Module& module) {
    // The writer keeps every row number, heap offset and signature tail;
    // its diagnostics are discarded, so none fails the write.
    il::WriterOptions options;
    return Share(module.Write(options));
}

}  // namespace vesk::patching
