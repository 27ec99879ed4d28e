/*
 * Compiles PCRE2 patterns and runs them over UTF-8 text, reporting matches as byte offsets into
 * the subject. The constructor builds one implementation object, which copies of the Regex and the
 * matches it yields share, so the compiled code is freed when the last of them goes. The searches
 * all pass through match_at and differ only in start offset and match options. Replacing with a
 * function walks the result of find_all, while replacing with a template leaves the whole job to
 * pcre2_substitute.
 */
#include "store/kit/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace kavlo::store::kit {

namespace {

std::string error_text(int code) {
    PCRE2_UCHAR buffer[256];
    // The result is the message length, or negative for a code PCRE2 doesn't know, in which case
    // the bare number is reported.
    const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0) return "PCRE2 error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// PCRE2 10.42 refuses a null pointer even with length 0, which an empty string_view may carry.
PCRE2_SPTR sptr(std::string_view s) {
    return reinterpret_cast<PCRE2_SPTR>(s.data() != nullptr ? s.data() : "");
}

// Match data sized for the pattern, freed on every path.
struct MatchData {
    // Sizing from the pattern gives the offset vector a pair for each group, so pcre2_match has no
    // cause to return 0 for a vector that is too small.
    explicit MatchData(const pcre2_code* code) : p(pcre2_match_data_create_from_pattern(code, nullptr)) {
        if (p == nullptr) throw std::bad_alloc();
    }
    ~MatchData() { pcre2_match_data_free(p); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
    pcre2_match_data* p;
};

// The byte after the code point (or stray byte) at pos.
std::size_t next_char(std::string_view s, std::size_t pos) {
    // For "é" (C3 A9) at 0, the byte A9 is a continuation byte and is skipped, giving 2. At the
    // end of the text the result is size + 1, which ends the loop in find_all.
    ++pos;
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
    return pos;
}

}  // namespace

struct RegexImpl {
    std::string pattern;
    pcre2_code* code = nullptr;
    std::size_t groups = 0;

    // pcre2_code_free accepts null, so a failed compile can drop this object as it is.
    ~RegexImpl() { pcre2_code_free(code); }
};

// ---- RegexMatch ---------------------------------------------------------------------------------

bool RegexMatch::matched(std::size_t group) const {
    return group < spans_.size() && spans_[group].first != NPOS;
}

// An unset group and a group that matched nothing both read as empty text; matched() tells them
// apart.
std::string_view RegexMatch::operator[](std::size_t group) const {
    if (!matched(group)) return {};
    const auto [b, e] = spans_[group];
    // With \K in a look-ahead the start can lie past the end. For 5 and 3, the unsigned e - b
    // would wrap and substr would return everything from 5 on.
    return e >= b ? subject_.substr(b, e - b) : std::string_view{};
}

std::string_view RegexMatch::group(std::string_view name) const {
    if (!regex_) return {};
    // PCRE2 reads the name up to a zero byte, which a string_view need not have, hence the
    // terminated copy.
    const int n = pcre2_substring_number_from_name(regex_->code, sptr(std::string(name) + '\0'));
    return n < 0 ? std::string_view{} : (*this)[static_cast<std::size_t>(n)];
}

std::size_t RegexMatch::begin(std::size_t group) const { return matched(group) ? spans_[group].first : NPOS; }
std::size_t RegexMatch::end(std::size_t group) const { return matched(group) ? spans_[group].second : NPOS; }

// ---- Regex --------------------------------------------------------------------------------------

Regex::Regex(std::string_view pattern, unsigned options) {
    // With PCRE2_MATCH_INVALID_UTF, stray bytes in a subject simply match nothing; without it they
    // would make pcre2_match fail and match_at throw.
    uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (options & CASELESS) flags |= PCRE2_CASELESS;
    if (options & MULTILINE) flags |= PCRE2_MULTILINE;
    if (options & DOTALL) flags |= PCRE2_DOTALL;
    if (options & EXTENDED) flags |= PCRE2_EXTENDED;

    auto impl = std::make_shared<RegexImpl>();
    impl->pattern = std::string(pattern);
    int error = 0;
    PCRE2_SIZE offset = 0;
    impl->code = pcre2_compile(sptr(pattern), pattern.size(), flags, &error, &offset, nullptr);
    if (impl->code == nullptr) {
        throw std::invalid_argument("invalid regular expression at offset " + std::to_string(offset) + ": " +
                                    error_text(error) + ": " + impl->pattern);
    }
    // JIT is only a speed-up; without it (unsupported platform) the interpreter gives the same results.
    (void)pcre2_jit_compile(impl->code, PCRE2_JIT_COMPLETE);
    uint32_t captures = 0;
    pcre2_pattern_info(impl->code, PCRE2_INFO_CAPTURECOUNT, &captures);
    impl->groups = captures;
    impl_ = std::move(impl);
}

Regex::~Regex() = default;
Regex::Regex(const Regex&) = default;
Regex& Regex::operator=(const Regex&) = default;
// The source loses its compiled pattern, so afterwards it may only be assigned to or destroyed.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

const std::string& Regex::pattern() const { return impl_->pattern; }
std::size_t Regex::group_count() const { return impl_->groups; }

std::size_t Regex::group_number(std::string_view name) const {
    const int n = pcre2_substring_number_from_name(impl_->code, sptr(std::string(name) + '\0'));
    return n < 0 ? RegexMatch::NPOS : static_cast<std::size_t>(n);
}

std::optional<RegexMatch> Regex::match_at(std::string_view subject, std::size_t start,
                                          unsigned match_options) const {
    // A start equal to the size is allowed, since an empty match can stand at the end.
    if (start > subject.size()) return std::nullopt;
    MatchData md(impl_->code);
    // The whole subject is passed with an offset, not cut at start, so look-behind, \b and ^ still
    // see the text before it.
    const int rc =
        pcre2_match(impl_->code, sptr(subject), subject.size(), start, match_options, md.p, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) throw std::runtime_error("regular expression match failed: " + error_text(rc));

    RegexMatch m;
    m.subject_ = subject;
    m.regex_ = impl_;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.p);
    const std::size_t pairs = impl_->groups + 1;
    m.spans_.reserve(pairs);
    // Groups beyond rc did not take part in the match; their ovector entries are unset too.
    for (std::size_t i = 0; i < pairs; ++i) {
        // For (a)|(b)|(c) on "b", rc is 3: group 1 is unset within the vector, group 2 has a span
        // and group 3 lies beyond rc.
        if (i < static_cast<std::size_t>(rc) && ov[2 * i] != PCRE2_UNSET) {
            m.spans_.emplace_back(ov[2 * i], ov[2 * i + 1]);
        } else {
            m.spans_.emplace_back(RegexMatch::NPOS, RegexMatch::NPOS);
        }
    }
    return m;
}

bool Regex::matches(std::string_view subject) const { return full_match(subject).has_value(); }

std::optional<RegexMatch> Regex::full_match(std::string_view subject) const {
    // Anchoring both ends makes the matcher backtrack until the whole subject fits: a|ab matches
    // "ab" in full. A trailing newline is not forgiven, as it would be with $.
    return match_at(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::optional<RegexMatch> Regex::search(std::string_view subject, std::size_t start) const {
    return match_at(subject, start, 0);
}

// After an empty match the same position is tried again for a non-empty one, which keeps the loop
// moving. a* on "baac" gives the spans 0-0, 1-3, 3-3 and 4-4.
std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
    std::vector<RegexMatch> out;
    std::size_t start = 0;
    unsigned options = 0;
    while (start <= subject.size()) {
        auto m = match_at(subject, start, options);
        if (!m) {
            // Without the retry options the search covered all the remaining text, so nothing is
            // left to find.
            if (options == 0) break;
            // No non-empty match where the last empty one stood: move on by one character.
            start = next_char(subject, start);
            options = 0;
            continue;
        }
        const std::size_t b = m->begin(), e = m->end();
        // \K in a look-ahead can end a match before it begins; stop rather than loop.
        if (e < b) break;
        out.push_back(std::move(*m));
        start = e;
        options = (b == e) ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    }
    return out;
}

// In the template, $1 and ${name} insert groups and $$ is a literal dollar. A group that took no
// part inserts nothing, but an unknown group is an error.
std::string Regex::replace(std::string_view subject, std::string_view replacement) const {
    const uint32_t options =
        PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY;
    std::string out(subject.size() + replacement.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Goes in as the buffer's capacity; comes back as the length written, without the
        // terminating zero, or as the size needed when the buffer was too small.
        PCRE2_SIZE length = out.size();
        const int rc = pcre2_substitute(impl_->code, sptr(subject), subject.size(), 0, options, nullptr,
                                        nullptr, sptr(replacement), replacement.size(),
                                        reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
        if (rc >= 0) {
            out.resize(length);
            return out;
        }
        if (rc != PCRE2_ERROR_NOMEMORY) {
            throw std::invalid_argument("regular expression replacement failed: " + error_text(rc));
        }
        // length now holds the size needed, terminating zero included.
        out.assign(length, '\0');
    }
    throw std::runtime_error("regular expression replacement failed: output size changed");
}

// The function's text is inserted as it is, with no meaning given to $. With \d+ and a function
// returning "#", "a1b22" becomes "a#b#".
std::string Regex::replace(std::string_view subject,
                           const std::function<std::string(const RegexMatch&)>& fn) const {
    std::string out;
    out.reserve(subject.size());
    std::size_t last = 0;
    for (const RegexMatch& m : find_all(subject)) {
        // A match may begin before the previous one ended only through \K tricks; keep text once.
        const std::size_t b = std::max(m.begin(), last);
        out.append(subject.substr(last, b - last));
        out += fn(m);
        last = std::max(m.end(), last);
    }
    out.append(subject.substr(last));
    return out;
}

}  // namespace kavlo::store::kit
