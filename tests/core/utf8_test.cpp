/*
 * Runs UTF-8 counting, validation and conversion over one table of byte strings; only the valid
 * rows also go to UTF-16 and back.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace vesk::core {
namespace {

TEST(Utf8, CountsAndConvertsUtf16CodeUnits) {
    struct Case {
        std::string text;
        // Malformed text still has a length: each bad byte in these rows counts as one unit, so
        // the three-byte surrogate gives 3.
        std::size_t units;
        bool valid;
    };
    const Case cases[] = {
        {"", 0, true},
        {"abc", 3, true},
        {"\xC3\xA9t\xC3\xA9", 3, true},      // é t é
        {"\xF0\x9F\x8E\xB2", 2, true},       // one astral code point
        {"\xE2\x82", 2, false},              // truncated sequence
        {"\xED\xA0\x80", 3, false},          // encoded surrogate
        {"\xC0\xAF", 2, false},              // overlong
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf16Length(c.text), c.units) << c.text;
        EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(FromUtf16(ToUtf16(c.text)), c.text);
        }
    }
    EXPECT_EQ(FromUtf16(u"\xD800x"), "\xEF\xBF\xBDx");
}

}  // namespace
}  // namespace vesk::core
