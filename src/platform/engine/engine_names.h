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

// The Android player's Java class and package meta-data.
inline constexpr const char* kPlayerJavaClass = "com.unity3d.player.UnityPlayer";
inline constexpr const char* kBuildIdMetaDataKey = "unity.build-id";
// The packed player-data file of a game folder.
inline constexpr const char* kPackedPlayerData = "data.unity3d";

}  // namespace vesk::engine
