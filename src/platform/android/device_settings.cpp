/*
 * Converts between a JSON settings file and DeviceSettings. Load starts from the struct's
 * defaults, overlays the keys it finds and rejects a package name unfit for folder names; Save
 * writes the same keys without repeating that check.
 */
#include "platform/android/device_settings.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/file_replacement.h"
#include "core/files.h"

namespace vesk::android {

DeviceSettings DeviceSettings::Load(const std::string& path) {
    // With exceptions off, malformed text yields a discarded value, so it ends in the same error
    // as valid JSON such as [].
    nlohmann::json json = nlohmann::json::parse(core::ReadTextFile(path), nullptr, false);
    if (json.is_discarded() || !json.is_object()) throw InvalidDataError(path + " is not a settings object.");
    DeviceSettings s;
    try {
        // An absent key keeps its default; a value of the wrong type, null included, throws and
        // becomes InvalidDataError below.
        s.packageName = json.value("package", s.packageName);
        s.versionCode = json.value("versionCode", s.versionCode);
        s.versionName = json.value("versionName", s.versionName);
        s.buildId = json.value("buildId", s.buildId);
        s.storageAccess = json.value("storageAccess", s.storageAccess);
        s.permissions = json.value("permissions", s.permissions);
        if (json.contains("freeBytes") && !json["freeBytes"].is_null()) s.freeBytes = json["freeBytes"].get<std::int64_t>();
    } catch (const nlohmann::json::exception& e) {
        throw InvalidDataError(path + ": " + e.what());
    }
    // The name becomes part of folder names: letters, digits, '_' and '.' only.
    bool plain = !s.packageName.empty() && s.packageName.find("..") == std::string::npos && s.packageName.front() != '.';
    // "a..b" and ".a" have already failed above; the cast matters because isalnum is undefined for
    // negative char values.
    for (char c : s.packageName) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.');
    if (!plain)
        throw InvalidDataError(path + ": the package name is not a package name.");
    return s;
}

void DeviceSettings::Save(const std::string& path) const {
    nlohmann::json json{{"package", packageName},         {"versionCode", versionCode},
                        {"versionName", versionName},     {"buildId", buildId},
                        {"storageAccess", storageAccess}, {"permissions", permissions}};
    // Left out when unset, so that Load finds no key and leaves it unset too.
    if (freeBytes) json["freeBytes"] = *freeBytes;
    const std::string text = json.dump(2) + "\n";
    core::ReplaceFile(path, path + ".saving", ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace vesk::android
