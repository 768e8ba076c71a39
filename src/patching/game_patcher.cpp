#include "patching/game_patcher.h"

#include <algorithm>

#include "core/errors.h"
#include "platform/engine/engine_names.h"

namespace vesk::patching {
namespace {

using il::Code;
using il::Instruction;
using il::MethodDef;
using il::TokenOperand;

// The method an instruction's operand names, if it names one.
std::optional<il::MethodRefInfo> MethodOperand(const il::Module& module, const Instruction& in) {
    const auto* token = std::get_if<TokenOperand>(&in.operand);
    if (!token || !module.IsMethodToken(token->token)) return std::nullopt;
    return module.MethodRef(token->token);
}

bool IsCallCode(Code code) { return code == Code::Call || code == Code::Callvirt; }

// Indexes max(0, i - window) to i - 1.
template <typename F>
bool AnyBefore(const std::vector<Instruction*>& list, std::size_t i, std::size_t window, F&& f) {
    for (std::size_t k = i > window ? i - window : 0; k < i; ++k)
        if (f(*list[k])) return true;
    return false;
}

}  // namespace

PatchMatch PatchMatchExtensions::And(PatchMatch first, PatchMatch second) {
    return PatchMatch([first = std::move(first), second = std::move(second)](
                          const il::Module& m, const std::vector<Instruction*>& list, std::size_t i) {
        return first(m, list, i) && second(m, list, i);
    });
}

std::uint32_t GamePatches::GameTypeMapper::Map(const il::Module& source, std::uint32_t typeRef) const {
    std::uint32_t scope = source.TypeRefScope(typeRef);
    for (int depth = 0; il::TokenTable(scope) == il::Table::TypeRef && scope != 0; ++depth) {
        if (depth > 64) return 0;
        scope = source.TypeRefScope(scope);
    }
    if (il::TokenTable(scope) != il::Table::AssemblyRef || scope == 0 || !game.HasAssembly()) return 0;
    if (source.AssemblyRefAt(il::TokenRid(scope)).name != game.Assembly().name) return 0;
    il::TypeDef* own = game.FindType(source.TypeFullName(typeRef));
    return own ? own->Token() : 0;
}

GamePatches::Patcher::Patcher(il::Module& game, const il::Module& mobile, LogCallback log)
    : game(game), mobile(mobile), log(std::move(log)),
      importer(game, [mapper = GameTypeMapper(game)](const il::Module& source, std::uint32_t typeRef) {
          return mapper.Map(source, typeRef);
      }) {}

GamePatches::Patcher::MethodSequence GamePatches::Patcher::AllMethods() {
    return [this] {
        std::vector<MethodDef*> out;
        for (il::TypeDef* t : game.Types())
            for (MethodDef* m : t->Methods())
                if (m->HasBody()) out.push_back(m);
        return out;
    };
}

GamePatches::Patcher::MethodSequence GamePatches::Patcher::MethodsOf(std::string typeName,
                                                                     std::optional<std::string> methodName) {
    return [this, typeName = std::move(typeName), methodName = std::move(methodName)] {
        std::vector<MethodDef*> out;
        const std::string nested = typeName + "/";
        const std::string generated = methodName ? "<" + *methodName + ">" : std::string();
        for (il::TypeDef* t : game.Types()) {
            if (t->FullName() != typeName && !std::string_view(t->FullName()).starts_with(nested)) continue;
            for (MethodDef* m : t->Methods()) {
                if (!m->HasBody()) continue;
                if (methodName && m->Name() != *methodName && !std::string_view(m->Name()).starts_with(generated)) continue;
                out.push_back(m);
            }
        }
        return out;
    };
}

MethodDef* GamePatches::Patcher::Single(std::string_view type, std::string_view methodName,
                                        std::optional<std::string_view> parameterType) {
    for (MethodDef* m : MethodsOf(std::string(type), std::string(methodName))()) {
        if (m->Name() != methodName) continue;
        if (parameterType) {
            const auto& params = m->Signature().parameters;
            bool has = std::any_of(params.begin(), params.end(),
                                   [&](const il::TypeSigPtr& p) { return p && game.SimpleName(*p) == *parameterType; });
            if (!has) continue;
        }
        return m;
    }
    Missing.push_back(std::string(type) + "." + std::string(methodName));
    return nullptr;
}

std::uint32_t GamePatches::Patcher::Mobile(std::string_view typeName, std::string_view methodName,
                                           const std::vector<std::string>& parameterTypes) {
    if (il::TypeDef* type = mobile.FindType(typeName)) {
        for (MethodDef* m : type->Methods()) {
            if (m->Name() != methodName) continue;
            if (!parameterTypes.empty()) {
                const auto& params = m->Signature().parameters;
                if (params.size() != parameterTypes.size()) continue;
                bool same = true;
                for (std::size_t i = 0; i < params.size() && same; ++i)
                    same = mobile.FullName(*params[i]) == parameterTypes[i];
                if (!same) continue;
            }
            return importer.ImportMethod(mobile, m->Token());
        }
    }
    throw MissingMethodError("Method '" + std::string(typeName) + "." + std::string(methodName) + "' not found.");
}

std::uint32_t GamePatches::Patcher::Hook(std::string_view name) { return Mobile(HooksType, name, {}); }

PatchMatch GamePatches::Patcher::IsCall(std::string declaringType, std::string name,
                                        std::vector<std::string> parameterTypes) {
    return PatchMatch([declaringType = std::move(declaringType), name = std::move(name),
                       parameterTypes = std::move(parameterTypes)](const il::Module& m,
                                                                   const std::vector<Instruction*>& list, std::size_t i) {
        const Instruction& in = *list[i];
        if (!IsCallCode(in.code)) return false;
        // The name first: it rejects nearly every call without decoding a signature.
        const auto* token = std::get_if<TokenOperand>(&in.operand);
        if (!token || !m.IsMethodToken(token->token) || m.MemberName(token->token) != name) return false;
        auto method = MethodOperand(m, in);
        if (!method || method->name != name || method->declaringType == 0) return false;
        if (m.TypeFullName(method->declaringType) != declaringType) return false;
        if (parameterTypes.empty()) return true;
        const auto& params = method->signature.parameters;
        if (params.size() != parameterTypes.size()) return false;
        for (std::size_t k = 0; k < params.size(); ++k)
            if (!params[k] || m.FullName(*params[k]) != parameterTypes[k]) return false;
        return true;
    });
}

PatchMatch GamePatches::Patcher::IsNewObj(std::string declaringType, std::size_t parameterCount) {
    return PatchMatch([declaringType = std::move(declaringType), parameterCount](
                          const il::Module& m, const std::vector<Instruction*>& list, std::size_t i) {
        const Instruction& in = *list[i];
        if (in.code != Code::Newobj) return false;
        auto method = MethodOperand(m, in);
        return method && method->declaringType != 0 && m.TypeFullName(method->declaringType) == declaringType &&
               method->signature.parameters.size() == parameterCount;
    });
}

PatchMatch GamePatches::Patcher::PrecededByString(std::string prefix) {
    return PatchMatch([prefix = std::move(prefix)](const il::Module&, const std::vector<Instruction*>& list, std::size_t i) {
        return AnyBefore(list, i, 6, [&](const Instruction& in) {
            return in.code == Code::Ldstr && std::holds_alternative<il::StringOperand>(in.operand) &&
                   std::string_view(in.Text()).starts_with(prefix);
        });
    });
}

PatchMatch GamePatches::Patcher::PrecededByMember(std::string memberName) {
    return PatchMatch([memberName = std::move(memberName)](const il::Module& m, const std::vector<Instruction*>& list,
                                                           std::size_t i) {
        const std::string getter = "get_" + memberName;
        return AnyBefore(list, i, 6, [&](const Instruction& in) {
            const auto* token = std::get_if<TokenOperand>(&in.operand);
            if (!token) return false;
            switch (il::TokenTable(token->token)) {
            case il::Table::MethodDef: case il::Table::MemberRef: case il::Table::MethodSpec:
            case il::Table::Field: case il::Table::TypeDef: case il::Table::TypeRef: break;
            default: return false;
            }
            std::string_view name = m.MemberName(token->token);
            return name == memberName || name == getter;
        });
    });
}

std::string GamePatches::Patcher::TargetName(std::uint32_t target) const { return std::string(game.MemberName(target)); }

void GamePatches::Patcher::Redirect(const MethodSequence& methods, const PatchMatch& match, std::uint32_t target,
                                    const std::string& label) {
    int count = 0;
    for (MethodDef* method : methods()) {
        auto& list = method->Body().instructions;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!match(game, list, i)) continue;
            list[i]->code = Code::Call;
            list[i]->operand = TokenOperand{target};
            ++count;
        }
    }
    Report(count, label);
}

void GamePatches::Patcher::RedirectIn(std::string_view type, std::optional<std::string_view> method,
                                      const PatchMatch& match, std::uint32_t target) {
    std::string label = std::string(type) + "." + std::string(method ? *method : "*") + " -> " + TargetName(target);
    Redirect(MethodsOf(std::string(type), method ? std::optional<std::string>(*method) : std::nullopt), match, target, label);
}

void GamePatches::Patcher::RedirectEverywhere(const PatchMatch& match, std::uint32_t target) {
    Redirect(AllMethods(), match, target, "everywhere " + TargetName(target));
}

void GamePatches::Patcher::InsertArgumentBeforeCall(std::string_view type, std::string_view methodName,
                                                    const PatchMatch& match, int argument, std::uint32_t target) {
    int count = 0;
    for (MethodDef* method : MethodsOf(std::string(type), std::string(methodName))()) {
        il::MethodBody& body = method->Body();
        const auto& params = method->Parameters();
        bool widened = false;
        for (std::size_t i = 0; i < body.instructions.size(); ++i) {
            if (!match(game, body.instructions, i)) continue;
            // A compiler-generated method of the selection may lack the
            // parameter: its site stays as it is.
            if (argument < 0 || static_cast<std::size_t>(argument) >= params.size()) continue;
            if (!widened) {
                // The inserted call may push a short branch out of reach.
                body.SimplifyBranches();
                widened = true;
            }
            Instruction* site = body.instructions[i];
            site->code = Code::Ldarg;
            site->operand = params[static_cast<std::size_t>(argument)];
            body.InsertAfter(site, body.Create(Code::Call, TokenOperand{target}));
            ++i;  // past the inserted call
            ++count;
        }
        body.OptimizeMacros();
    }
    Report(count, std::string(type) + "." + std::string(methodName) + " -> " + TargetName(target));
}

std::vector<Instruction*> GamePatches::Patcher::LoadAllArguments(MethodDef& method, bool byAddress, int count) {
    const auto& params = method.Parameters();
    std::size_t n = params.size();
    if (count >= 0) n = std::min(n, static_cast<std::size_t>(count) + (method.IsStatic() ? 0 : 1));
    il::MethodBody& body = method.Body();
    std::vector<Instruction*> out;
    for (std::size_t i = 0; i < n; ++i) {
        bool address = byAddress && !params[i]->isThis;
        out.push_back(body.Create(address ? Code::Ldarga : Code::Ldarg, params[i]));
    }
    return out;
}

void GamePatches::Patcher::InsertAtStart(MethodDef& method, const std::vector<Instruction*>& prefix) {
    il::MethodBody& body = method.Body();
    body.SimplifyBranches();
    if (body.instructions.empty()) {
        body.instructions.insert(body.instructions.end(), prefix.begin(), prefix.end());
    } else {
        Instruction* first = body.instructions.front();
        for (Instruction* in : prefix) body.InsertBefore(first, in);
    }
    body.OptimizeBranches();
    body.OptimizeMacros();
}

void GamePatches::Patcher::Prefix(std::string_view type, std::string_view methodName, std::uint32_t hook,
                                  bool argumentsByAddress, int argumentCount, std::optional<std::string_view> parameterType) {
    MethodDef* method = Single(type, methodName, parameterType);
    if (!method) return;
    std::vector<Instruction*> code = LoadAllArguments(*method, argumentsByAddress, argumentCount);
    code.push_back(method->Body().Create(Code::Call, TokenOperand{hook}));
    InsertAtStart(*method, code);
    Count();
}

void GamePatches::Patcher::PrefixBranching(std::string_view type, std::string_view methodName, std::uint32_t hook,
                                           bool returnTrue) {
    MethodDef* method = Single(type, methodName);
    if (!method) return;
    il::MethodBody& body = method->Body();
    if (body.instructions.empty()) body.instructions.push_back(body.Create(Code::Ret));
    Instruction* first = body.instructions.front();
    std::vector<Instruction*> code = LoadAllArguments(*method, false, -1);
    code.push_back(body.Create(Code::Call, TokenOperand{hook}));
    code.push_back(body.Create(Code::Brfalse, first));
    if (returnTrue) code.push_back(body.Create(Code::Ldc_I4_1));
    code.push_back(body.Create(Code::Ret));
    InsertAtStart(*method, code);
    Count();
}

void GamePatches::Patcher::PrefixSkip(std::string_view type, std::string_view methodName, std::uint32_t hook) {
    PrefixBranching(type, methodName, hook, false);
}

void GamePatches::Patcher::PrefixReturnTrue(std::string_view type, std::string_view methodName, std::uint32_t hook) {
    PrefixBranching(type, methodName, hook, true);
}

void GamePatches::Patcher::PrefixReturnValue(std::string_view type, std::string_view methodName, std::uint32_t hook) {
    MethodDef* method = Single(type, methodName);
    if (!method) return;
    il::MethodBody& body = method->Body();
    if (body.instructions.empty()) body.instructions.push_back(body.Create(Code::Ret));
    Instruction* first = body.instructions.front();
    il::Local* result = body.AddLocal(method->Signature().returnType);
    body.initLocals = true;
    std::vector<Instruction*> code = LoadAllArguments(*method, false, -1);
    code.push_back(body.Create(Code::Ldloca, result));
    code.push_back(body.Create(Code::Call, TokenOperand{hook}));
    code.push_back(body.Create(Code::Brfalse, first));
    code.push_back(body.Create(Code::Ldloc, result));
    code.push_back(body.Create(Code::Ret));
    InsertAtStart(*method, code);
    Count();
}

void GamePatches::Patcher::Postfix(std::string_view type, std::string_view methodName, std::uint32_t hook) {
    MethodDef* method = Single(type, methodName);
    if (!method) return;
    il::MethodBody& body = method->Body();
    body.SimplifyBranches();
    for (std::size_t i = 0; i < body.instructions.size(); ++i) {
        Instruction* ret = body.instructions[i];
        if (ret->code != Code::Ret) continue;
        // The former ret starts the postfix, so branches to it pass the hook.
        std::vector<Instruction*> code = LoadAllArguments(*method, false, -1);
        code.push_back(body.Create(Code::Call, TokenOperand{hook}));
        code.push_back(body.Create(Code::Ret));
        ret->code = code[0]->code;
        ret->operand = code[0]->operand;
        Instruction* at = ret;
        for (std::size_t k = 1; k < code.size(); ++k) {
            body.InsertAfter(at, code[k]);
            at = code[k];
        }
        i += code.size() - 1;
    }
    body.OptimizeBranches();
    Count();
}

void GamePatches::Patcher::EmptyBody(std::string_view type, std::string_view methodName) {
    MethodDef* method = Single(type, methodName);
    if (!method) return;
    method->NewBody();
    Count();
}

void GamePatches::Patcher::ReplaceString(std::string_view before, std::string_view after) {
    for (MethodDef* method : AllMethods()()) {
        for (Instruction* in : method->Body().instructions) {
            if (in->code != Code::Ldstr || !std::holds_alternative<il::StringOperand>(in->operand)) continue;
            if (in->Text() != before) continue;
            in->SetText(after);
            ++Applied;
        }
    }
}

void GamePatches::Patcher::RemoveMobileQuits() {
    const PatchMatch quit = IsCall(engine::kApplicationClass, "Quit", {});
    const PatchMatch mobileTest = IsCall(engine::kApplicationClass, "get_isMobilePlatform", {});
    for (MethodDef* method : AllMethods()()) {
        il::MethodBody& body = method->Body();
        auto& list = body.instructions;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!quit(game, list, i)) continue;
            bool tested = false;
            for (std::size_t k = i > 4 ? i - 4 : 0; k < i && !tested; ++k) tested = mobileTest(game, list, k);
            if (!tested) continue;
            // The parameterless quit becomes nop; an overload that takes
            // arguments drops them instead, so the stack stays balanced.
            Instruction* site = list[i];
            std::size_t arguments = game.MethodRef(site->Token()).signature.parameters.size();
            site->code = arguments == 0 ? Code::Nop : Code::Pop;
            site->operand = std::monostate{};
            for (std::size_t k = 1; k < arguments; ++k) {
                body.InsertAfter(site, body.Create(Code::Pop));
                ++i;
            }
            ++Applied;
        }
    }
}

void GamePatches::Patcher::Count() { ++Applied; }

void GamePatches::Patcher::Report(int count, const std::string& label) {
    if (count == 0) Missing.push_back(label);
    Applied += count;
}

}  // namespace vesk::patching
