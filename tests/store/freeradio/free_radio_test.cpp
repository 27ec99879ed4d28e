// Free-radio callsigns, models, log names and discovery, the creation of an empty log, and the record's
// rules: a free-radio log takes only free-radio validation and an amateur log only amateur validation,
// whatever record is handed to the session, on a real temporary data root.

#include "store/freeradio/free_radio.h"

#include <gtest/gtest.h>

#include <map>

#include "store/kit/errors.h"
#include "store/logfile/kv_format.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "tests/store/support/child_process.h"
#include "tests/store/support/store_test_util.h"

namespace kavlo::store::freeradio {
using namespace kit;
using namespace logfile;
using namespace storage;
namespace {

namespace fs = std::filesystem;
using kavlo::test::Child;
using kavlo::test::names_in;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;

using kavlo::test::BOM;
// Follows the field's label in the refusal text. The label is the own station's unless the caller
// passes another one, so the tests put it in front themselves.
const std::string CALL_REFUSED = "は平仮名と英数字で入力してください。漢字・カナは使用しません。";

// The failure's text, or "<ok> " and the result.
template <class F>
std::string outcome(F&& f) {
    // The prefix keeps an accepted value apart from a refusal even when that value is empty.
    // Exceptions not derived from std::invalid_argument pass through and fail the test.
    try {
        return "<ok> " + f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
}

// Every file below a folder with its bytes: what "nothing was written" is compared with.
using kavlo::test::tree;

TEST(FreeRadioCall, NormalisationAndTheAcceptedCharacters) {
    struct Case {
        std::string value, label, expected;
    };
    // Spaces are trimmed at both ends, the ideographic one included, but refused inside a call. A
    // value of nothing but spaces gets the "enter a call" text instead. The hiragana repeat marks
    // ゞ and ゝ are accepted, while the katakana ヽ and the long-vowel mark ー are not. Broken UTF-8
    // is refused with the ordinary message.
    const std::vector<Case> cases = {
        // katakana (full- and half-width) to hiragana, full-width letters and digits to A-Z and 0-9
        {"サイタマｘｘ０００", "", "<ok> さいたまXX000"},
        {"ｻｲﾀﾏxx000", "", "<ok> さいたまXX000"},
        {"ｶﾞﾝﾏ1", "", "<ok> がんま1"},
        {"ヴァヶ1", "", "<ok> ゔぁゖ1"},
        {"　さいたまxx000　", "", "<ok> さいたまXX000"},
        {"ゞゝ1", "", "<ok> ゞゝ1"},
        {"さいたま XX000", "", "自局コールサイン" + CALL_REFUSED},
        {"さいたまー1", "", "自局コールサイン" + CALL_REFUSED},
        {"ヽ1", "", "自局コールサイン" + CALL_REFUSED},
        {"埼玉XX000", "", "自局コールサイン" + CALL_REFUSED},
        {"さいたま_1", "", "自局コールサイン" + CALL_REFUSED},
        {"ABC/1", "", "自局コールサイン" + CALL_REFUSED},
        {"é1", "", "自局コールサイン" + CALL_REFUSED},
        {std::string("\xFF") + "1", "", "自局コールサイン" + CALL_REFUSED},
        {"", "", "自局コールサインを入力してください。"},
        {" \t　", "", "自局コールサインを入力してください。"},
        {"", "相手コールサイン", "相手コールサインを入力してください。"},
        {"カンジ漢", "相手コールサイン", "相手コールサイン" + CALL_REFUSED},
    };
    // An empty label in the table stands for a call without that argument, which is how the
    // default label gets tested.
    for (const Case& c : cases) {
        const std::string got = outcome([&] {
            return c.label.empty() ? validate_free_call(c.value) : validate_free_call(c.value, c.label);
        });
        EXPECT_EQ(got, c.expected) << c.value;
    }
    // Normalisation alone keeps what the rule then refuses.
    EXPECT_EQ(normalize_free_call(" ｻｲﾀﾏ ｘ-ー "), "さいたま X-ー");
    // Half-width katakana and the full-width letter are both converted, so this function does more
    // than shift katakana to hiragana.
    EXPECT_EQ(katakana_to_hiragana("ｻｲﾀﾏＡ"), "さいたまA");
}

// A blank model is valid and comes back empty, which free_filename turns into a name without a
// model part. The forbidden characters are looked for after normalisation: the full-width ？ and
// the full-width closing dot are refused like their ASCII forms. Inner spaces and underscores are
// kept.
TEST(FreeRadioModel, FileNameSafeTextOnly) {
    const std::string refused = std::string(MODEL_MESSAGE);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"IC-DPR6", "<ok> IC-DPR6"},
        {"  IC DPR6 ", "<ok> IC DPR6"},
        {"ＩＣ－ＤＰＲ６", "<ok> IC-DPR6"},
        {"A_B", "<ok> A_B"},
        {"無線機.1", "<ok> 無線機.1"},
        {"   ", "<ok> "},
        {"", "<ok> "},
        {"A/B", refused},
        {"A\\B", refused},
        {"A:B", refused},
        {"A？", refused},  // full-width, a "?" after NFKC
        {"A*", refused},
        {"A<B>", refused},
        {"\"A\"", refused},
        {"A|B", refused},
        {"A\tB", refused},
        {"A\x01", refused},
        {"DPR6.", refused},
        {"DPR6．", refused},
        {"\xFF", refused},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(outcome([&] { return validate_model(value); }), expected) << value;
}

TEST(FreeRadioKinds, DefaultsAndRefusal) {
    // A kind missing from the table below makes expected.at throw, so adding a kind to FREE_TYPES
    // fails this test until its band and mode are entered here.
    ASSERT_EQ(FREE_TYPES.size(), TYPE_RADIO.size());
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"CB", {"27", "AM"}},     {"LCR", {"142/146", "DIGITAL"}}, {"DCR", {"351", "DIGITAL"}},
        {"UHFCB", {"422", "FM"}}, {"特小", {"422", "FM"}},         {"BLU", {"2400", "DIGITAL"}},
        {"ETC", {"N/A", "N/A"}},
    };
    for (std::string_view kind : FREE_TYPES)
        EXPECT_EQ(radio_values(kind), expected.at(std::string(kind))) << kind;
    // The kind is compared exactly: "dcr" is refused although DCR exists, and an empty kind is
    // refused too.
    for (const char* kind : {"PMR", "dcr", ""}) {
        EXPECT_EQ(outcome([&] { return radio_values(kind).first; }), "フリラの種類を選択してください。")
            << kind;
    }
}

TEST(FreeRadioNames, FileNamesAndIdentities) {
    struct Name {
        int year;
        std::string call, kind, model, expected;
    };
    // Call and model are normalised before they enter the name, and the year is padded to four
    // digits, so 987 becomes 0987. In the last case the call, the kind and the model are all bad,
    // and the call's message wins.
    const std::vector<Name> names = {
        {2026, "さいたまXX000", "DCR", "", "<ok> 2026_さいたまXX000_DCR.txt"},
        {2026, "さいたまXX000", "DCR", "IC DPR6", "<ok> 2026_さいたまXX000_DCR_IC DPR6.txt"},
        {2026, "ｻｲﾀﾏxx000", "特小", " A_B ", "<ok> 2026_さいたまXX000_特小_A_B.txt"},
        {987, "A1", "CB", "", "<ok> 0987_A1_CB.txt"},
        {2026, "さいたまXX000", "PMR", "", "フリラの種類を選択してください。"},
        {2026, "さいたまXX000", "DCR", "A/B", std::string(MODEL_MESSAGE)},
        {2026, "埼玉", "PMR", "A/B", "自局コールサイン" + CALL_REFUSED},
    };
    for (const Name& n : names) {
        EXPECT_EQ(outcome([&] { return free_filename(n.year, n.call, n.kind, n.model); }), n.expected)
            << n.call;
    }

    struct Identity {
        std::string name;
        std::optional<FreeFileIdentity> expected;
    };
    // The model is whatever follows the kind and its underscore, so 特小_A_B gives the model "A_B"
    // and not a further field. DCR_ with nothing after it is no log name, and neither is one with
    // a longer kind such as DCRX. Kind and extension are case-sensitive. Broken UTF-8 gives no
    // identity and no exception.
    const std::vector<Identity> identities = {
        {"2026_さいたまXX000_DCR.txt", FreeFileIdentity{"2026", "さいたまXX000", "DCR", ""}},
        {"2026_さいたまXX000_DCR_IC DPR6.txt", FreeFileIdentity{"2026", "さいたまXX000", "DCR", "IC DPR6"}},
        {"2026_さいたまXX000_特小_A_B.txt", FreeFileIdentity{"2026", "さいたまXX000", "特小", "A_B"}},
        {"2026_さいたまXX000_UHFCB.txt", FreeFileIdentity{"2026", "さいたまXX000", "UHFCB", ""}},
        {"2026_JE7QWX_CB_x.txt", FreeFileIdentity{"2026", "JE7QWX", "CB", "x"}},
        {"2026_さいたまXX000_PMR.txt", std::nullopt},
        {"2026_さいたまXX000_DCRX.txt", std::nullopt},
        {"2026_さいたまXX000_dcr.txt", std::nullopt},
        {"2026_さいたまXX000_DCR_.txt", std::nullopt},
        {"2026_さいたまXX000_DCR.TXT", std::nullopt},
        {"2026__DCR.txt", std::nullopt},
        {"26_さいたま_DCR.txt", std::nullopt},
        {"2026_さいたまXX000.txt", std::nullopt},
        {"2026_\xFF_DCR.txt", std::nullopt},
    };
    for (const Identity& i : identities) {
        // No file of this name is created by the test, so the identity has to come from the path's
        // text.
        EXPECT_EQ(free_file_identity(fs::path("/data/logbook_flr") / utf8_path(i.name)), i.expected)
            << i.name;
    }
}

// Gives each test its own data root. The declaration order of the two members matters: repo is
// built from dir.path(), so dir must be constructed first, and it is also destroyed last, after
// repo.
class FreeRadioRoot : public ::testing::Test {
  protected:
    TempDir dir;
    Repository repo{dir.path()};
    fs::path log(const std::string& name) const { return repo.free_book / utf8_path(name); }
    // The default content is a byte order mark and nothing else, the same as a log that
    // ensure_free_logbook has just created.
    void put(const std::string& name, const std::string& bytes = BOM) const { spit(log(name), bytes); }
    // Reduces paths to file names for short comparisons, and checks on the way that every path
    // lies directly in the free-radio folder, which the bare names would no longer show.
    std::vector<std::string> names(const std::vector<fs::path>& paths) const {
        std::vector<std::string> out;
        for (const fs::path& p : paths) {
            EXPECT_EQ(p.parent_path(), repo.free_book);
            out.push_back(path_utf8(p.filename()));
        }
        return out;
    }
};

TEST_F(FreeRadioRoot, DiscoveryFiltersAndOrders) {
    // Three of these names must be filtered out: the unknown kind PMR, notes.txt, and the one
    // ending in .bak.
    for (const char* name :
         {"2026_さいたまXX000_DCR.txt", "2025_さいたまXX000_DCR.txt", "2026_さいたまXX000_DCR_IC DPR6.txt",
          "2026_さいたまXX000_特小_ic-4188.txt", "2026_さいたまXX000_特小_IC-4100.txt",
          "2024_さいたまXX000_特小_IC-4100.txt", "2026_abc1_CB.txt", "2026_ABC2_CB.txt",
          "2026_さいたまXX000_PMR.txt", "notes.txt", "2026_さいたまXX000_DCR.txt.bak"}) {
        put(name);
    }
    fs::create_directories(log("2026_さいたまXX000_ETC.txt"));  // a folder is no log
    spit(repo.book / "2026_JE7QWX_.txt", BOM);                  // nor is an amateur log

    // Years ascend first. Within 2026, abc1 comes before ABC2, which plain byte order would
    // reverse because capitals sort before small letters.
    EXPECT_EQ(names(free_files(repo)),
              (std::vector<std::string>{
                  "2024_さいたまXX000_特小_IC-4100.txt", "2025_さいたまXX000_DCR.txt", "2026_abc1_CB.txt",
                  "2026_ABC2_CB.txt", "2026_さいたまXX000_DCR.txt", "2026_さいたまXX000_DCR_IC DPR6.txt",
                  "2026_さいたまXX000_特小_IC-4100.txt", "2026_さいたまXX000_特小_ic-4188.txt"}));
    // The call asked for is normalised before the comparison, so half-width katakana and small
    // letters find さいたまXX000. No model is given, so logs with and without one are returned.
    EXPECT_EQ(names(free_files(repo, "ｻｲﾀﾏxx000", "DCR")),
              (std::vector<std::string>{"2025_さいたまXX000_DCR.txt", "2026_さいたまXX000_DCR.txt",
                                        "2026_さいたまXX000_DCR_IC DPR6.txt"}));
    // An empty model is a filter of its own: it selects logs without a model, while leaving the
    // argument out selects any. The IC DPR6 log found above is therefore absent here.
    EXPECT_EQ(names(free_files(repo, "さいたまXX000", "DCR", "")),
              (std::vector<std::string>{"2025_さいたまXX000_DCR.txt", "2026_さいたまXX000_DCR.txt"}));
    // std::nullopt for call and kind means no filter on them.
    EXPECT_EQ(names(free_files(repo, std::nullopt, std::nullopt, "IC DPR6")),
              (std::vector<std::string>{"2026_さいたまXX000_DCR_IC DPR6.txt"}));
    EXPECT_TRUE(free_files(repo, "ABC1").empty());  // the file's call is "abc1", compared exactly

    // A call is listed once however many logs it has: さいたまXX000 has six here, across years, kinds
    // and models.
    EXPECT_EQ(free_station_calls(repo), (std::vector<std::string>{"abc1", "ABC2", "さいたまXX000"}));
    // IC-4100 occurs in 2024 and in 2026 but is listed once.
    EXPECT_EQ(free_models(repo, "特小"), (std::vector<std::string>{"IC-4100", "ic-4188"}));
    EXPECT_TRUE(free_models(repo, "CB").empty());
    // Without a kind the result is a map by kind. CB has logs but none with a model, so it gets no
    // entry at all, not an empty list.
    EXPECT_EQ(free_models(repo), (std::map<std::string, std::vector<std::string>>{
                                     {"DCR", {"IC DPR6"}}, {"特小", {"IC-4100", "ic-4188"}}}));
    // A profile is one combination of call, kind and model, with the years of its logs. These
    // years run newest first, the opposite of the order free_files uses, and a log without a model
    // forms a profile separate from one with a model.
    EXPECT_EQ(free_profiles(repo), (std::vector<FreeProfile>{
                                       {"abc1", "CB", "", {"2026"}},
                                       {"ABC2", "CB", "", {"2026"}},
                                       {"さいたまXX000", "DCR", "", {"2026", "2025"}},
                                       {"さいたまXX000", "DCR", "IC DPR6", {"2026"}},
                                       {"さいたまXX000", "特小", "IC-4100", {"2026", "2024"}},
                                       {"さいたまXX000", "特小", "ic-4188", {"2026"}},
                                   }));
}

// Nothing is put into the data root here. A missing folder has to read as having no logs and not
// raise an error.
TEST_F(FreeRadioRoot, DiscoveryWithoutTheFolder) {
    EXPECT_TRUE(free_files(repo).empty());
    EXPECT_TRUE(free_profiles(repo).empty());
    EXPECT_TRUE(free_models(repo).empty());
}

TEST_F(FreeRadioRoot, EnsureCreatesOnlyTheByteOrderMarkAndNeverTouchesAnExistingFile) {
    // The date supplies just the year of the file name; the call is normalised as in
    // free_filename.
    const fs::path path = ensure_free_logbook(repo, "サイタマxx000", "DCR", "IC DPR6", "2026-09-09");
    EXPECT_EQ(path, log("2026_さいたまXX000_DCR_IC DPR6.txt"));
    EXPECT_EQ(slurp(path), BOM);
    // Creating the file must also enter it in repo.changed, and must leave no .kavlo- name behind
    // in the folder.
    EXPECT_TRUE(repo.changed.contains(path));
    EXPECT_TRUE(names_in(repo.free_book, ".kavlo-").empty());

    // Another day of the same year leads to the same file, which is returned as it is.
    EXPECT_EQ(ensure_free_logbook(repo, "さいたまXX000", "DCR", "IC DPR6", "2026-01-01"), path);
    EXPECT_EQ(slurp(path), BOM);

    const std::string kept = BOM + "2026-09-09 | 15:15 JST | 351 | DCR | ちば1 |  |  |  |  |  |  \\\\\r\n";
    spit(path, kept);
    // Taken after the log has been written and before the call under test. Equal bytes alone would
    // not show a file rewritten with the same content; the unchanged time does.
    const auto stamp = fs::last_write_time(path);
    EXPECT_EQ(ensure_free_logbook(repo, "さいたまXX000", "DCR", "IC DPR6", "2026-12-31"), path);
    EXPECT_EQ(slurp(path), kept);
    EXPECT_EQ(fs::last_write_time(path), stamp);
    EXPECT_EQ(
        outcome([&] { return path_utf8(ensure_free_logbook(repo, "さいたま", "PMR", "", "2026-01-01")); }),
        "フリラの種類を選択してください。");
}

TEST_F(FreeRadioRoot, EnsureCreatesNothingWhileAnotherProcessHoldsTheFolder) {
    // The folder must exist before the other process can lock it.
    fs::create_directories(repo.free_book);
    // The shell prints "held" after flock has got the lock, then becomes the sleep that keeps
    // flock waiting. With -o the lock is not handed on to that command, so the flock process
    // itself holds it.
    Child holder =
        Child::spawn({"flock", "-n", "-o", repo.free_book.string(), "-c", "echo held; exec sleep 30"});
    // Waiting for this line removes the race: without it the call below could run before the lock
    // is taken. It is fatal because the rest proves nothing without a held lock.
    ASSERT_EQ(holder.read_line(), "held");
    try {
        ensure_free_logbook(repo, "さいたまXX000", "DCR", "", "2026-09-09");
        ADD_FAILURE() << "no failure";
    } catch (const StorageError& e) {
        EXPECT_EQ(std::string(e.what()), std::string(BUSY_MESSAGE));
    }
    // The failure must come before the log is created, not after.
    EXPECT_FALSE(fs::exists(log("2026_さいたまXX000_DCR.txt")));
    // flock and the sleep are separate processes, so the whole group is ended.
    holder.kill_group();
}

TEST(FreeQSORecord, RulesAndLine) {
    struct Case {
        FreeQSO qso;
        std::string field;  // empty: valid
        std::string out;    // the line, or the message
    };
    // The first case shows what is normalised and what is not. The date 2026/9/9 becomes
    // 2026-09-09, the time 915 becomes 09:15, the band loses its spaces and "JCC 100101" keeps
    // just the number, but both places and the remarks keep their outer spaces in the line.
    const std::vector<Case> cases = {
        {FreeQSO("2026/9/9", "915", " 351 ", "dcr", "ﾄｳｷｮｳab1", "", "", " 東京都 ", "埼玉県 ", " memo ",
                 "JCC 100101"),
         "",
         "2026-09-09 | 09:15 JST | 351 | DCR | とうきょうAB1 |  |  |  東京都  | 埼玉県  |  memo  | 100101 "
         "\\\\"},
        // no report rule: anything goes in the reports, in any mode
        {FreeQSO("2026-09-09", "15:15", "27", "AM", "A1", "ﾒﾘｯﾄ5", "x", "", "", "", ""), "",
         "2026-09-09 | 15:15 JST | 27 | AM | A1 | メリット5 | x |  |  |  |  \\\\"},
        {FreeQSO("2026-02-29", "15:15", "351", "DCR", "A1", "", "", "", "", "", ""), "date",
         "DATEに実在する日付を入力してください。"},
        {FreeQSO("2026-09-09", "24:00", "351", "DCR", "A1", "", "", "", "", "", ""), "time",
         "TIMEは00:00～23:59で入力してください。"},
        {FreeQSO("2026-09-09", "15:15", "351", "DCR", "JA1-1", "", "", "", "", "", ""), "call",
         "相手コールサイン" + CALL_REFUSED},
        {FreeQSO("2026-09-09", "15:15", "351", "DCR", "", "", "", "", "", "", ""), "call",
         "相手コールサインを入力してください。"},
        {FreeQSO("2026-09-09", "15:15", "　", "DCR", "A1", "", "", "", "", "", ""), "band",
         "BANDを入力してください。"},
        {FreeQSO("2026-09-09", "15:15", "351", "", "A1", "", "", "", "", "", ""), "mode",
         "MODEを入力してください。"},
        {FreeQSO("2026-09-09", "15:15", "351", "DCR", "A1", "5|9", "", "", "", "", ""), "sent",
         "SENT内に |、改行、タブは使用できません。"},
        {FreeQSO("2026-09-09", "15:15", "351", "DCR", "A1", "", "", "", "a\nb", "", ""), "my_qth",
         "MY_QTH内に |、改行、タブは使用できません。"},
        {FreeQSO("2026-09-09", "15:15", "351", "DCR", "A1", "", "", "", "", "a\tb", ""), "remarks",
         "REMARKS内に |、改行、タブは使用できません。"},
    };
    // The expected field decides which way a case must go. A bad record that is accepted fails on
    // the non-empty field, and a good one that is refused fails in the handler, where the reported
    // field is compared with an empty one.
    for (Case c : cases) {
        try {
            const std::string line = c.qso.to_kv();
            EXPECT_EQ(c.field, "") << line;
            EXPECT_EQ(line, c.out);
        } catch (const InputError& e) {
            EXPECT_EQ(e.field, c.field) << c.out;
            EXPECT_EQ(std::string(e.what()), c.out);
        }
    }
}

// The rules travel with the record as data: a FreeQSO handled as a QSO (copied, sliced, serialised)
// keeps them, and equality looks at the eleven fields only.
TEST(FreeQSORecord, ACopyAsQSOKeepsTheFreeRadioRules) {
    const FreeQSO typed("2026-09-09", "15:15", "351", "dcr", "ちば1", "", "", "", "", "", "");
    // Assigning to the base type drops whatever FreeQSO adds. The rules survive because they are a
    // data member of QSO; rules held in an overridden function would be lost here.
    QSO sliced = typed;
    EXPECT_EQ(sliced.rules, RecordRules::free_radio);
    EXPECT_EQ(serialize_qso(sliced), "2026-09-09 | 15:15 JST | 351 | DCR | ちば1 |  |  |  |  |  |  \\\\");
    // A line of text does not say which rules it was written under, so a parsed record comes back
    // tagged as amateur. The session or the caller has to set the right rules afterwards.
    QSO read_back = parse(BOM + serialize_qso(sliced) + "\r\n").qso(0);
    EXPECT_EQ(read_back.rules, RecordRules::amateur);
    EXPECT_EQ(read_back, sliced);
    EXPECT_THROW(read_back.validate(), InputError);  // a hiragana call is no amateur call
    // Building a FreeQSO from a plain QSO tags it again, and the same fields that were refused a
    // line earlier now validate.
    FreeQSO again(read_back);
    EXPECT_NO_THROW(again.validate());
}

// Adds nothing to the fixture; it gives the session tests a suite name of their own.
class SessionRules : public FreeRadioRoot {};

// Each log folder applies its own rules, whatever record it is given; a refused record writes nothing.
TEST_F(SessionRules, EachFolderValidatesWithItsOwnRules) {
    const fs::path free_log = log("2026_さいたまXX000_DCR.txt");
    const fs::path amateur_log = repo.path_for("JE7QWX", "", "2026-09-09");

    // An amateur-tagged record with a hiragana call and an odd report enters the free-radio log.
    Session free_session = repo.open(free_log);
    QSO plain{"2026-09-09", "15:15", "351", "dcr", "ﾁﾊﾞ1", "5", "", "", "", "", ""};
    free_session.append(plain, false);
    // append works on the caller's record and not on a copy: it replaces the rules with those of
    // the folder, so the change is visible here.
    EXPECT_EQ(plain.rules, RecordRules::free_radio);
    EXPECT_EQ(slurp(free_log),
              BOM + "2026-09-09 | 15:15 JST | 351 | DCR | ちば1 | 5 |  |  |  |  |  \\\\\r\n");

    // A free-radio record meets the amateur rules in an amateur log: its call, then its reports.
    Session amateur_session = repo.open(amateur_log);
    // Taken once both sessions are open and the free-radio log is written, so a difference later
    // can come from the refused appends alone.
    const std::map<std::string, std::string> before = tree(dir.path());
    struct Refused {
        FreeQSO qso;
        std::string field, message;
    };
    // The first record fails on its hiragana call. The second has a valid amateur call and gets as
    // far as the reports, where "5" is no FM report; the free-radio log above took the same "5"
    // without complaint.
    const std::vector<Refused> refused = {
        {FreeQSO("2026-09-09", "15:15", "430", "FM", "ちば1", "", "", "", "", "", ""), "call",
         "相手コールサインを入力してください。"},
        {FreeQSO("2026-09-09", "15:15", "430", "FM", "JA1AAA", "5", "59", "", "", "", ""), "sent",
         "送信RST: Modeに合うレポートを入力してください。"},
    };
    // Copied, because append changes the record it is given.
    for (Refused r : refused) {
        try {
            amateur_session.append(r.qso);
            ADD_FAILURE() << "appended " << r.qso.call;
        } catch (const InputError& e) {
            EXPECT_EQ(e.field, r.field);
            EXPECT_EQ(std::string(e.what()), r.message);
        }
        // The folder's rules are set before validation, so the record keeps the amateur tag even
        // though the append failed.
        EXPECT_EQ(r.qso.rules, RecordRules::amateur);
    }
    // Comparing the whole tree also catches a stray new file, such as a log created before its
    // first record was refused.
    EXPECT_EQ(tree(dir.path()), before);

    // The report tolerance of contest logs has no meaning for free-radio logs, and edit follows the
    // same rules as append.
    QSO edited{"2026-09-09", "15:16", "351", "DCR", "ぐんま2", "", "", "", "", "", ""};
    // Records are numbered from 1 here, while parse(...).qso() counts from 0. The empty result
    // means that the record stayed in its file; a move to another year returns the new path.
    EXPECT_FALSE(free_session.edit(1, &edited, true).has_value());
    EXPECT_EQ(slurp(free_log),
              BOM + "2026-09-09 | 15:16 JST | 351 | DCR | ぐんま2 |  |  |  |  |  |  \\\\\r\n");
    // The slash is outside the characters a free-radio call may have, so edit refuses the record
    // as append would.
    QSO bad_edit{"2026-09-09", "15:16", "351", "DCR", "JA1AAA/", "", "", "", "", "", ""};
    EXPECT_THROW(free_session.edit(1, &bad_edit), InputError);
}

TEST_F(SessionRules, AFreeRadioContactChangingYearMovesThroughTheFreeRadioJournalAndLock) {
    // Source and target differ in the year alone; call, kind and model are carried over into the
    // new name.
    const fs::path source = log("2026_さいたまXX000_特小_IC-4188.txt");
    const fs::path target = log("2025_さいたまXX000_特小_IC-4188.txt");
    const std::string stay = "2026-09-09 | 15:16 JST | 422 | FM | ぐんま2 |  |  |  |  |  |  \\\\";
    // Two records, so that the move can be checked from both sides: the first leaves, and the
    // second must remain byte for byte.
    put(path_utf8(source.filename()),
        BOM + "2026-09-09 | 15:15 JST | 422 | FM | ちば1 |  |  |  |  |  |  \\\\\r\n" + stay + "\r\n");

    // While another process holds logbook_flr, the move writes nothing.
    Session session = repo.open(source);
    {
        Child holder =
            Child::spawn({"flock", "-n", "-o", repo.free_book.string(), "-c", "echo held; exec sleep 30"});
        ASSERT_EQ(holder.read_line(), "held");
        // Taken while the lock is held and after the session was opened, so it covers exactly what
        // the blocked edit might write in either log or in the journal.
        const std::map<std::string, std::string> before = tree(dir.path());
        QSO moved{"2025-12-31", "23:59", "422", "fm", "ﾁﾊﾞ1", "", "", "", "", "", ""};
        EXPECT_THROW(session.edit(1, &moved), StorageError);
        EXPECT_EQ(tree(dir.path()), before);
        // The other process must be gone before the edit below, which would otherwise run into the
        // same lock.
        holder.kill_group();
    }

    // A fresh record, because the failed edit was given the first one by pointer and may have
    // changed it.
    QSO moved{"2025-12-31", "23:59", "422", "fm", "ﾁﾊﾞ1", "", "", "", "", "", ""};
    // The session opened before the lock was taken is used again: a blocked move must leave it
    // able to carry out the same edit later.
    EXPECT_EQ(session.edit(1, &moved), target);
    // The new file starts with its own byte order mark and holds the normalised record: mode FM,
    // call ちば1.
    EXPECT_EQ(slurp(target), BOM + "2025-12-31 | 23:59 JST | 422 | FM | ちば1 |  |  |  |  |  |  \\\\\r\n");
    EXPECT_EQ(slurp(source), BOM + stay + "\r\n");
    // One finished journal entry in the free-radio folder, and no year_moves folder at all, shows
    // that the move did not pass through the journal of the amateur logs.
    EXPECT_EQ(names_in(dir / "bak" / "year_moves_flr", "", ".done.json").size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "bak" / "year_moves"));
    EXPECT_TRUE(repo.changed.contains(target));
}

}  // namespace
}  // namespace kavlo::store::freeradio
