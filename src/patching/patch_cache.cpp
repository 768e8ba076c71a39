#include "patching/patch_cache.h"

#include "core/errors.h"
#include "core/file_stream.h"
#include "core/sha256.h"
#include "core/utf8.h"

namespace vesk::patching {
namespace {

// White space as the runtime trims it (ASCII controls, the Unicode space
// separators, line and paragraph separators), so that a revision file saved
// with a line end or stray blanks keys the same.
bool IsWhiteSpace(char16_t c) {
    if (c == u' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string Trim(std::string_view text) {
    std::u16string units = core::ToUtf16(text);
    std::size_t begin = 0, end = units.size();
    while (begin < end && IsWhiteSpace(units[begin])) ++begin;
    while (end > begin && IsWhiteSpace(units[end - 1])) --end;
    if (begin == 0 && end == units.size()) return std::string(text);
    return core::FromUtf16(std::u16string_view(units).substr(begin, end - begin));
}

}  // namespace

std::string PatchCache::Key(const std::optional<std::string_view>& revision, const std::string& source) {
    if (!revision || revision->empty()) throw InvalidDataError("Missing patch cache revision.");
    core::Sha256Digest digest;
    {
        core::FileStream file(source, core::FileMode::Read);
        digest = core::Sha256::Of(file);
    }
    return Trim(*revision) + "|" + core::HexUpper(digest);
}

}  // namespace vesk::patching
