#pragma once
// Whole-file helpers over the file system.

#include <string>

#include "core/bytes.h"

namespace vesk::core {

// The whole file; FileNotFoundError when it is missing, IoError otherwise.
Bytes ReadFile(const std::string& path);
std::string ReadTextFile(const std::string& path);
// Writes the file in place (created or truncated).
void WriteFile(const std::string& path, ByteSpan data);
void WriteTextFile(const std::string& path, const std::string& text);
// Creates the folder with its parents. A link standing at the path itself is
// removed first (its target is left alone), so that what is written there
// lands in a folder of the caller's own and never in a link's target.
void MakeFolder(const std::string& path);

}  // namespace vesk::core
