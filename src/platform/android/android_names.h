#pragma once
// Names of Android and of the app's Java layer that the system calls.

#include <cstdint>

namespace vesk::android {

inline constexpr const char* kSharedStorageClass = "com.tovik_64.vesk.patcher.SharedStorage";
inline constexpr const char* kGameFolderActivity = "com.tovik_64.vesk.patcher.GameFolderActivity";
inline constexpr const char* kRestartActivity = "com.tovik_64.vesk.patcher.RestartActivity";
// The file of the game folder that marks a complete copy: the picker must
// put it into targetDir only after every other file is in place (copy it
// under another name and rename it last), and remove it before anything
// else when it replaces an earlier copy.
inline constexpr const char* kFinishedCopyFile = "level0";

inline constexpr const char* kIntentClass = "android.content.Intent";
inline constexpr const char* kStatFsClass = "android.os.StatFs";
inline constexpr const char* kProcessClass = "android.os.Process";
inline constexpr std::int32_t kFlagActivityNewTask = 0x10000000;
inline constexpr std::int32_t kGetMetaData = 128;

inline constexpr const char* kReadExternalStorage = "android.permission.READ_EXTERNAL_STORAGE";
// Root of shared storage as apps see it.
inline constexpr const char* kSharedStorageRoot = "/storage/emulated/0";

// Exit code of an app process that ends because the app asked to be
// started again; the device runner then starts the next process.
inline constexpr int kRestartExitCode = 75;

}  // namespace vesk::android
