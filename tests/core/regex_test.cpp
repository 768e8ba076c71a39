/*
 * Checks a Regex class against .NET's matching rules, from single searches up to one object shared
 * by four threads. A pattern is compiled once by the constructor, which is also where a malformed
 * one must throw, and the object then serves repeated calls. A table drives the plain searches;
 * the later tests look at captures, replacement, splitting and subjects that are not valid UTF-8.
 */
#include "core/regex.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/errors.h"

namespace vesk::core {
namespace {

// The value is compared only when a match exists, so "" in a row that finds nothing is a filler.
// The look-ahead row shows why found is a field of its own: it matches, with an empty value.
struct FindCase {
    const char* pattern;
    unsigned options;
    const char* text;
    bool found;
    const char* value;
};

TEST(Regex, FindFollowsDotNetSemantics) {
    const FindCase cases[] = {
        // \s takes line ends, so a pattern may span lines.
        {"a\\s+b", Regex::None, "a \r\n\t b", true, "a \r\n\t b"},
        // Case-sensitive unless asked.
        {"VERTEX", Regex::None, "vertex", false, ""},
        {"VERTEX", Regex::IgnoreCase, "vertex", true, "vertex"},
        // \w is Unicode-aware.
        {"\\w+", Regex::None, "  \xC3\xA9t\xC3\xA9 ", true, "\xC3\xA9t\xC3\xA9"},
        // \b sits between word and non-word characters.
        {"#ifdef VERTEX\\b", Regex::None, "#ifdef VERTEX_X", false, ""},
        {"#ifdef VERTEX\\b", Regex::None, "#ifdef VERTEX\n", true, "#ifdef VERTEX"},
        // "$" also matches before a final line feed, not before inner ones.
        {"b$", Regex::None, "ab\n", true, "b"},
        {"a$", Regex::None, "a\nb", false, ""},
        {"a$", Regex::Multiline, "a\nb", true, "a"},
        // "." stops at a line feed unless Singleline.
        {"a.b", Regex::None, "a\nb", false, ""},
        {"a.b", Regex::Singleline, "a\nb", true, "a\nb"},
        // Look-ahead is zero-width.
        {"(?=#ifdef)", Regex::None, "xx#ifdef", true, ""},
        // [^\n]* runs to the line end.
        {"#version \\d+[^\\n]*\\n", Regex::None, "#version 150 core\nvoid", true, "#version 150 core\n"},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        Regex re(c.pattern, c.options);
        auto m = re.Find(c.text);
        ASSERT_EQ(m.has_value(), c.found);
        EXPECT_EQ(re.IsMatch(c.text), c.found);
        if (m) {
            EXPECT_EQ(m->Value(), c.value);
        }
    }
}

TEST(Regex, GroupsAndOffsets) {
    Regex re("(\\w+)=(\\d+)?");
    // The search starts at offset 6, past "key=" at 2, yet Index() counts from the start of the
    // text: "k2=7" begins at 8.
    auto m = re.Find("  key=  k2=7", 6);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Index(), 8u);
    EXPECT_EQ(m->Length(), 4u);
    EXPECT_EQ((*m)[1], "k2");
    EXPECT_EQ((*m)[2], "7");
    // The pattern has two groups; asking for a fifth gives an empty string instead of an error.
    EXPECT_EQ((*m)[5], "");
    auto first = re.Find("key=");
    ASSERT_TRUE(first);
    // The optional group took no part in this match. Its text would be empty either way, so only
    // the success flag tells that apart from an empty capture.
    EXPECT_FALSE(first->groups[2].success);
    EXPECT_FALSE(re.Find("abc", 10));
}

TEST(Regex, ReplaceWithEvaluatorLiteralAndCount) {
    Regex re("\\d+");
    EXPECT_EQ(re.Replace("a1b22c333", [](const Regex::Match& m) { return std::string("<").append(m.Value()) + ">"; }),
              "a<1>b<22>c<333>");
    EXPECT_EQ(re.ReplaceLiteral("a1b22c333", "$0"), "a$0b$0c$0");
    EXPECT_EQ(re.ReplaceLiteral("a1b22c333", "#", 1), "a#b22c333");
    // A count of 0 means no replacements, not unlimited ones.
    EXPECT_EQ(re.ReplaceLiteral("a1b22", "#", 0), "a1b22");
    EXPECT_EQ(re.ReplaceLiteral("none", "#"), "none");
    // Empty matches: one between every character, as .NET gives.
    EXPECT_EQ(Regex("x*").ReplaceLiteral("ab", "-"), "-a-b-");
    // The two bytes form one character, so no empty match may fall between them and cut it in
    // half.
    EXPECT_EQ(Regex("").ReplaceLiteral("\xC3\xA9", "-"), "-\xC3\xA9-");
}

TEST(Regex, SplitBeforeLookAheadGivesTheTextBack) {
    // The match is zero-width, so splitting drops no text. The \b keeps VERTEXY from starting a
    // piece, which leaves that line in the last one.
    Regex re("(?=#ifdef (?:VERTEX|FRAGMENT)\\b)");
    std::string text = "head\n#ifdef VERTEX\nv\n#endif\n#ifdef FRAGMENT\nf\n#endif\n#ifdef VERTEXY\n";
    auto pieces = re.Split(text);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], "head\n");
    EXPECT_EQ(pieces[1], "#ifdef VERTEX\nv\n#endif\n");
    EXPECT_EQ(pieces[2], "#ifdef FRAGMENT\nf\n#endif\n#ifdef VERTEXY\n");
    auto leading = re.Split("#ifdef VERTEX\n");
    // A match at offset 0 still splits, giving an empty piece before it.
    ASSERT_EQ(leading.size(), 2u);
    EXPECT_EQ(leading[0], "");
    EXPECT_EQ(Regex(",").Split("a,,b"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(Regex, InvalidUtf8SubjectsDoNotFail) {
    Regex re("\\w+");
    // The literal is in two parts because a hex escape takes every hex digit after it, and a, b
    // and c are hex digits.
    std::string text = "\xFF\xFE" "abc\x80";
    auto m = re.Find(text);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Value(), "abc");
    EXPECT_EQ(re.ReplaceLiteral(text, "x"), "\xFF\xFEx\x80");
}

TEST(Regex, MalformedPatternThrowsInvalidData) {
    try {
        Regex re("(unclosed");
        FAIL();
    } catch (const InvalidDataError& e) {
        EXPECT_NE(e.Message().find("(unclosed"), std::string::npos);
    }
}

TEST(Regex, OnePatternServesManyThreads) {
    const Regex re("#extension GL_ARB_\\w+\\s*:\\s*\\w+\\s*\\n");
    std::string text;
    for (int i = 0; i < 200; ++i) text += "#extension GL_ARB_x" + std::to_string(i) + " : enable\nkeep\n";
    std::vector<std::thread> threads;
    std::vector<std::string> results(4);
    // Each thread writes only its own element of a vector sized beforehand, so no lock is needed;
    // t is captured by value because the loop changes it.
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { results[t] = re.ReplaceLiteral(text, ""); });
    for (auto& th : threads) th.join();
    std::string expected;
    for (int i = 0; i < 200; ++i) expected += "keep\n";
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace vesk::core
