#pragma once
// Names of the engine and its Android player that the layer refers to.

namespace vesk::engine {

// Signature of the engine's asset-bundle container.
inline constexpr const char* kBundleSignature = "UnityFS";

// Engine classes as the game's IL refers to them.
inline constexpr const char* kInputClass = "UnityEngine.Input";
inline constexpr const char* kApplicationClass = "UnityEngine.Application";
inline constexpr const char* kDebugClass = "UnityEngine.Debug";
inline constexpr const char* kGameObjectClass = "UnityEngine.GameObject";
inline constexpr const char* kKeyCodeClass = "UnityEngine.KeyCode";
inline constexpr const char* kAssetBundleClass = "UnityEngine.AssetBundle";
inline constexpr const char* kRunAtLoadAttribute = "UnityEngine.RuntimeInitializeOnLoadMethodAttribute";

// Type tags of the player loop's phases; the per-frame update phase is
// where scripts' Update runs.
inline constexpr const char* kEarlyUpdatePhase = "UnityEngine.PlayerLoop.EarlyUpdate";
inline constexpr const char* kUpdatePhase = "UnityEngine.PlayerLoop.Update";
inline constexpr const char* kPreLateUpdatePhase = "UnityEngine.PlayerLoop.PreLateUpdate";
inline constexpr const char* kPostLateUpdatePhase = "UnityEngine.PlayerLoop.PostLateUpdate";

// The Android player's Java class and package meta-data.
inline constexpr const char* kPlayerJavaClass = "com.unity3d.player.UnityPlayer";
inline constexpr const char* kBuildIdMetaDataKey = "unity.build-id";
// The packed player-data file of a game folder.
inline constexpr const char* kPackedPlayerData = "data.unity3d";

}  // namespace vesk::engine
