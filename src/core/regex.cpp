/*
 * Compiles a pattern once with PCRE2 and runs it over UTF-8 text, giving matches whose offsets
 * count bytes. Find is the one place that calls the matcher: FindAll and Replace loop over it with
 * a moving start offset, and IsMatch, ReplaceLiteral and Split build on these. The searches only
 * read the compiled pattern and each Find makes its own match data, so concurrent searches share
 * no mutable state.
 */
#include "core/regex.h"

// Must stand before pcre2.h: it binds the unsuffixed pcre2_ names to the 8-bit library, whose code
// units are the bytes of a std::string.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/errors.h"

namespace vesk::core {

struct Regex::Compiled {
    pcre2_code* code = nullptr;
    std::uint32_t groups = 0;
    // pcre2_code_free accepts null, which code still holds when compilation fails and the Regex
    // constructor throws.
    ~Compiled() { pcre2_code_free(code); }
};

namespace {

struct MatchData {
    // Sized from the pattern, so the offset vector has room for all its groups and pcre2_match
    // never returns 0 for lack of space.
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {
        if (!data) throw std::bad_alloc();
    }
    ~MatchData() { pcre2_match_data_free(data); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
    pcre2_match_data* data;
};

std::string ErrorText(int code) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    return n < 0 ? "unknown error " + std::to_string(code) : std::string(reinterpret_cast<char*>(buffer));
}

// One step over a UTF-8 character (a stray byte counts as one).
std::size_t NextChar(std::string_view text, std::size_t pos) {
    // Continuation bytes have the form 10xxxxxx, so from the start of a three-byte character at 0
    // the result is 3. At the end of the text the result is size + 1, which ends the loops in
    // FindAll and Replace.
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    return pos;
}

}  // namespace

std::string_view Regex::Match::operator[](std::size_t group) const {
    if (group >= groups.size() || !groups[group].success) return {};
    return groups[group].value;
}

Regex::Regex(std::string_view pattern, unsigned options) : pattern_(pattern), compiled_(std::make_unique<Compiled>()) {
    // With PCRE2_MATCH_INVALID_UTF a subject may hold broken UTF-8: no match crosses the bad
    // bytes, but the search does not fail. The pattern itself must still be valid.
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (options & IgnoreCase) flags |= PCRE2_CASELESS;
    if (options & Multiline) flags |= PCRE2_MULTILINE;
    if (options & Singleline) flags |= PCRE2_DOTALL;

    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    if (!context) throw std::bad_alloc();
    // Only a line feed ends a line, whatever PCRE2 was configured with.
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), flags, &error,
                                    &offset, context);
    // Freed before the result is checked, so that the throw below does not leak it.
    pcre2_compile_context_free(context);
    if (!compiled_->code) {
        throw InvalidDataError("invalid regular expression \"" + pattern_ + "\" at " + std::to_string(offset) + ": " +
                               ErrorText(error));
    }
    // The JIT is only a speed-up: without it the interpreter gives the same
    // results.
    (void)pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE);
    // This count leaves out group 0, hence the + 1 in Find.
    pcre2_pattern_info(compiled_->code, PCRE2_INFO_CAPTURECOUNT, &compiled_->groups);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<Regex::Match> Regex::Find(std::string_view text, std::size_t start) const {
    // A start equal to the size is allowed, because an empty match can lie at the very end.
    if (start > text.size()) return std::nullopt;
    MatchData md(compiled_->code);
    // Passes the whole text with an offset, not a substring, so that look-behind, \b and "^" still
    // see what comes before start.
    int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, md.data,
                         nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) throw InvalidDataError("regular expression \"" + pattern_ + "\" failed: " + ErrorText(rc));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
    Match m;
    m.groups.resize(compiled_->groups + 1);
    for (std::size_t g = 0; g < m.groups.size(); ++g) {
        // rc is one more than the highest group that matched. If only group 1 of three took part,
        // rc is 2 and groups 2 and 3 stay unsuccessful; a skipped group below rc has unset
        // offsets.
        if (g >= static_cast<std::size_t>(rc) || ov[2 * g] == PCRE2_UNSET) continue;
        Match::Group& group = m.groups[g];
        group.success = true;
        group.index = ov[2 * g];
        // A \K or look-behind trick can put the end before the start.
        group.length = ov[2 * g + 1] > ov[2 * g] ? ov[2 * g + 1] - ov[2 * g] : 0;
        group.value = text.substr(group.index, group.length);
    }
    return m;
}

bool Regex::IsMatch(std::string_view text) const { return Find(text).has_value(); }

std::vector<Regex::Match> Regex::FindAll(std::string_view text) const {
    std::vector<Match> all;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::optional<Match> m = Find(text, pos);
        if (!m) break;
        std::size_t end = m->Index() + m->Length();
        // Resuming at the end of an empty match would find it again without end. For "x*" over
        // "ab" the matches lie at 0, 1 and 2, then pos becomes 3 and the loop stops.
        pos = m->Length() == 0 ? NextChar(text, end) : end;
        all.push_back(std::move(*m));
    }
    return all;
}

std::string Regex::Replace(std::string_view text, const Evaluator& evaluator, int count) const {
    if (count == 0) return std::string(text);
    std::string out;
    std::size_t copied = 0;
    int done = 0;
    std::size_t pos = 0;
    while (pos <= text.size() && (count < 0 || done < count)) {
        std::optional<Match> m = Find(text, pos);
        if (!m) break;
        // copied can lag behind pos: the character stepped over after an empty match is carried
        // across here by the next round, or by the final append. Replacing "x*" by "-" in "ab"
        // gives "-a-b-".
        out.append(text.substr(copied, m->Index() - copied));
        out.append(evaluator(*m));
        copied = m->Index() + m->Length();
        pos = m->Length() == 0 ? NextChar(text, copied) : copied;
        ++done;
    }
    out.append(text.substr(copied));
    return out;
}

std::string Regex::ReplaceLiteral(std::string_view text, std::string_view replacement, int count) const {
    return Replace(text, [&](const Match&) { return std::string(replacement); }, count);
}

// Gives one piece more than there are matches, so a match at either end leaves an empty piece:
// splitting ",a" at "," gives "" and "a".
std::vector<std::string> Regex::Split(std::string_view text) const {
    std::vector<std::string> pieces;
    std::size_t copied = 0;
    for (const Match& m : FindAll(text)) {
        pieces.emplace_back(text.substr(copied, m.Index() - copied));
        copied = m.Index() + m.Length();
    }
    pieces.emplace_back(text.substr(copied));
    return pieces;
}

}  // namespace vesk::core
