#pragma once
// The IL patch primitives: one object per patch run over the game module,
// importing hooks from the bridge module. What a primitive does not find in
// the game is recorded under a label in `Missing` and the run goes on; a
// hook missing from the bridge is a MissingMethodError.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patching/game_patches.h"
#include "patching/patch_match.h"
#include "platform/il/importer.h"
#include "platform/il/module.h"

namespace vesk::patching {

// Makes a hook whose signature names game types refer to the game's own
// definitions, never to the game through an assembly reference.
class GamePatches::GameTypeMapper {
public:
    explicit GameTypeMapper(const il::Module& game) : game(game) {}
    // A TypeRef of `source` whose outermost scope names the game's own
    // assembly: the game's definition of that full name; otherwise 0.
    std::uint32_t Map(const il::Module& source, std::uint32_t typeRef) const;

private:
    const il::Module& game;
};

class GamePatches::Patcher {
public:
    // A selection of methods, evaluated anew each time it is called.
    using MethodSequence = std::function<std::vector<il::MethodDef*>()>;

    Patcher(il::Module& game, const il::Module& mobile, LogCallback log);

    // The game patch table, in order.
    void ApplyAll();

    MethodSequence AllMethods();
    MethodSequence MethodsOf(std::string typeName, std::optional<std::string> methodName);
    il::MethodDef* Single(std::string_view type, std::string_view methodName,
                          std::optional<std::string_view> parameterType = std::nullopt);

    // Imported method tokens of the game module.
    std::uint32_t Mobile(std::string_view typeName, std::string_view methodName,
                         const std::vector<std::string>& parameterTypes);
    std::uint32_t Hook(std::string_view name);

    static PatchMatch IsCall(std::string declaringType, std::string name, std::vector<std::string> parameterTypes);
    static PatchMatch IsNewObj(std::string declaringType, std::size_t parameterCount);
    static PatchMatch PrecededByString(std::string prefix);
    static PatchMatch PrecededByMember(std::string memberName);

    void Redirect(const MethodSequence& methods, const PatchMatch& match, std::uint32_t target, const std::string& label);
    void RedirectIn(std::string_view type, std::optional<std::string_view> method, const PatchMatch& match,
                    std::uint32_t target);
    void RedirectEverywhere(const PatchMatch& match, std::uint32_t target);
    void InsertArgumentBeforeCall(std::string_view type, std::string_view methodName, const PatchMatch& match,
                                  int argument, std::uint32_t target);
    void Prefix(std::string_view type, std::string_view methodName, std::uint32_t hook, bool argumentsByAddress,
                int argumentCount, std::optional<std::string_view> parameterType = std::nullopt);
    void PrefixSkip(std::string_view type, std::string_view methodName, std::uint32_t hook);
    void PrefixReturnTrue(std::string_view type, std::string_view methodName, std::uint32_t hook);
    void PrefixReturnValue(std::string_view type, std::string_view methodName, std::uint32_t hook);
    void Postfix(std::string_view type, std::string_view methodName, std::uint32_t hook);

    // ldarg (or, by address, ldarga for declared parameters) for each
    // element of the parameter list, the instance first; `count` below 0
    // loads all, otherwise `count` declared parameters (plus the instance).
    static std::vector<il::Instruction*> LoadAllArguments(il::MethodDef& method, bool byAddress, int count);
    // Inserts in front of the first instruction; branches to the former
    // first instruction still go there.
    static void InsertAtStart(il::MethodDef& method, const std::vector<il::Instruction*>& prefix);

    void ReplaceString(std::string_view before, std::string_view after);
    void RemoveMobileQuits();
    void Count();
    void Report(int count, const std::string& label);

    int Applied = 0;
    std::vector<std::string> Missing;

private:
    // The body replacement of the disk logger's methods.
    void EmptyBody(std::string_view type, std::string_view methodName);
    // The prefix forms that end in brfalse to the former first instruction.
    void PrefixBranching(std::string_view type, std::string_view methodName, std::uint32_t hook, bool returnTrue);
    std::string TargetName(std::uint32_t target) const;

    il::Module& game;
    const il::Module& mobile;
    LogCallback log;
    il::Importer importer;
};

}  // namespace vesk::patching
