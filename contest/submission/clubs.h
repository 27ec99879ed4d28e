#pragma once
// Registered clubs of the league's club contests: the club-number rule that every reader and writer of
// a club number applies, and the offline master of registered clubs (config/db/club_db.csv with its
// publication data club_db_meta.json), read and checked whole, never downloaded or changed.

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/storage/guarded_file.h"

namespace kavlo::contest::clubs {

inline constexpr std::string_view NUMBER_MESSAGE =
    "登録クラブ番号は13-1-7、01A-1-1のように入力してください。";
// Every failure to read the master starts so; the reason follows.
inline constexpr std::string_view LOAD_FAILURE = "クラブDBを読み込めません: ";

inline constexpr std::string_view CSV_NAME = "club_db.csv";
inline constexpr std::string_view META_NAME = "club_db_meta.json";

// NFKC, trimmed, upper-cased, and the dashes U+2010, U+2011, U+2013 and U+2212 as "-".
std::string normalize(std::string_view text);

// The club number normalised when it has the form digits, an optional letter A-Z, "-", digits, "-",
// digits (13-1-7, 01A-1-1). With `optional`, an empty value gives the empty text. Anything else:
// std::invalid_argument NUMBER_MESSAGE.
std::string number(std::string_view value, bool optional = false);

struct Club {
    std::string number;  // normalised
    std::string name;    // as published
    bool operator==(const Club&) const = default;
};

class ClubMaster {
  public:
    std::vector<Club> rows;  // in file order
    nlohmann::ordered_json meta;
    // The CSV and the metadata file as read: a plan that uses a club of the master re-checks them.
    std::vector<std::pair<std::filesystem::path, store::storage::Snapshot>> guards;

    // The club whose number equals the value after the club-number rule; none for an empty value or
    // an unknown number. A malformed value: std::invalid_argument NUMBER_MESSAGE.
    const Club* lookup(std::string_view value) const;
    // The indices into `rows`, in file order, of the clubs whose normalised "number name" holds every
    // word of the normalised query; every club for an empty query.
    std::vector<std::size_t> search(std::string_view query) const;
    // "参照期間: {valid_from}～{valid_to} ／ 取得確認: {checked_at}".
    std::string label() const;

  private:
    friend ClubMaster load(const std::filesystem::path& root);
    std::vector<std::string> haystacks_;  // normalize(number + " " + name) per row
    std::unordered_map<std::string, std::size_t> by_number_;
};

// The master of config/db in the data root, or, when neither file is there, of the program's shipped
// config/db; both files always from the same folder. StorageError LOAD_FAILURE + the reason for a
// missing file, a digest, header, row or count that does not fit, or text that cannot be read;
// ExternalChange when a file changes while it is read.
ClubMaster load(const std::filesystem::path& root);

// Whether neither file of the master is in the data root's config/db nor in the program's own (the
// program ships none): the operator has never placed the list, as opposed to a list that is faulty.
bool master_absent(const std::filesystem::path& root);

}  // namespace kavlo::contest::clubs
