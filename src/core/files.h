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

}  // namespace vesk::core
