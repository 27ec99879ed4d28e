// The record dialogs on real logs: the edit with its year move, kept remarks sections and refused
// texts, the quick QSL entry with its markers and the code look-up, the detail view, and the deletion of
// checked contacts as one batch, refused when another program changed a log since the search.

#include <QtCore/QCryptographicHash>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/app_style.h"
#include "app/records/record_dialogs_ui.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/search/search.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/interchange/interchange_test_util.h"

namespace fs = std::filesystem;
using kavlo::interchange::CheckedDeleteDialog;
using kavlo::interchange::DetailDialog;
using kavlo::interchange::EditDialog;
using kavlo::interchange::QSLQuickDialog;
using kavlo::store::search::Hit;
using kavlo::store::storage::Repository;
using kavlo::test::DataRoot;
using kavlo::test::line;
using kavlo::test::qt;
using kavlo::test::ScriptedPrompter;
using kavlo::test::slurp;
using kavlo::test::spit;

namespace {

// Lets a test compare a log before and after without keeping its bytes. A log that cannot be read
// hashes like an empty one, so equal hashes alone do not prove that the file exists.
QByteArray sha256(const fs::path& path) {
    return QCryptographicHash::hash(QByteArray::fromStdString(slurp(path).value_or("")),
                                    QCryptographicHash::Sha256)
        .toHex();
}

// Cuts after each line feed and keeps it, so the pieces can be compared byte for byte: "a\nb"
// gives "a\n" and "b". A last line without a line feed counts as a line, an empty or unreadable
// file gives none, and nothing is stripped from the first line.
std::vector<std::string> lines_of(const fs::path& path) {
    std::vector<std::string> out;
    const std::string bytes = slurp(path).value_or("");
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\n', start);
        out.push_back(bytes.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start));
        // Without this break end + 1 would wrap round to 0 for npos, and the loop would start over
        // without end.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// Files directly in a folder whose names begin with `prefix`.
std::size_t count_in(const fs::path& folder, const std::string& prefix, const std::string& suffix = "") {
    // Subfolders are passed over, so counting in bak leaves out the journal folders below it. An
    // empty prefix or suffix matches all names, and a folder that does not exist counts as 0.
    std::size_t n = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = kavlo::store::kit::path_utf8(entry.path().filename());
        if (entry.is_regular_file() && name.starts_with(prefix) && name.ends_with(suffix)) ++n;
    }
    return n;
}

// Two rows share the code 01001 and differ in source code and town, so a look-up of the bare code
// cannot settle on one town. 100101 stands once and has a verified text. The two cases exercise
// different answers of the look-up.
const char* MASTER = R"({"version": 1, "rows": [
  {"kind": "JCC", "code": "100101", "source_code": "100101", "name": "千代田区", "verified_qth": "Chiyoda-ku Tokyo Japan"},
  {"kind": "JCG", "code": "01001", "source_code": "01001A", "name": "甲町", "verified_qth": "",
   "reference_qth": "Ko machi Ina gun Hokkaido Japan"},
  {"kind": "JCG", "code": "01001", "source_code": "01001B", "name": "乙村", "verified_qth": "",
   "reference_qth": "Otsu mura Ina gun Hokkaido Japan"}]})";

// Two years of JE7QWX's log and a location master, with the hits of a search over them.
struct Desk {
    // Members are initialised in the order written, so root has to come first: the two logs are
    // written below its path, and the repository is opened on it when they already exist.
    DataRoot root{false};
    // The three contacts serve different tests: JA1ABC has all three remarks sections, JA2XYZ has
    // a BURO remark for the receipt buttons, and JA3DEF is the one moved to another year.
    fs::path y2026 = root.write_log(
        "2026_JE7QWX_.txt", {line("2026-09-17", "21:05", "7", "CW", "JA1ABC", "A <<RMKS2>> B <<RMKS3>> C"),
                             line("2026-09-18", "08:00", "14", "CW", "JA2XYZ", "BURO"),
                             line("2026-09-19", "09:00", "21", "CW", "JA3DEF")});
    fs::path y2025 = root.write_log("2025_JE7QWX_.txt", {line("2025-01-02", "10:00", "7", "CW", "JA4GHI")});
    Repository repo{root.path()};
    ScriptedPrompter prompter;

    // Runs after all members are built, so the repository is opened before the location master is
    // written.
    Desk() { spit(root.path() / "config" / "db" / "locations.json", MASTER); }

    // Covers both years and gives four contacts, three from 2026 and one from 2025.
    std::vector<Hit> hits() {
        kavlo::store::search::Criteria criteria;
        criteria.own = "JE7QWX";
        return kavlo::store::search::search(repo, criteria).hits;
    }
    // Starts a new search on each call and returns a copy, so a test that has altered a log gets a
    // current hit by asking again. A hit taken earlier keeps describing the old state, which the
    // tests of outside changes make use of. An unknown call ends the run.
    Hit hit(const std::string& call) {
        for (Hit& h : hits()) {
            if (h.qso().call == call) return h;
        }
        qFatal("no hit %s", call.c_str());
    }
    fs::path bak() const { return root.path() / "bak"; }
};

// Searches by object name and type, and ends the run with the name when nothing fits, so callers
// can use the result without a null check.
template <class T>
T* child(QWidget* dialog, const char* name) {
    T* widget = dialog->findChild<T*>(QString::fromLatin1(name));
    if (widget == nullptr) qFatal("no widget %s", name);
    return widget;
}

// Finds a button by its exact caption, brackets and … included, so a changed caption ends the run
// here. If two buttons had the same caption the first one found would be taken.
QPushButton* push(QWidget* dialog, const QString& text) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == text) return b;
    }
    qFatal("no button %s", qPrintable(text));
}

// An empty text means that the dialog reports no error.
QString error_of(QWidget* dialog) { return child<QLabel>(dialog, "error")->text(); }

}  // namespace

// Each test has its own Desk with fresh logs. Answers to questions are queued before the step that
// asks, since the dialog takes them during the call. The outcome is then read in three places: the
// dialog's flags, the bytes of the logs, and the backups and journals under bak. That the
// questions were or were not asked is part of the check as well.
class RecordDialogsTest : public QObject {
    Q_OBJECT
  private slots:
    void a_changed_year_moves_the_contact_only_after_yes() {
        Desk desk;
        EditDialog dialog(desk.hit("JA3DEF"), desk.prompter);
        const QByteArray old_before = sha256(desk.y2026);
        const QByteArray new_before = sha256(desk.y2025);
        child<QLineEdit>(&dialog, "date")->setText(QStringLiteral("2025-09-19"));
        // The list of changes follows the typing, before any save, and names the field with its
        // old and new value.
        QCOMPARE(child<QPlainTextEdit>(&dialog, "changes")->toPlainText(),
                 QStringLiteral("DATE: 2026-09-19 → 2025-09-19"));

        // A failed look-up before the save: its error goes once the save has been answered.
        QLineEdit* code = child<QLineEdit>(&dialog, "code");
        const QString kept = code->text();
        code->setText(QStringLiteral("7.041"));
        push(&dialog, QStringLiteral("HIS QTHへ反映"))->click();
        QVERIFY(!error_of(&dialog).isEmpty());
        // Puts the code back as it was, so that the date is the one change left when the save
        // comes.
        code->setText(kept);

        desk.prompter.answer(QStringLiteral("No"));
        dialog.save();
        // Checked before the questions are read by index, and it shows the dialog's error if the
        // save ended before asking.
        QVERIFY2(desk.prompter.seen.size() == 1, qPrintable(error_of(&dialog)));
        QCOMPARE(error_of(&dialog), QString());
        QCOMPARE(desk.prompter.seen[0].title, QStringLiteral("保存年の変更"));
        // The question names the log of the new year with its full path, so the user sees where
        // the contact will go before anything is written.
        QCOMPARE(desk.prompter.seen[0].text, QStringLiteral("この交信を次のログへ移します。\n") +
                                                 qt(kavlo::store::kit::path_utf8(desk.y2025)) +
                                                 QStringLiteral("\n両方のログを保護してから保存します。"));
        QCOMPARE(desk.prompter.seen[0].default_button, QStringLiteral("No"));
        // After a No neither log has changed, and the dialog keeps its typed date, so the next
        // save can ask again.
        QVERIFY(!dialog.saved);
        QCOMPARE(sha256(desk.y2026), old_before);
        QCOMPARE(sha256(desk.y2025), new_before);

        desk.prompter.answer(QStringLiteral("Yes"));
        dialog.save();
        QVERIFY(dialog.saved);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.saved_qso->date, std::string("2025-09-19"));
        // The 2026 log goes from three lines to two and the 2025 log from one to two. The moved
        // line stands last, since 19 September comes after 2 January.
        QCOMPARE(lines_of(desk.y2026).size(), std::size_t(2));
        const auto moved = lines_of(desk.y2025);
        QCOMPARE(moved.size(), std::size_t(2));
        QVERIFY(moved.back().starts_with("2025-09-19 | 09:00 JST | 21 | CW | JA3DEF"));
        // Both logs are changed by the move, so each has one backup. The finished journal lies in
        // a subfolder and does not enter these two counts.
        QCOMPARE(count_in(desk.bak(), "2026_JE7QWX_.txt"), std::size_t(1));
        QCOMPARE(count_in(desk.bak(), "2025_JE7QWX_.txt"), std::size_t(1));
        QCOMPARE(count_in(desk.bak() / "year_moves", "", ".done.json"), std::size_t(1));
    }

    void the_later_remarks_sections_pass_through_untouched() {
        Desk desk;
        const auto before = lines_of(desk.y2026);
        EditDialog dialog(desk.hit("JA1ABC"), desk.prompter);
        QCOMPARE(child<QLineEdit>(&dialog, "remarks")->text(), QStringLiteral("A"));
        QCOMPARE(child<QLineEdit>(&dialog, "rmks2")->text(), QStringLiteral("B"));
        // The dialog has not been shown, so isVisible() would be false in any case. isVisibleTo()
        // tells whether the field would appear with the dialog.
        QVERIFY(child<QLineEdit>(&dialog, "rmks2")->isVisibleTo(&dialog));
        QCOMPARE(child<QPlainTextEdit>(&dialog, "changes")->toPlainText(),
                 QStringLiteral("変更はありません。"));
        // With nothing changed there is nothing to save, so the button is off until a field
        // differs from the log.
        QVERIFY(!push(&dialog, QStringLiteral("変更を保存"))->isEnabled());

        // The fields checked here show A and B. The third section, C, is in neither of them and
        // has to be carried over from the old line.
        child<QLineEdit>(&dialog, "remarks")->setText(QStringLiteral("A2"));
        push(&dialog, QStringLiteral("変更を保存"))->click();
        QVERIFY2(dialog.saved, qPrintable(error_of(&dialog)));
        const auto after = lines_of(desk.y2026);
        QCOMPARE(after.size(), before.size());
        // Looks for the complete remarks column between its bars, so a lost or repeated section
        // marker fails as well as a lost text.
        QVERIFY(after[0].find(" | A2 <<RMKS2>> B <<RMKS3>> C | ") != std::string::npos);
        // The other contacts keep their exact bytes; the save rewrites one line and does not
        // reformat the rest.
        for (std::size_t i = 1; i < after.size(); ++i) QCOMPARE(after[i], before[i]);
        QCOMPARE(desk.prompter.seen.size(), 0);
    }

    void refused_texts_write_nothing() {
        // A section marker typed by the user, and every line boundary the log reader splits at.
        const struct {
            // Some texts have the separator at their very end, such as Sendai followed by U+0085.
            // A dialog that trimmed the text before checking it would miss those.
            const char* field;
            QString text;
            QString error;  // exact when it has no "*", else its start
        } cases[] = {
            {"remarks", QStringLiteral("x <<RMKS2>>"),
             QStringLiteral("RMKSに予約文字列 <<RMKS2>> は使用できません。")},
            {"rmks2", QStringLiteral("<<RMKS3>>"),
             QStringLiteral("RMKS2に予約文字列 <<RMKS3>> は使用できません。")},
            {"his_qth", QStringLiteral("Tokyo") + QChar(0x2028) + QStringLiteral("Japan"),
             QStringLiteral("*")},
            {"my_qth", QStringLiteral("Sendai") + QChar(0x0085), QStringLiteral("*")},
            {"remarks", QStringLiteral("a") + QChar(0x2029) + QStringLiteral("b"), QStringLiteral("*")},
            {"rmks2", QStringLiteral("a") + QChar(0x000B) + QStringLiteral("b"), QStringLiteral("*")},
            {"remarks", QStringLiteral("a") + QChar(0x001C), QStringLiteral("*")},
            {"his_qth", QStringLiteral("a") + QChar(0x000C) + QStringLiteral("b"), QStringLiteral("*")},
        };
        for (const auto& c : cases) {
            // A new set of logs for each case, so that a text wrongly accepted in one case cannot
            // disturb the next.
            Desk desk;
            const QByteArray before = sha256(desk.y2026);
            EditDialog dialog(desk.hit("JA1ABC"), desk.prompter);
            child<QLineEdit>(&dialog, c.field)->setText(c.text);
            // Calls save() itself and not the button, so the refusal has to come from the check
            // and not from a disabled button.
            dialog.save();
            QVERIFY2(!dialog.saved, qPrintable(QString::fromLatin1(c.field) + c.text));
            QVERIFY2(!error_of(&dialog).isEmpty(), c.field);
            if (c.error != QStringLiteral("*")) QCOMPARE(error_of(&dialog), c.error);
            QCOMPARE(sha256(desk.y2026), before);
            // The text is refused before any question is put to the user.
            QCOMPARE(desk.prompter.seen.size(), 0);
        }
    }

    void hiding_rmks2_and_closing_ask_first() {
        Desk desk;
        EditDialog dialog(desk.hit("JA1ABC"), desk.prompter);
        QCheckBox* show = nullptr;
        for (QCheckBox* box : dialog.findChildren<QCheckBox*>()) {
            if (box->text() == QStringLiteral("RMKS2を表示")) show = box;
        }
        // The box starts checked because this contact has a second remarks section.
        QVERIFY(show != nullptr && show->isChecked());
        // Queued first, because unchecking the box asks within the call that changes it.
        desk.prompter.answer(QStringLiteral("No"));
        show->setChecked(false);
        // After the No the dialog checks the box again and keeps the text, so the box and the
        // field cannot disagree.
        QVERIFY(show->isChecked());
        QCOMPARE(child<QLineEdit>(&dialog, "rmks2")->text(), QStringLiteral("B"));
        QCOMPARE(desk.prompter.seen.last().title, QStringLiteral("RMKS2を非表示"));

        desk.prompter.answer(QStringLiteral("Yes"));
        show->setChecked(false);
        // Hiding the section means emptying it. That is why it asks, and why the list of changes
        // then shows the whole old remarks column against the new one.
        QVERIFY(child<QLineEdit>(&dialog, "rmks2")->text().isEmpty());
        QVERIFY(child<QPlainTextEdit>(&dialog, "changes")
                    ->toPlainText()
                    .startsWith(QStringLiteral("RMKS: A <<RMKS2>> B <<RMKS3>> C → ")));

        // Shown here because the checks below read isVisible(), which would be false for a dialog
        // that was never opened.
        dialog.show();
        desk.prompter.answer(QStringLiteral("No"));
        dialog.reject();
        QVERIFY(dialog.isVisible());
        QCOMPARE(desk.prompter.seen.last().text, QStringLiteral("変更を破棄して閉じますか？"));
        desk.prompter.answer(QStringLiteral("Yes"));
        // Closing the window asks like reject() does, so neither way out drops typed changes
        // unasked.
        dialog.close();
        QVERIFY(!dialog.isVisible());
        QVERIFY(!dialog.saved);
    }

    void the_edit_fills_his_qth_from_a_code() {
        Desk desk;
        EditDialog dialog(desk.hit("JA1ABC"), desk.prompter);
        // Gives the field a text of its own, so the result shows that the look-up replaces what
        // was there.
        child<QLineEdit>(&dialog, "his_qth")->setText(QStringLiteral("before"));
        child<QLineEdit>(&dialog, "code")->setText(QStringLiteral("JCG 01001"));
        push(&dialog, QStringLiteral("HIS QTHへ反映"))->click();
        // Both rows for 01001 lie in the same gun, so the text has the gun and leaves out Ko machi
        // and Otsu mura. The kind typed in front of the code is accepted.
        QCOMPARE(child<QLineEdit>(&dialog, "his_qth")->text(), QStringLiteral("Inagun Hokkaido Japan"));
        child<QLineEdit>(&dialog, "code")->setText(QStringLiteral("7.041"));
        push(&dialog, QStringLiteral("HIS QTHへ反映"))->click();
        QCOMPARE(error_of(&dialog), QStringLiteral("JCC/JCGコードとして解釈できません。"));
        // A code that cannot be read leaves the text of the last successful look-up in place.
        QCOMPARE(child<QLineEdit>(&dialog, "his_qth")->text(), QStringLiteral("Inagun Hokkaido Japan"));
    }

    void deleting_from_the_edit_asks_and_removes_the_line() {
        Desk desk;
        EditDialog dialog(desk.hit("JA2XYZ"), desk.prompter);
        desk.prompter.answer(QStringLiteral("No"));
        push(&dialog, QStringLiteral("この交信を削除"))->click();
        // The question repeats date, time, call, band and mode, which identify the contact even
        // where a call appears more than once.
        QCOMPARE(desk.prompter.seen.last().text,
                 QStringLiteral("この交信を削除しますか？\n\n2026-09-18 08:00 JST　JA2XYZ　14MHz CW"));
        QCOMPARE(lines_of(desk.y2026).size(), std::size_t(3));
        desk.prompter.answer(QStringLiteral("Yes"));
        push(&dialog, QStringLiteral("この交信を削除"))->click();
        // saved is true for a deletion too, since the log was written. saved_qso is empty because
        // no contact remains to hand back, so callers must test it before they use it.
        QVERIFY(dialog.saved && dialog.deleted && !dialog.saved_qso);
        QCOMPARE(lines_of(desk.y2026).size(), std::size_t(2));
    }

    // A save that finds the log changed outside after its last check keeps those bytes as a backup
    // and tells it once, with the backup's name.
    void an_outside_change_kept_as_a_backup_is_told() {
        Desk desk;
        EditDialog dialog(desk.hit("JA2XYZ"), desk.prompter);
        // line() leaves out the closing backslashes and the CR LF, so they are added to make a
        // complete log line.
        const std::string outside = line("2026-09-20", "10:00", "7", "CW", "JA9OUT") + " \\\\\r\n";
        bool changed = false;
        // The hook runs when the store is about to rename a file into place, later than the
        // dialog's own check of the log. It stays in force until seam goes out of scope.
        kavlo::store::storage::ScopedWriteSeam seam(
            kavlo::store::storage::WriteSeam{.rename_error = [&](int) {
                // The flag limits the outside change to the first rename. Without it later renames
                // in the same save would add the contact again.
                if (!changed) spit(desk.y2026, *slurp(desk.y2026) + outside);
                changed = true;
                // An empty error code means no failure, so the rename itself goes ahead.
                return std::error_code();
            }});
        desk.prompter.answer(QStringLiteral("Yes"));
        push(&dialog, QStringLiteral("この交信を削除"))->click();
        QVERIFY(dialog.deleted);
        std::string backup;
        for (const auto& e : fs::directory_iterator(desk.bak())) {
            // The backup is recognised by its last line and not by its name, because the name is
            // what the message below has to match.
            if (slurp(e.path())->ends_with(outside)) backup = e.path().filename().string();
        }
        QVERIFY(!backup.empty());
        QCOMPARE(desk.prompter.seen.last().title, QStringLiteral("外部変更をバックアップしました"));
        QCOMPARE(
            desk.prompter.seen.last().text,
            qt("保存直前に外部で変更された内容をバックアップに残しました（確認してください）：" + backup));
    }

    void the_quick_qsl_dialog_marks_receipts_and_writes_once() {
        Desk desk;
        QSLQuickDialog dialog(desk.repo, desk.hit("JA2XYZ"), desk.prompter);
        QLabel* status = child<QLabel>(&dialog, "status");
        // Nothing has been changed yet, so there is nothing to save.
        QVERIFY(!push(&dialog, QStringLiteral("保存"))->isEnabled());
        push(&dialog, QStringLiteral("[BURO.R]"))->click();
        // The remark BURO becomes BURO.R: the button turns the existing word into the receipt and
        // does not append a second one.
        QCOMPARE(child<QLineEdit>(&dialog, "remarks")->text(), QStringLiteral("BURO.R"));
        QCOMPARE(status->text(),
                 QStringLiteral("BURO.R を画面内へ反映しました。「保存」で元ログへ反映します。"));
        // A second press leaves the remark alone and says so, so repeated clicks cannot pile up
        // markers.
        push(&dialog, QStringLiteral("[BURO.R]"))->click();
        QCOMPARE(child<QLineEdit>(&dialog, "remarks")->text(), QStringLiteral("BURO.R"));
        QCOMPARE(status->text(), QStringLiteral("BURO.R はすでに画面内へ反映されています。"));

        child<QLineEdit>(&dialog, "code")->setText(QStringLiteral("100101"));
        push(&dialog, QStringLiteral("HIS QTHへ反映"))->click();
        QCOMPARE(child<QLineEdit>(&dialog, "his_qth")->text(), QStringLiteral("Chiyoda-ku Tokyo Japan"));
        // A different code, so that a look-up that succeeded would alter HIS QTH and be noticed.
        child<QLineEdit>(&dialog, "code")->setText(QStringLiteral("01001A"));
        QVERIFY(fs::remove(desk.root.path() / "config" / "db" / "locations.json"));
        // A single brace is not valid JSON. The failure that follows shows that the master is read
        // again after it changed and not kept from the first look-up.
        spit(desk.root.path() / "config" / "db" / "locations.json", "{");
        push(&dialog, QStringLiteral("HIS QTHへ反映"))->click();
        QVERIFY(status->text().startsWith(QStringLiteral("所在地DBを読めません: ")));
        QCOMPARE(child<QLineEdit>(&dialog, "his_qth")->text(), QStringLiteral("Chiyoda-ku Tokyo Japan"));
        // The code is stored with the contact, so it has to match the place again before the save.
        child<QLineEdit>(&dialog, "code")->setText(QStringLiteral("100101"));

        push(&dialog, QStringLiteral("保存"))->click();
        QVERIFY2(dialog.saved, qPrintable(status->text()));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The columns in a row are his QTH, an empty my QTH, the remarks and the code. JA2XYZ is
        // the second line, hence index 1.
        QVERIFY(lines_of(desk.y2026)[1].find(" | Chiyoda-ku Tokyo Japan |  | BURO.R | 100101 ") !=
                std::string::npos);
        // The marker and the place went out in one write, so there is one backup and not two.
        QCOMPARE(count_in(desk.bak(), "2026_JE7QWX_.txt"), std::size_t(1));
        QCOMPARE(desk.prompter.seen.size(), 0);
    }

    void a_log_with_issues_is_only_shown() {
        Desk desk;
        // Added before the hits are taken, so all three dialogs open on a log that already has an
        // uninterpretable line.
        spit(desk.y2026, slurp(desk.y2026).value_or("") + "not a record\r\n");
        QSLQuickDialog dialog(desk.repo, desk.hit("JA2XYZ"), desk.prompter);
        for (const char* name : {"code", "his_qth"}) QVERIFY(!child<QLineEdit>(&dialog, name)->isEnabled());
        QVERIFY(!push(&dialog, QStringLiteral("[BURO.R]"))->isEnabled());
        QVERIFY(!push(&dialog, QStringLiteral("保存"))->isEnabled());
        dialog.show();
        // Closing needs no question, as nothing could be changed.
        push(&dialog, QStringLiteral("閉じる"))->click();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(desk.prompter.seen.size(), 0);

        DetailDialog detail(desk.repo, desk.hit("JA2XYZ"), desk.prompter);
        QVERIFY(!push(&detail, QStringLiteral("編集…"))->isEnabled());
        EditDialog edit(desk.hit("JA2XYZ"), desk.prompter);
        QVERIFY(!push(&edit, QStringLiteral("この交信を削除"))->isEnabled());
        // The call is changed first because the save button is off without changes anyway. It has
        // to stay off now on account of the log.
        child<QLineEdit>(&edit, "call")->setText(QStringLiteral("JA2XYY"));
        QVERIFY(!push(&edit, QStringLiteral("変更を保存"))->isEnabled());
    }

    void the_detail_view_follows_its_edit() {
        Desk desk;
        DetailDialog dialog(desk.repo, desk.hit("JA2XYZ"), desk.prompter);
        QVERIFY(child<QPlainTextEdit>(&dialog, "detail")->toPlainText().contains(QStringLiteral("JA2XYZ")));
        // Drive the edit dialog that opens modally: change the call and save.
        QTimer::singleShot(0, [&] {
            auto* edit = dialog.findChild<EditDialog*>();
            if (edit == nullptr) qFatal("no edit dialog");
            child<QLineEdit>(edit, "call")->setText(QStringLiteral("JA2XYY"));
            edit->save();
        });
        push(&dialog, QStringLiteral("編集…"))->click();
        QVERIFY(dialog.saved);
        QVERIFY2(error_of(&dialog).isEmpty(), qPrintable(error_of(&dialog)));
        // The detail view takes over the saved contact as its new hit. The second edit below
        // depends on that, since the old hit would no longer match the log.
        QCOMPARE(dialog.hit().qso().call, std::string("JA2XYY"));
        QVERIFY(child<QPlainTextEdit>(&dialog, "detail")->toPlainText().contains(QStringLiteral("JA2XYY")));

        // A deletion in the edit closes the detail as well.
        dialog.show();
        QTimer::singleShot(0, [&] {
            auto* edit = dialog.findChild<EditDialog*>();
            if (edit == nullptr) qFatal("no edit dialog");
            // The Yes is queued inside the timer, just before the deletion asks for it.
            desk.prompter.answer(QStringLiteral("Yes"));
            edit->delete_record();
        });
        push(&dialog, QStringLiteral("編集…"))->click();
        QVERIFY(!dialog.isVisible());
        // Two lines are left of three: the first edit changed a call and removed nothing, the
        // second removed that same contact.
        QCOMPARE(lines_of(desk.y2026).size(), std::size_t(2));
    }

    void each_dialog_fits_its_opening_width() {
        Desk desk;
        const Hit hit = desk.hit("JA1ABC");
        // Opened over the main window, the dialogs take its style sheet, whose padding widens buttons.
        QWidget main_window;
        main_window.setStyleSheet(kavlo::app::kit::app_style_sheet());
        EditDialog edit(hit, desk.prompter, &main_window);
        QSLQuickDialog quick(desk.repo, hit, desk.prompter, &main_window);
        DetailDialog detail(desk.repo, hit, desk.prompter, &main_window);
        CheckedDeleteDialog remove(desk.repo, desk.hits(), desk.prompter, &main_window);
        // Applies the inherited style sheet without showing the dialogs. Size hints read before
        // this would lack the wider button padding.
        for (QDialog* dialog : std::initializer_list<QDialog*>{&edit, &quick, &detail, &remove})
            dialog->ensurePolished();
        // The edit form scrolls inside the dialog: the form itself, with the room a vertical scroll bar
        // takes, must fit the width the scroll area has, or a sideways scroll bar shows.
        QScrollArea* scroll = edit.findChild<QScrollArea*>();
        QVERIFY(scroll != nullptr);
        const QMargins margins = edit.layout()->contentsMargins();
        // The opening width less the layout margins, the scroll area's frame on both sides and the
        // vertical scroll bar. With margins of 9, a frame of 1 and a bar of 16, 820 would leave
        // 820 - 18 - 2 - 16 = 784 for the form.
        const int form_room = 820 - margins.left() - margins.right() - 2 * scroll->frameWidth() -
                              scroll->verticalScrollBar()->sizeHint().width();
        QVERIFY2(scroll->widget()->minimumSizeHint().width() <= form_room,
                 qPrintable(QString::number(scroll->widget()->minimumSizeHint().width())));
        // The others are wrapped in a scroll area at their first show, sized to their own minimum.
        const std::pair<QDialog*, int> cases[] = {{&quick, 800}, {&detail, 820}, {&remove, 820}};
        for (const auto& [dialog, width] : cases) {
            QVERIFY2(dialog->minimumSizeHint().width() <= width, qPrintable(dialog->windowTitle()));
        }
    }

    void the_keyboard_starts_in_a_field_and_follows_the_form() {
        Desk desk;
        const Hit hit = desk.hit("JA1ABC");
        // Waits until the window is active and returns whether it became so. The application's
        // focus widget says nothing useful about a dialog before that.
        const auto open = [](QDialog& dialog) {
            dialog.show();
            dialog.activateWindow();
            return QTest::qWaitForWindowActive(&dialog);
        };
        {
            // The block ends this dialog before the next one opens, so the two do not compete for
            // the focus.
            EditDialog dialog(hit, desk.prompter);
            QVERIFY(open(dialog));
            QCOMPARE(QApplication::focusWidget(), child<QLineEdit>(&dialog, "date"));
            // From RMKS the way leads through the receipt buttons and RMKS2 down to the code and its button.
            child<QLineEdit>(&dialog, "remarks")->setFocus();
            const QString expected[] = {QStringLiteral("[LoTW.R]"), QStringLiteral("[hQSL.R]"),
                                        QStringLiteral("[eQSL.R]"), QStringLiteral("[BURO.R]"),
                                        QStringLiteral("[QRZ.R]"),  QStringLiteral("[CARD.R]"),
                                        QStringLiteral("[Other.R]")};
            for (const QString& caption : expected) {
                // The key goes to whichever widget has the focus, so each step starts where the
                // last one ended and one wrong stop fails the rest.
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                QCOMPARE(QApplication::focusWidget(), push(&dialog, caption));
            }
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), child<QLineEdit>(&dialog, "rmks2"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), child<QLineEdit>(&dialog, "code"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), push(&dialog, QStringLiteral("HIS QTHへ反映")));
        }
        {
            // The quick dialog is wrapped in a scroll area at its first show; typing still goes to the code.
            QSLQuickDialog dialog(desk.repo, hit, desk.prompter);
            QVERIFY(open(dialog));
            QCOMPARE(QApplication::focusWidget(), child<QLineEdit>(&dialog, "code"));
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("100101"));
            QCOMPARE(child<QLineEdit>(&dialog, "code")->text(), QStringLiteral("100101"));
        }
    }

    void checked_contacts_go_as_one_batch() {
        Desk desk;
        std::vector<Hit> hits = desk.hits();
        // Leaves two contacts of 2026 and one of 2025, so the batch has to write two logs, and
        // JA2XYZ must survive between its neighbours.
        std::erase_if(hits, [](const Hit& h) { return h.qso().call == "JA2XYZ"; });
        QCOMPARE(hits.size(), std::size_t(3));
        {
            // Return right after opening cancels.
            CheckedDeleteDialog dialog(desk.repo, hits, desk.prompter);
            dialog.show();
            dialog.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            // The cancel button has the focus at the start, so a Return carried over from the
            // window before cannot delete anything.
            QCOMPARE(QApplication::focusWidget(), push(&dialog, QStringLiteral("キャンセル")));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QVERIFY(!dialog.saved);
            QCOMPARE(lines_of(desk.y2026).size(), std::size_t(3));
        }
        // The cancelled dialog wrote nothing, so the same hits still match the logs and can be
        // used again.
        CheckedDeleteDialog dialog(desk.repo, hits, desk.prompter);
        QVERIFY(dialog.findChild<QLabel*>()->text().startsWith(
            QStringLiteral("チェックした3件の交信を削除します。")));
        push(&dialog, QStringLiteral("3件を削除"))->click();
        QVERIFY2(dialog.saved, qPrintable(error_of(&dialog)));
        QCOMPARE(lines_of(desk.y2026).size(), std::size_t(1));
        QVERIFY(lines_of(desk.y2026)[0].find("JA2XYZ") != std::string::npos);
        QVERIFY(slurp(desk.y2025).value_or("").find("JA4GHI") == std::string::npos);
        // One journal covers the whole batch, although two logs were written, and each log adds
        // one backup to the sum below.
        QCOMPARE(count_in(desk.bak() / "batch_recovery", "", ".done.json"), std::size_t(1));
        QCOMPARE(count_in(desk.bak(), "2026_JE7QWX_.txt") + count_in(desk.bak(), "2025_JE7QWX_.txt"),
                 std::size_t(2));
    }

    // A batch that finds a log changed outside right before its replace keeps those bytes and tells it.
    void an_outside_change_during_a_batch_delete_is_told() {
        Desk desk;
        std::vector<Hit> hits = desk.hits();
        // Keeps JA1ABC and JA3DEF, both in the 2026 log, so the log that the hook alters is the
        // one log this batch writes.
        std::erase_if(hits, [&](const Hit& h) { return h.path() != desk.y2026 || h.qso().call == "JA2XYZ"; });
        QVERIFY(!hits.empty());
        const std::string outside = line("2026-09-20", "10:00", "7", "CW", "JA9OUT") + " \\\\\r\n";
        bool changed = false;
        kavlo::store::storage::ScopedWriteSeam seam(
            kavlo::store::storage::WriteSeam{.rename_error = [&](int) {
                if (!changed) spit(desk.y2026, *slurp(desk.y2026) + outside);
                changed = true;
                return std::error_code();
            }});
        CheckedDeleteDialog dialog(desk.repo, hits, desk.prompter);
        push(&dialog, QString::number(hits.size()) + QStringLiteral("件を削除"))->click();
        QVERIFY2(dialog.saved, qPrintable(error_of(&dialog)));
        std::string backup;
        for (const auto& e : fs::directory_iterator(desk.bak())) {
            // The journals of a batch lie in a folder inside bak, so entries that are not regular
            // files are skipped before they are read.
            if (e.is_regular_file() && slurp(e.path())->ends_with(outside))
                backup = e.path().filename().string();
        }
        QVERIFY(!backup.empty());
        // Exactly one message: the deletion itself puts no question through the prompter, and the
        // notice is not repeated.
        QCOMPARE(desk.prompter.seen.size(), qsizetype(1));
        QCOMPARE(desk.prompter.seen.last().title, QStringLiteral("外部変更をバックアップしました"));
        QCOMPARE(
            desk.prompter.seen.last().text,
            qt("保存直前に外部で変更された内容をバックアップに残しました（確認してください）：" + backup));
    }

    void a_log_changed_since_the_search_is_not_written() {
        Desk desk;
        // Taken before the outside change below, so the hit from 2025 belongs to an older state of
        // its log.
        const std::vector<Hit> hits = desk.hits();
        {
            // The inner block closes the stream, so the added line is in the file before the hash
            // is taken.
            std::ofstream out(desk.y2025, std::ios::binary | std::ios::app);
            out << line("2025-03-03", "11:00", "7", "CW", "JA5JKL") << " \\\\\r\n";
        }
        const QByteArray before = sha256(desk.y2025);
        const QByteArray other = sha256(desk.y2026);
        CheckedDeleteDialog dialog(desk.repo, hits, desk.prompter);
        push(&dialog, QStringLiteral("4件を削除"))->click();
        QVERIFY(!dialog.saved);
        QCOMPARE(error_of(&dialog), qt(kavlo::store::storage::CHANGED_MESSAGE));
        QCOMPARE(sha256(desk.y2025), before);
        // The 2026 log had not been touched from outside, yet it keeps its contacts too: one
        // changed log stops the whole batch, and no part of it is written.
        QCOMPARE(sha256(desk.y2026), other);
        // A refused batch leaves no finished journal behind.
        QCOMPARE(count_in(desk.bak() / "batch_recovery", "", ".done.json"), std::size_t(0));
    }
};

// Creates the application object and runs the slots above. The include that follows adds the
// meta-object code for the Q_OBJECT class defined in this source.
QTEST_MAIN(RecordDialogsTest)
#include "record_dialogs_test.moc"
