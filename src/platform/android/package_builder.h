#pragma once
// Builds an app package: a ZIP archive whose entries are the files below an
// assets folder, each named "assets/" plus its path there, in name order.

#include <string>

namespace vesk::android {

// Written beside the target and moved into place; IoError on failure.
void BuildPackage(const std::string& assetsFolder, const std::string& packagePath);

}  // namespace vesk::android
