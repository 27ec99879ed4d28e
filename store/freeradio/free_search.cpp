/*
 * Checks the criteria of a free-radio search, picks the station's files and passes them to the
 * shared search_files. The own call and the kind select files, while the other criteria are
 * matched against the records. validate and free_search check in the same order (own, kind, call,
 * time bounds), so both report the same first fault.
 */
#include "store/freeradio/free_search.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include "store/freeradio/free_radio.h"
#include "store/kit/errors.h"

namespace kavlo::store::freeradio {
using namespace kit;
using namespace logfile;
using namespace storage;
using namespace search;
namespace fs = std::filesystem;

namespace {

std::string checked_own(const FreeCriteria& c) {
    try {
        // The own call must be a complete valid callsign. The searched call is only normalised, as
        // it may be a fragment.
        return validate_free_call(c.own);
    } catch (const std::invalid_argument& e) {
        throw InputError("own", e.what());
    }
}

// The stored calls are normalised (katakana to hiragana, NFKC, upper case), so the searched part is
// too: a call typed in katakana would otherwise never match.
std::string searched_call(const FreeCriteria& c) {
    try {
        return normalize_free_call(c.call);
    } catch (const std::invalid_argument& e) {
        throw InputError("call", e.what());
    }
}

void check_kind(const FreeCriteria& c) {
    if (!c.kind.empty() && std::find(FREE_TYPES.begin(), FREE_TYPES.end(), c.kind) == FREE_TYPES.end()) {
        throw InputError("kind", "種類を選択してください。");
    }
}

}  // namespace

void FreeCriteria::validate() const {
    (void)checked_own(*this);
    check_kind(*this);
    (void)searched_call(*this);
    (void)search_bounds(start, end);
}

FreeResults free_search(Repository& repo, const FreeCriteria& criteria) {
    const std::string own = checked_own(criteria);
    check_kind(criteria);

    // Neither the own call nor the kind is copied here, because the choice of files already
    // settles both.
    Criteria contact;
    contact.call = searched_call(criteria);
    contact.remarks = criteria.remarks;
    contact.his_qth = criteria.his_qth;
    contact.my_qth = criteria.my_qth;
    contact.jccjcg = criteria.jccjcg;
    contact.start = criteria.start;
    contact.end = criteria.end;
    (void)search_bounds(contact.start, contact.end);  // before any file is read

    // An empty kind has to become nullopt: free_files would compare an empty text with each file's
    // kind and find no match.
    const std::optional<std::string> kind =
        criteria.kind.empty() ? std::nullopt : std::optional(criteria.kind);
    std::vector<SearchFile> chosen;
    for (fs::path& path : free_files(repo, own, kind)) {
        // free_files returns paths only, so the identity is derived again, and before the path is
        // moved away below.
        std::optional<FreeFileIdentity> identity = free_file_identity(path);
        if (!identity) continue;
        chosen.push_back(SearchFile{std::move(path), std::move(identity->call), std::move(identity->kind),
                                    std::move(identity->model)});
    }
    return search_files(repo, chosen, contact);
}

}  // namespace kavlo::store::freeradio
