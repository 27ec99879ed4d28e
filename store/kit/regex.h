#pragma once
// The project's one regular-expression wrapper, over PCRE2 in UTF-8 mode with Unicode properties
// (\w, \d, \b and [[:alpha:]] follow Unicode). A Regex is compiled once and may be shared between
// threads; every match call uses its own match data. Subjects that are not valid UTF-8 are matched
// safely: invalid bytes never match anything.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::store::kit {

struct RegexImpl;

// One match with its capture groups. Views point into the subject passed to the match call.
class RegexMatch {
  public:
    static constexpr std::size_t NPOS = static_cast<std::size_t>(-1);

    // Group 0 is the whole match. An unset or unknown group gives an empty view (see matched()).
    std::string_view operator[](std::size_t group) const;
    std::string_view group(std::string_view name) const;
    bool matched(std::size_t group) const;
    // Byte offsets in the subject; NPOS for an unset group.
    std::size_t begin(std::size_t group = 0) const;
    std::size_t end(std::size_t group = 0) const;
    // Number of groups including group 0.
    std::size_t size() const { return spans_.size(); }

  private:
    friend class Regex;
    std::string_view subject_;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;
    std::shared_ptr<const RegexImpl> regex_;
};

class Regex {
  public:
    enum Options : unsigned {
        NONE = 0,
        CASELESS = 1u << 0,   // Unicode simple case folding
        MULTILINE = 1u << 1,  // ^ and $ at every line
        DOTALL = 1u << 2,     // . matches line breaks too
        EXTENDED = 1u << 3,   // white space and # comments in the pattern are ignored
    };

    // std::invalid_argument with PCRE2's message and the offset when the pattern does not compile.
    explicit Regex(std::string_view pattern, unsigned options = NONE);
    ~Regex();
    Regex(const Regex&);
    Regex& operator=(const Regex&);
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    const std::string& pattern() const;
    std::size_t group_count() const;  // capture groups, without group 0
    // Number of a named group, or RegexMatch::NPOS.
    std::size_t group_number(std::string_view name) const;

    // True when the whole subject matches.
    bool matches(std::string_view subject) const;
    std::optional<RegexMatch> full_match(std::string_view subject) const;
    // The first match starting at or after byte offset `start`; look-behind sees the text before it.
    std::optional<RegexMatch> search(std::string_view subject, std::size_t start = 0) const;
    bool contains(std::string_view subject) const { return search(subject).has_value(); }
    // Every non-overlapping match, left to right (an empty match never repeats at one position).
    std::vector<RegexMatch> find_all(std::string_view subject) const;

    // Replaces every match. The template takes $0..$99, ${n}, ${name} and $$ for a dollar sign.
    std::string replace(std::string_view subject, std::string_view replacement) const;
    // Replaces every match by what the function returns for it.
    std::string replace(std::string_view subject,
                        const std::function<std::string(const RegexMatch&)>& fn) const;

  private:
    std::shared_ptr<const RegexImpl> impl_;
    std::optional<RegexMatch> match_at(std::string_view subject, std::size_t start,
                                       unsigned match_options) const;
};

}  // namespace kavlo::store::kit
