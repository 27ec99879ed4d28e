/*
 * Checks that patched_bytes turns an opened log and a list of line numbers with field patches into
 * the complete new bytes of the file. Each test lays raw bytes on disk through OneLog, which opens
 * them as a session, and hands that session to patched_bytes. Results are compared as whole
 * strings, so one shifted space or line ending fails the test. The refusals are told apart by
 * type: StorageError with an exact message for a patch or line that can't be corrected,
 * std::invalid_argument for a line number outside the file.
 */
#include "store/storage/log_fields.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "store/kit/errors.h"
#include "store/storage/repository.h"
#include "tests/store/support/store_test_util.h"

namespace kavlo::store::storage {
using namespace kit;
using namespace logfile;
namespace {

using kavlo::test::BOM;
// Stops right at the seventh bar, without a space, so that each text appended to it decides the
// spacing in front of his_qth itself.
const std::string HEAD = "2026-09-09 | 15:15 JST | 7 | CW | JE7QWX | 599 | 599 |";

// One log with the given bytes in a fresh data root, opened as a session.
struct OneLog {
    // Declaration order matters: repo is built from dir's path, and session is initialised by
    // open(), which already uses repo.
    test::TempDir dir;
    Repository repo{dir.path()};
    Session session;
    explicit OneLog(const std::string& bytes) : session(open(bytes)) {}
    Session open(const std::string& bytes) {
        const auto path = repo.book / "2026_JE7QWX_.txt";
        test::spit(path, bytes);
        return repo.open(path);
    }
};

TEST(PatchedBytes, CodeGainsItsColumnBeforeTheEndingAndNothingElseMoves) {
    const std::string other1 =
        "DATE | TIME | BAND | MODE | HIS CALLSIGN | RSTs | RSTr | HIS QTH | MY QTH | RMKS\r\n";
    const std::string other2 =
        "2026-09-10 | 08:00 JST | 430 | FM | JF9XQB | 59 | 59 |  東京 |  |  |  \\\\\r\n";
    const std::string bytes =
        BOM + other1 + HEAD + "  Tokyo | Sendai | BURO \\\\\r\n" + other2 + "\r\n" + HEAD + " a | b | c \\\\";
    OneLog log(bytes);
    const std::string out =
        patched_bytes(log.session, {{2, {{"code", "100101"}}}, {5, {{"his_qth", "Chiba"}}}});
    EXPECT_EQ(out, BOM + other1 + HEAD + "  Tokyo | Sendai | BURO | 100101 \\\\\r\n" + other2 + "\r\n" +
                       HEAD + " Chiba | b | c \\\\");
    EXPECT_EQ(test::slurp(log.session.path), bytes) << "nothing is written";
}

TEST(PatchedBytes, KeepsTheSpacingAroundEveryPiece) {
    struct Case {
        std::string tail;  // the line after HEAD
        FieldPatch patch;
        std::string expected;
    };
    // Blanks, tabs and U+3000 around a value are padding and stay. A field of two spaces keeps one
    // on each side of its new value, and emptying " Tokyo " leaves two. A missing code column is
    // added before the closing backslashes, even behind empty remarks. The order of the patch
    // entries doesn't matter, and of two entries for one field the last wins: 2, then 3, gives 3.
    const Case cases[] = {
        {"  Tokyo  | x | y \\\\\r\n", {{"his_qth", "Chiba"}}, "  Chiba  | x | y \\\\\r\n"},
        {"  Tokyo | x | y \\\\\r\n", {{"his_qth", "千葉県"}}, "  千葉県 | x | y \\\\\r\n"},
        {"  | x | y \\\\\r\n", {{"his_qth", "Chiba"}}, " Chiba | x | y \\\\\r\n"},
        {" Tokyo | x |\u3000BURO\t \\\\ \r\n", {{"remarks", "QSL"}}, " Tokyo | x |\u3000QSL\t \\\\ \r\n"},
        {" Tokyo | x | BURO |  100101  \\\\\n", {{"code", "200202"}}, " Tokyo | x | BURO |  200202  \\\\\n"},
        {" Tokyo | x | BURO |100101\\\\\n", {{"code", "200202"}}, " Tokyo | x | BURO |200202\\\\\n"},
        {" Tokyo | x |  BURO  | 100101 \\\\\r\n",
         {{"remarks", "QSL"}},
         " Tokyo | x |  QSL  | 100101 \\\\\r\n"},
        {" Tokyo | x |  \\\\\r\n", {{"code", "100101"}}, " Tokyo | x |  | 100101 \\\\\r\n"},
        {" Tokyo | x | BURO \\\\\r\n", {{"code", "1"}, {"remarks", "Q"}}, " Tokyo | x | Q | 1 \\\\\r\n"},
        {" Tokyo | x | BURO \\\\\r\n", {{"remarks", "Q"}, {"code", "1"}}, " Tokyo | x | Q | 1 \\\\\r\n"},
        {" Tokyo | x | BURO \\\\", {{"code", "100101"}, {"his_qth", ""}}, "  | x | BURO | 100101 \\\\"},
        {" Tokyo | x | BURO | 1 \\\\\r\n", {{"code", "2"}, {"code", "3"}}, " Tokyo | x | BURO | 3 \\\\\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        OneLog log(HEAD + c.tail);
        EXPECT_EQ(patched_bytes(log.session, {{1, c.patch}}), HEAD + c.expected);
    }
}

TEST(PatchedBytes, RefusesBeforeAnythingIsWritten) {
    const std::string clean = BOM + "DATE | TIME | BAND\r\n" + HEAD + " Tokyo | x | BURO \\\\\r\n";
    const std::string unclean = clean + HEAD + " a | b | c | 1 \r\n";
    struct Case {
        int line;
        FieldPatch patch;
        std::string message;
    };
    // One refused field refuses the whole patch, even beside a valid his_qth. Outer blanks in a
    // value can't be told from padding when read back, hence the failed comparison. The NUL case
    // needs its explicit length 3, or the string would end after "a".
    const Case cases[] = {
        {2, {{"call", "JA1ABC"}}, "一括補正の対象外項目です。"},
        {2, {{"his_qth", "Chiba"}, {"date", "2026-09-10"}}, "一括補正の対象外項目です。"},
        {2, {{"remarks", "a|b"}}, "項目内に区切り文字を使用できません。"},
        {2, {{"remarks", "a\\\\b"}}, "項目内に区切り文字を使用できません。"},
        {2, {{"his_qth", "a\rb"}}, "項目内に区切り文字を使用できません。"},
        {2, {{"code", "1\n"}}, "項目内に区切り文字を使用できません。"},
        {2, {{"remarks", "QSL "}}, "補正内容の照合に失敗しました。"},
        {2, {{"his_qth", "\u3000Chiba"}}, "補正内容の照合に失敗しました。"},
        {2, {{"remarks", "a\tb"}}, "補正後のログ形式を確認できません。"},
        {2, {{"remarks", std::string("a\0b", 3)}}, "補正後のログ形式を確認できません。"},
        {2, {{"remarks", "a\u2028b"}}, "補正後のログ形式を確認できません。"},
        {2, {{"remarks", "\xFF"}}, "補正後のログ形式を確認できません。"},
        {1, {{"remarks", "x"}}, "形式不正の交信は更新できません。"},
        {3, {{"remarks", "x"}}, "形式不正の交信は更新できません。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string& bytes = c.line == 3 ? unclean : clean;
        OneLog log(bytes);
        try {
            patched_bytes(log.session, {{c.line, c.patch}});
            ADD_FAILURE() << "no failure";
        } catch (const StorageError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(test::slurp(log.session.path), bytes);
    }
    OneLog log(clean);
    EXPECT_THROW(patched_bytes(log.session, {{3, {{"remarks", "x"}}}}), std::invalid_argument);
    EXPECT_THROW(patched_bytes(log.session, {{0, {{"remarks", "x"}}}}), std::invalid_argument);
}

}  // namespace
}  // namespace kavlo::store::storage
