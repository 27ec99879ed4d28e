/*
 * Builds the sentence from a fixed title and file names for each list; it never looks whether the
 * files exist, so the caller decides when it applies.
 */
#include "store/refdata/reference_lists.h"

#include "store/kit/paths.h"

namespace kavlo::store::refdata::reference_lists {

namespace {

struct Named {
    std::string_view title;
    std::string_view files;
};

Named named(List list) {
    switch (list) {
        case List::locations:
            return {"JCC/JCG所在地リスト", "locations.json"};
        case List::clubs:
            return {"登録クラブリスト", "club_db.csv と club_db_meta.json"};
        case List::aja:
            return {"AJA地域一覧", "aja_locations.json"};
    }
    // Reached only by a value outside the enumerators.
    return {};
}

}  // namespace

std::string missing_message(List list, const std::filesystem::path& root, std::string_view consequence) {
    const Named n = named(list);
    // Normalised as text only, so the folder need not exist yet.
    const std::filesystem::path folder =
        (std::filesystem::absolute(root) / "config" / "db").lexically_normal();
    return std::string(n.title) + "がありません（Kavloには同梱していません）。" + std::string(consequence) +
           "。" + std::string(n.files) + " を " + kit::path_utf8(folder) + " に置いてください。";
}

}  // namespace kavlo::store::refdata::reference_lists
