// The fixed, ordered table of mobile patches of the game's main assembly.
// Each hook is imported before its target is looked up, so a hook missing
// from the bridge ends the run even where the target is missing too.

#include "patching/game_patcher.h"
#include "platform/engine/engine_names.h"

namespace vesk::patching {
namespace {

constexpr const char* kBehaviourPrototype = "MonoBehaviourPrototype";
constexpr const char* kEngineFormatters = "Ceras.CerasUnityFormatters";

}  // namespace

void GamePatches::Patcher::ApplyAll() {
    using engine::kDebugClass;
    using engine::kGameObjectClass;
    using engine::kInputClass;
    using engine::kKeyCodeClass;
    using M = PatchMatchExtensions;

    // 1: quitting on mobile, before anything else is inserted.
    RemoveMobileQuits();

    // 2: the desktop disk logger does nothing.
    EmptyBody("DiskLogger", "Awake");
    EmptyBody("DiskLogger", "OnDestroy");

    // 3 to 5: settings.
    Postfix("VideoSettingsInitBehaviour", "Sync", Hook("AfterVideoSync"));
    Postfix("SettingsGeneratorBehaviour", "Generate", Hook("AfterSettingsGenerated"));
    PrefixSkip("SettingsGeneratorBehaviour", "GenerateNumberSetting", Hook("FrameLimitSetting"));

    // 6: the mouse, everywhere.
    const std::pair<const char*, const char*> pointer[] = {
        {"get_mousePosition", "get_PointerPosition"}, {"get_mouseScrollDelta", "get_ScrollDelta"},
        {"GetMouseButton", "GetMouseButton"},         {"GetMouseButtonDown", "GetMouseButtonDown"},
        {"GetMouseButtonUp", "GetMouseButtonUp"},
    };
    for (const auto& [engineName, bridgeName] : pointer) {
        std::uint32_t target = Mobile("MobileInputBridge", bridgeName, {});
        RedirectEverywhere(IsCall(kInputClass, engineName, {}), target);
    }

    // 7: keys, only in the game's input types.
    for (const char* type : {"InputAction", "KeyTriggerBehaviour"}) {
        for (const char* name : {"GetKey", "GetKeyDown", "GetKeyUp"}) {
            std::uint32_t target = Mobile("MobileKeys", name, {kKeyCodeClass});
            RedirectIn(type, std::nullopt, IsCall(kInputClass, name, {kKeyCodeClass}), target);
        }
    }

    // 8, 9: the game's input system.
    PrefixReturnTrue("InputSystem", "Held", Hook("InputHeld"));
    PrefixReturnTrue("InputSystem", "Down", Hook("InputDown"));
    PrefixReturnTrue("InputSystem", "Up", Hook("InputUp"));
    {
        std::uint32_t target = Hook("WarnMissingControl");
        RedirectIn("InputSystem", std::nullopt,
                   M::And(IsCall(kDebugClass, "LogWarning", {"System.Object"}), PrecededByString("Could not retrieve control")),
                   target);
    }

    // 10 to 14: item buttons, publishing and Steam.
    Prefix("ItemButtonBehaviour", "OnPointerDown", Hook("ItemButtonPressed"), false, -1);
    {
        std::uint32_t target = Hook("RequirementsDialog");
        RedirectIn("ItemButtonBehaviour", "OnPointerDown", IsCall("DialogBoxManager", "Dialog", {}), target);
    }
    {
        std::uint32_t target = Hook("SetPublishButtonActive");
        RedirectIn("ItemButtonBehaviour", "Start",
                   M::And(IsCall(kGameObjectClass, "SetActive", {}), PrecededByMember("PublishedFileId")), target);
    }
    {
        std::uint32_t target = Hook("SkipNotification");
        RedirectIn("PublishButtonBehaviour", std::nullopt,
                   M::And(IsCall("DialogBoxManager", "Notification", {}), PrecededByString("<b>Steam is not initialised")),
                   target);
    }
    PrefixSkip("SteamworksInitialiser", "Update", Hook("SteamNotInitialised"));
    PrefixSkip("SteamworksInitialiser", "OnDestroy", Hook("SteamNotInitialised"));

    // 15 to 20: mod compilation and loading.
    PrefixReturnValue("ModLoader", "Compile", Hook("TryCompileBaked"));
    {
        std::uint32_t target = Hook("CompileMod");
        RedirectEverywhere(IsCall("CompilerClient", "RequestCompilationSynchronous", {}), target);
    }
    {
        std::uint32_t target = Hook("ModContentHash");
        RedirectEverywhere(IsCall("ModHasher", "Compute", {}), target);
    }
    {
        std::uint32_t target = Hook("NeverExists");
        RedirectIn("ModLoader", "TryCompileMod",
                   M::And(IsCall("System.IO.File", "Exists", {}), PrecededByMember("OutputFileName")), target);
    }
    {
        std::uint32_t target = Hook("LoadModAssembly");
        InsertArgumentBeforeCall("BackgroundItemLoader", "ProcessModCompilationResult",
                                 IsCall("System.Reflection.Assembly", "Load", {"System.Byte[]"}), 2, target);
    }
    {
        std::uint32_t target = Hook("ModInvocationFailed");
        InsertArgumentBeforeCall("ModificationManager", "Invoke", IsCall(kDebugClass, "LogError", {"System.Object"}), 1,
                                 target);
    }

    // 21 to 24: tool bar, audio, mod paths, textures.
    Postfix("ToolBarGenerator", "GenerateButtons", Hook("AfterToolButtonsCreated"));
    PrefixReturnValue("Utils", "FileToAudioClip", Hook("LoadMp3"));
    {
        std::uint32_t target = Hook("CombineModPath");
        RedirectIn("ModAPI", std::nullopt, IsCall("System.IO.Path", "Combine", {"System.String", "System.String"}), target);
    }
    Prefix("Utils", "LoadTexture", Hook("FixPath"), true, 1);

    // 25, 26: stored behaviour members.
    {
        std::uint32_t target = Hook("SetStoredField");
        RedirectIn(kBehaviourPrototype, std::nullopt,
                   IsCall("System.Reflection.FieldInfo", "SetValue", {"System.Object", "System.Object"}), target);
    }
    {
        std::uint32_t target = Hook("SetStoredProperty");
        RedirectIn(kBehaviourPrototype, std::nullopt,
                   IsCall("System.Reflection.PropertyInfo", "SetValue", {"System.Object", "System.Object"}), target);
    }

    // 27 to 31: the serializer.
    {
        std::uint32_t target = Hook("NewCerasSerializer");
        RedirectEverywhere(IsNewObj("Ceras.CerasSerializer", 1), target);
    }
    {
        std::uint32_t target = Hook("CreateContraptionConfig");
        RedirectIn("ContraptionSerialiser", "Initialise", IsNewObj("Ceras.SerializerConfig", 0), target);
    }
    {
        std::uint32_t target = Hook("AlreadyConfigured");
        RedirectIn("ContraptionSerialiser", "Initialise", IsCall(kEngineFormatters, "ApplyToConfig", {}), target);
    }
    {
        std::uint32_t target = Hook("EncodeContraption");
        RedirectIn("ContraptionSerialiser", "SaveContraption", IsCall("Ceras.CerasSerializer", "Serialize", {"!!0"}), target);
    }
    {
        std::uint32_t target = Hook("DecodeContraption");
        RedirectIn("ContraptionSerialiser", "LoadContraption", IsCall("Ceras.CerasSerializer", "Deserialize", {}), target);
    }

    // 32, 33: grips.
    Postfix("GripBehaviour", "Attach", Hook("AfterGripAttach"));
    {
        std::uint32_t target = Hook("GripAttachPickedUp");
        RedirectIn("GripBehaviour", "PickUpNearestObject", IsCall("GripBehaviour", "Attach", {}), target);
    }

    // 34 to 36: the catalog and save points.
    Prefix("CatalogBehaviour", "Spawn", Hook("BeforeContraptionSpawn"), false, -1, "Contraption");
    Postfix("CatalogBehaviour", "CreateItemButtons", Hook("AfterItemButtonsCreated"));
    Postfix("CatalogBehaviour", "CreateCategoryButtons", Hook("AfterCategoryButtonsCreated"));
    Postfix("CatalogBehaviour", "ApplyModification", Hook("AfterModificationApplied"));
    const std::pair<const char*, const char*> savePoint[] = {
        {"ObjectStateConverter", "Convert"}, {"ContraptionOutlineSerialiser", "SaveOutline"},
        {"ContraptionSerialiser", "SaveThumbnail"}, {"CatalogBehaviour", "CreateItemButtons"},
    };
    const char* savePointHooks[] = {"ConvertSelectionWithHeldObjects", "SaveOutlineWithHeldObjects",
                                    "SaveThumbnailIfPossible", "RebuildItemButtons"};
    for (std::size_t k = 0; k < 4; ++k) {
        std::uint32_t target = Hook(savePointHooks[k]);
        RedirectIn("ContraptionSavePoint", "Serialise", IsCall(savePoint[k].first, savePoint[k].second, {}), target);
    }

    // 37: Windows-style relative paths, last.
    ReplaceString("Logs\\", "Logs/");
    ReplaceString("CompiledMods\\", "CompiledMods/");
    ReplaceString("CompiledMods\\.", "CompiledMods/.");
    ReplaceString("ovsModCompiler\\config.json", "ovsModCompiler/config.json");
}

}  // namespace vesk::patching
