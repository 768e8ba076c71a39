#pragma once
// Regular expressions with the .NET flavour the conversion relies on, on
// PCRE2: UTF-8 subjects, Unicode classes (\w, \d, \s are Unicode-aware, \s
// includes line ends), look-around, and "$" matching at the very end or
// before a final line feed. A pattern is compiled once and may then be used
// from any number of threads at the same time.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::core {

class Regex {
public:
    enum Options : unsigned {
        None = 0,
        IgnoreCase = 1u << 0,
        // "^" and "$" also match at line starts and ends.
        Multiline = 1u << 1,
        // "." also matches a line feed.
        Singleline = 1u << 2,
    };

    // One successful match: the whole match is group 0. Offsets are byte
    // offsets into the subject; the views point into the subject, which must
    // outlive the match.
    struct Match {
        struct Group {
            bool success = false;
            std::size_t index = 0;
            std::size_t length = 0;
            std::string_view value;
        };
        std::vector<Group> groups;

        std::size_t Index() const { return groups[0].index; }
        std::size_t Length() const { return groups[0].length; }
        std::string_view Value() const { return groups[0].value; }
        // An absent or unmatched group gives an empty view.
        std::string_view operator[](std::size_t group) const;
    };

    using Evaluator = std::function<std::string(const Match&)>;

    // A malformed pattern throws InvalidDataError naming the pattern and the
    // position of the fault.
    explicit Regex(std::string_view pattern, unsigned options = None);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    const std::string& Pattern() const noexcept { return pattern_; }

    bool IsMatch(std::string_view text) const;
    // The first match at or after byte offset `start`.
    std::optional<Match> Find(std::string_view text, std::size_t start = 0) const;
    // Every non-overlapping match, left to right. After an empty match the
    // search resumes one character further on, as .NET does.
    std::vector<Match> FindAll(std::string_view text) const;

    // Replaces up to `count` matches (all when negative). The replacement is
    // literal text: no "$1" expansion.
    std::string ReplaceLiteral(std::string_view text, std::string_view replacement, int count = -1) const;
    // Replaces up to `count` matches by what the evaluator makes of each.
    std::string Replace(std::string_view text, const Evaluator& evaluator, int count = -1) const;
    // The pieces between matches, in order (.NET Regex.Split without capture
    // groups): joining them with the matched texts gives the subject back.
    std::vector<std::string> Split(std::string_view text) const;

private:
    struct Compiled;
    std::string pattern_;
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace vesk::core
