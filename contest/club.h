#pragma once
// Registered clubs of the league's club contests: the club-number rule that every reader and writer of
// a club number applies.

#include <string>
#include <string_view>

namespace kavlo::contest::club {

inline constexpr std::string_view NUMBER_MESSAGE =
    "登録クラブ番号は13-1-7、01A-1-1のように入力してください。";

// The club number normalised (NFKC, trimmed, upper-cased, the dashes U+2010, U+2011, U+2013 and U+2212
// as "-") when it has the form digits, an optional letter, "-", digits, "-", digits (13-1-7, 01A-1-1).
// With `optional`, an empty value gives the empty text. Anything else: std::invalid_argument
// NUMBER_MESSAGE.
std::string number(std::string_view value, bool optional = false);

}  // namespace kavlo::contest::club
