// The award and party workspace offscreen on a fixture data root (two yearly logs of JE7QWX, one of
// JE7QWX/1, the shipped country table, a small AJA master) with the scripted prompter and file choosers.

#include "app/awards/activity_dialog.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <nlohmann/json.hpp>

#include "app/kit/file_chooser.h"
#include "awards/award_ledger.h"
#include "store/kit/json_text.h"
#include "store/search/search.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using kavlo::awards::ActivityDialog;
using kavlo::test::qt;
using kavlo::test::ScriptedPrompter;
using kavlo::test::slurp;
using kavlo::test::spit;
using nlohmann::ordered_json;

namespace {

std::string rec(const std::string& date, const std::string& time, const std::string& band,
                const std::string& call, const std::string& remarks, const std::string& code) {
    return date + " | " + time + " JST | " + band + " | CW | " + call + " | 599 | 599 |  |  | " + remarks +
           " | " + code + " \\\\\r\n";
}

struct Root {
    Root() {
        const fs::path book = dir.path() / "logbook";
        fs::create_directories(book);
        const std::string bom = "\xEF\xBB\xBF";
        spit(book / "2025_JE7QWX_.txt", bom + rec("2025-06-01", "10:00", "14", "JA1BBB", "CARD.R", "0102") +
                                            rec("2025-07-01", "10:00", "7", "JA1AAA", "CARD.R", "0103"));
        spit(book / "2026_JE7QWX_.txt", bom + rec("2026-01-01", "00:00", "7", "JA1CCC", "CARD.R", "0103") +
                                            rec("2026-03-01", "12:00", "7", "8J1RL/JE7QWX", "", "0104") +
                                            rec("2026-03-02", "12:00", "21", "JA1FFF", "", "0104"));
        spit(book / "2026_JE7QWX-1_.txt", bom + rec("2026-05-05", "09:00", "7", "JA2GGG", "CARD.R", "0102"));
        const fs::path db = dir.path() / "config" / "db";
        fs::create_directories(db);
        for (const char* name : {"cty.dat", "cty_meta.json", "country_history.json"})
            fs::copy_file(fs::path(KAVLO_TEST_DATA) / ".." / "assets" / "config" / "db" / name, db / name);
        spit(
            db / "aja_locations.json",
            R"({"schema": 1, "rows": [{"code": "0102", "name": "函館市", "prefecture": "北海道", "kind": "city"},
                          {"code": "0103", "name": "小樽市", "prefecture": "北海道", "kind": "city"},
                          {"code": "0104", "name": "旭川市", "prefecture": "北海道", "kind": "city"}]})");
    }
    fs::path path() const { return dir.path(); }
    kavlo::test::TempDir dir;
};

struct Fixture {
    explicit Fixture(bool award, std::vector<kavlo::store::search::Hit> hits = {})
        : dialog(
              std::make_unique<ActivityDialog>(repo, "JE7QWX", nullptr, award, std::move(hits), &prompter)) {}
    template <class W>
    W* find(const char* name) const {
        W* w = dialog->findChild<W*>(QString::fromLatin1(name));
        if (w == nullptr) qFatal("no widget %s", name);
        return w;
    }
    QPushButton* button(const QString& text) const {
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        qFatal("no button %s", qPrintable(text));
    }
    void choose(const QString& kind) {
        auto* combo = find<QComboBox>("kind");
        combo->setCurrentIndex(combo->findData(kind));
    }
    void tick_own(const QString& call, bool on = true) {
        auto* own = find<QListWidget>("own");
        for (int i = 0; i < own->count(); ++i)
            if (own->item(i)->text() == call) own->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    QString status() const { return dialog->status(); }
    void reopen(bool award) {
        dialog.reset();
        dialog = std::make_unique<ActivityDialog>(repo, "JE7QWX", nullptr, award,
                                                  std::vector<kavlo::store::search::Hit>{}, &prompter);
    }

    Root root;
    kavlo::store::storage::Repository repo{root.path()};
    ScriptedPrompter prompter;
    std::unique_ptr<ActivityDialog> dialog;
};

}  // namespace

class ActivityDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void extraction_and_guard() {
        Fixture f(true);
        QCOMPARE(f.dialog->windowTitle(), QStringLiteral("アワード — Kavlo"));
        f.choose("JCC");
        f.button("候補を抽出して確認一覧へ")->click();
        QCOMPARE(f.status(),
                 QStringLiteral("候補を 3件抽出しました。 確認・選択タブで内容を確認してください。"));
        QCOMPARE(f.find<QTabWidget>("tabs")->currentIndex(), 1);
        auto* model = f.dialog->model();
        QCOMPARE(model->rowCount(), 3);
        // Units 0102, 0103, 0103: the second 0103 row is left unticked.
        QCOMPARE(model->index(2, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QCOMPARE(f.dialog->selected().size(), std::size_t(2));
        QVERIFY(f.find<QLabel>("summary")->text().startsWith(
            QStringLiteral("候補 3行 ／ 選択 2行 ／ 異なる単位 2")));

        // An edited unit cell counts in the selection.
        model->setData(model->index(2, 7), QStringLiteral("0199"), Qt::EditRole);
        model->setData(model->index(2, 0), Qt::Checked, Qt::CheckStateRole);
        QVERIFY(f.dialog->selected()[2]["unit"] == "0199");

        f.find<QPushButton>("review_next")->click();
        QVERIFY(f.find<QPlainTextEdit>("preview")->toPlainText().startsWith(QStringLiteral("0102\tJA1BBB")));

        // Another process appends to a source log: outputs and application records refuse.
        const fs::path log = f.root.path() / "logbook" / "2026_JE7QWX_.txt";
        spit(log, *slurp(log) + rec("2026-10-01", "10:00", "7", "JA1ZZZ", "CARD.R", "0102"));
        f.button("プレビューを更新")->click();
        QVERIFY(f.find<QPlainTextEdit>("preview")->toPlainText().startsWith(
            QStringLiteral("プレビューを作成できません。\n")));
        QVERIFY(f.status().contains(QStringLiteral("変更")));
        f.find<QLineEdit>("level")->setText("JCC200");
        const auto before = slurp(f.dialog->ledger().path);
        f.button("今回選択した交信を申請履歴へ記録…")->click();
        QCOMPARE(slurp(f.dialog->ledger().path), before);

        // A changed marker makes the scope stale.
        f.button("候補を抽出して確認一覧へ")->click();
        f.button("プレビューを更新")->click();
        QVERIFY(f.find<QPlainTextEdit>("preview")->toPlainText().startsWith(QStringLiteral("0102\tJA1BBB")));
        f.find<QLineEdit>("marker")->setText("CARD");
        f.button("プレビューを更新")->click();
        QCOMPARE(f.status(), QStringLiteral("抽出条件が変わりました。候補を再抽出してください。"));
    }

    void party_refuses_two_own_calls_and_hand_off() {
        Fixture f(false);
        QCOMPARE(f.dialog->windowTitle(), QStringLiteral("QSOパーティー — Kavlo"));
        f.tick_own("JE7QWX/1");
        f.button("候補を抽出して確認一覧へ")->click();
        QCOMPARE(f.status(), QStringLiteral("候補を抽出できません：パーティーは自局を1つ選択してください。"));
        QCOMPARE(f.prompter.seen.last().title, QStringLiteral("アワード候補の抽出"));

        kavlo::store::search::Criteria criteria;
        criteria.own = "JE7QWX";
        criteria.portable = true;
        std::vector<kavlo::store::search::Hit> hits = kavlo::store::search::search(f.repo, criteria).hits;
        std::vector<kavlo::store::search::Hit> one = hits;
        std::erase_if(one, [](const auto& h) { return h.own != "JE7QWX"; });
        Fixture handed(false, one);
        QVERIFY(handed.dialog->findChildren<QLabel*>().size() > 0);
        bool note = false;
        for (QLabel* l : handed.dialog->findChildren<QLabel*>())
            note |= l->text().startsWith(QStringLiteral("ログ検索でチェックした交信を使用中です。")) &&
                    !l->isHidden();
        QVERIFY(note);
        QCOMPARE(handed.find<QTabWidget>("tabs")->currentIndex(), 1);
        QCOMPARE(handed.dialog->model()->rowCount(), int(one.size()));
        QVERIFY(handed.status().startsWith(QStringLiteral("ログ検索でチェックした交信を読み込みました。")));

        Fixture both(false, hits);
        QCOMPARE(both.prompter.seen.last().text,
                 QStringLiteral("候補を抽出できません：検索結果には自局を1つだけ含めてください。"));
    }

    void settings_file_is_remembered() {
        Fixture f(false);
        f.find<QLineEdit>("name")->setText(QStringLiteral("山田"));
        f.dialog->reject();
        const fs::path path = f.root.path() / "config" / "party_workspace.json";
        const std::string bytes = *slurp(path);
        QVERIFY(
            bytes.starts_with("{\n  \"info\": {\n    \"title\": \"QSO パーティ NYP（JARL）（2026）\",\n    "
                              "\"own\": \"JE7QWX\""));
        QVERIFY(bytes.find("\"name\": \"山田\"") != std::string::npos);
        QVERIFY(bytes.ends_with("\n  },\n  \"sent\": \"\"\n}"));

        spit(path, "[1, 2]");
        f.reopen(false);
        QCOMPARE(f.status(),
                 QStringLiteral("前回の入力設定を読めません。既存ファイルは保存時に上書きしません。"));
        f.dialog->reject();
        QCOMPARE(*slurp(path), std::string("[1, 2]"));
    }

    void a_close_that_keeps_failing_may_leave_unsaved() {
        Fixture f(true);
        // A folder where the settings file should be: every write fails.
        fs::create_directories(f.root.path() / "config" / "award_workspace.json" / "x");
        f.dialog->show();
        f.dialog->reject();
        QVERIFY(f.dialog->isVisible());
        QVERIFY(f.status().startsWith(QStringLiteral("入力設定を保存できません：")));
        f.prompter.answer("No");
        f.dialog->reject();
        QVERIFY(f.dialog->isVisible());
        QCOMPARE(f.prompter.seen.last().text, QStringLiteral("入力設定を保存せずに閉じますか？"));
        QCOMPARE(f.prompter.seen.last().default_button, QStringLiteral("No"));
        f.prompter.answer("Yes");
        f.dialog->reject();
        QVERIFY(!f.dialog->isVisible());
    }

    void outputs_save_and_copy() {
        Fixture f(true);
        f.choose("JCC");
        f.button("候補を抽出して確認一覧へ")->click();
        const fs::path root = f.root.path();
        fs::create_directories(root / "config");
        spit(root / "config" / "conf.cfg", "{}");
        QString answer;
        kavlo::app::kit::set_save_file_chooser([&](QWidget*, const QString& title, const QString& proposed,
                                                   const QString& filter) {
            if (title != QStringLiteral("保存") || !proposed.endsWith("award-list.tsv") || filter != "*.tsv")
                return QString();
            return answer;
        });
        answer = qt((root / "config" / "conf.cfg").string());
        f.button("ファイルに保存…")->click();
        QCOMPARE(f.status(),
                 QStringLiteral(
                     "Kavloの管理ファイルには提出ファイルを保存できません。別の保存先を選んでください。"));
        QCOMPARE(*slurp(root / "config" / "conf.cfg"), std::string("{}"));
        answer = qt((root / "award-list.tsv").string());
        f.button("ファイルに保存…")->click();
        QCOMPARE(f.status(), QStringLiteral("保存しました。元ログは変更していません。"));
        QVERIFY(slurp(root / "award-list.tsv")
                    ->starts_with("\xEF\xBB\xBF"
                                  "0102\tJA1BBB"));
        kavlo::app::kit::set_save_file_chooser({});

        f.button("カードリスト6列をコピー（C6へ貼付）")->click();
        QVERIFY(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("0102\tJA1BBB")));
        QCOMPARE(f.status(),
                 QStringLiteral("6列のカードリストをコピーしました。ExcelのC6へ貼り付けできます。"));
    }

    void ledger_actions() {
        Fixture f(true);
        f.choose("JCC");
        f.find<QLineEdit>("level")->setText("JCC200");
        f.button("今回選択した交信を申請履歴へ記録…")->click();
        QCOMPARE(f.status(),
                 QStringLiteral("既得段階を記録しました。使用地域が未登録のため追加分の照合はできません。"));
        const ordered_json stored = kavlo::store::kit::json_text::parse(*slurp(f.dialog->ledger().path));
        QCOMPARE(stored["applications"].size(), std::size_t(1));
        QVERIFY(stored["applications"][0]["records"].empty());

        auto* history = f.find<QPlainTextEdit>("history");
        QVERIFY(history->toPlainText().contains("\"applications\""));
        ordered_json edited = stored;
        edited["owners"] = "JA1ZZZ";
        history->setPlainText(qt(kavlo::store::kit::json_text::dump(edited)));
        f.button("表示内容で上書き保存…")->click();
        QCOMPARE(f.status(), QStringLiteral("識別情報は変更できません。"));

        // A ledger changed by another process after showing: the corrected save is refused.
        f.button("登録済み実績を表示")->click();
        const fs::path file = f.dialog->ledger().path;
        ordered_json other = stored;
        other["claims"].push_back({{"unit", "0101"}, {"status", "認定済み"}, {"basis", "他"}});
        spit(file, kavlo::store::kit::json_text::dump(other, kavlo::store::kit::json_text::INDENTED_NEWLINE));
        const std::string outside = *slurp(file);
        history->setPlainText(qt(kavlo::store::kit::json_text::dump(stored)));
        f.button("表示内容で上書き保存…")->click();
        QVERIFY(f.status().contains(QStringLiteral("変更")));
        QCOMPARE(*slurp(file), outside);

        // AJA units are "region@band": a bare number is named in the confirmation.
        f.choose("AJA");
        f.find<QPlainTextEdit>("units")->setPlainText("0101, 0102@7");
        f.prompter.answer("No");
        f.button("番号一覧を実績DBへ登録…")->click();
        QVERIFY(f.prompter.seen.last().text.contains(QStringLiteral("\n単位として一致しない番号：0101\n")));
    }
};

QTEST_MAIN(ActivityDialogTest)
#include "activity_dialog_test.moc"
