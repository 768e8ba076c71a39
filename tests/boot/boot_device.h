#pragma once
// A simulated device for boot tests: its package built from an assets
// folder, and an expansion file as the converter leaves it.

#include <memory>
#include <string>

#include "conversion/game_converter.h"
#include "conversion/stored_zip_writer.h"
#include "core/file_stream.h"
#include "platform/android/simulated_device.h"

namespace vesk::boot::testing {

inline const std::string kBuildId = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

inline std::unique_ptr<android::SimulatedDevice> MakeBootDevice(const std::string& folder, const std::string& assets,
                                                                 bool storageAccess) {
    android::DeviceSetup setup;
    setup.assetsFolder = assets;
    setup.settings.packageName = "com.example.game";
    setup.settings.versionCode = 42;
    setup.settings.buildId = kBuildId;
    setup.settings.storageAccess = storageAccess;
    android::CreateDevice(folder, setup);
    return std::make_unique<android::SimulatedDevice>(folder);
}

// An expansion file with a current conversion marker at the device's path,
// its first entry the given build id's.
inline void WriteConvertedObb(const android::SimulatedDevice& device, const std::string& buildId) {
    std::filesystem::create_directories(device.ObbFolder());
    core::FileStream out(device.ObbPath(), core::FileMode::Create);
    conversion::StoredZipWriter writer(out);
    writer.Add("assets/" + buildId, {});
    writer.Add("assets/bin/Data/level1", Bytes(100, 7));
    std::string marker = std::to_string(conversion::GameConverter::FormatVersion) + "|test";
    writer.Add("assets/vesk-game.txt", Bytes(marker.begin(), marker.end()));
    writer.Dispose();
    out.Close();
}

}  // namespace vesk::boot::testing
