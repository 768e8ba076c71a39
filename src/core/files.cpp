#include "core/files.h"

#include <filesystem>
#include <system_error>

#include "core/errors.h"
#include "core/file_stream.h"

namespace vesk::core {

Bytes ReadFile(const std::string& path) {
    FileStream file(path, FileMode::Read);
    std::int64_t length = file.Length();
    Bytes data(static_cast<std::size_t>(length));
    std::size_t got = file.ReadFully(data.data(), data.size());
    data.resize(got);
    // A file that grew while being read: take the rest too.
    std::uint8_t chunk[65536];
    while (std::size_t n = file.Read(chunk, sizeof chunk)) data.insert(data.end(), chunk, chunk + n);
    return data;
}

std::string ReadTextFile(const std::string& path) {
    Bytes data = ReadFile(path);
    return std::string(data.begin(), data.end());
}

void WriteFile(const std::string& path, ByteSpan data) {
    FileStream file(path, FileMode::Create);
    file.Write(data);
    file.Close();
}

void WriteTextFile(const std::string& path, const std::string& text) {
    WriteFile(path, ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void MakeFolder(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) fs::remove(path);
    fs::create_directories(path);
}

}  // namespace vesk::core
