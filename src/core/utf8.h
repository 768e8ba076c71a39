#pragma once
// UTF-8 helpers. Texts are UTF-8 std::string throughout; some counts (the
// app log's character cap, .NET string lengths) are in UTF-16 code units.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::core {

bool IsValidUtf8(std::string_view text);
// UTF-16 code units the text needs: one per code point below U+10000, two
// above. Invalid sequences count one unit per byte (as replacement chars).
std::size_t Utf16Length(std::string_view text);
std::u16string ToUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string FromUtf16(std::u16string_view text);
void AppendCodePoint(std::string& out, char32_t cp);

}  // namespace vesk::core
