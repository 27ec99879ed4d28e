#pragma once
// The data root the search tests share: the logs of three stations (JE7QWX, its portable operation
// JE7QWX/1, and JE7QWXA, whose call merely begins with the same letters) copied from the fixture.

#include <filesystem>
#include <string>
#include <vector>

#include "store/kit/paths.h"
#include "store/search/search.h"
#include "store/storage/repository.h"
#include "tests/store/support/store_test_util.h"

namespace kavlo::store::search::test_fixture {

inline const std::filesystem::path FIXTURE =
    std::filesystem::path(KAVLO_TEST_DATA) / "store" / "data" / "search" / "logbook";
inline const std::string BOM = "\xEF\xBB\xBF";

struct Root {
    kavlo::test::TempDir dir;
    storage::Repository repo{dir.path()};
    Root() { std::filesystem::copy(FIXTURE, repo.book); }
    std::filesystem::path log(const std::string& name) const { return repo.book / name; }
};

inline Criteria station(std::string own = "JE7QWX", bool portable = true) {
    Criteria c;
    c.own = std::move(own);
    c.portable = portable;
    return c;
}

// "file:line" of every hit, in result order.
inline std::vector<std::string> keys(const Results& r) {
    std::vector<std::string> out;
    for (const Hit& h : r.hits)
        out.push_back(kit::path_utf8(h.path().filename()) + ":" + std::to_string(h.line));
    return out;
}

}  // namespace kavlo::store::search::test_fixture
