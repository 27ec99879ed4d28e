// The contest rule viewer offscreen on a data root with three rules and the QSO party's: the party rule
// left out, the search by words (ideographic spaces and letter case), the selection kept while listed,
// the sections drawn as plain text, and the official-URL button only for http and https, checked
// through the desktop's URL handlers.

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <nlohmann/json.hpp>

#include "app/awards/info_viewer.h"
#include "contest/rules/rule_document.h"
#include "store/refdata/bundled_sync.h"
#include "tests/app/awards/viewer_rows.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using kavlo::awards::ContestRuleViewDialog;
using kavlo::test::named;
using kavlo::test::qt;
using kavlo::test::viewer_row;

// Takes the browser's place for http and https URLs.
class BrowserCatcher : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> urls;
    Q_INVOKABLE void open(const QUrl& url) { urls << url; }
};

namespace {

kavlo::contest::Document make_rule(const char* id, const char* name, const char* organizer, const char* url) {
    kavlo::contest::Document rule = kavlo::contest::default_rule();
    rule["id"] = id;
    rule["name"] = name;
    rule["url"] = url;
    if (organizer) rule["organizer"] = organizer;
    return rule;
}

struct RuleRoot {
    RuleRoot() {
        const fs::path rules = dir.path() / "config" / "rules";
        fs::create_directories(rules);
        const auto put = [&](const kavlo::contest::Document& rule) {
            kavlo::test::spit(rules / (rule["id"].get<std::string>() + "_2026.txt"),
                              kavlo::contest::dumps(rule));
        };
        put(make_rule("alpha", "Alpha <b>Sprint</b>", "Tokyo Club", "https://example.org/alpha"));
        put(make_rule("beta", "Beta Test", "Osaka Club", "ftp://example.org/beta"));
        put(make_rule("gamma", "Gamma Cup", "Tokyo League", ""));
        put(make_rule("qso_party", "QSO パーティ", "JARL", ""));
        kavlo::test::spit(rules / "broken_2026.txt", "{");
    }
    kavlo::test::TempDir dir;
    kavlo::test::TempDir shipped;
    kavlo::store::refdata::bundled_sync::ScopedShippedRoot scope{shipped.path()};
};

QStringList items(const QComboBox& box) {
    QStringList out;
    for (int i = 0; i < box.count(); ++i) out << box.itemText(i);
    return out;
}

// The desktop's URL handlers of the given schemes for the time of a test.
struct HandlerScope {
    HandlerScope(QObject* handler, const QStringList& schemes) : schemes_(schemes) {
        for (const QString& scheme : schemes_) QDesktopServices::setUrlHandler(scheme, handler, "open");
    }
    ~HandlerScope() {
        for (const QString& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
    }
    QStringList schemes_;
};

}  // namespace

class ContestRuleViewTest : public QObject {
    Q_OBJECT
  private slots:
    void listsContestRulesAndFiltersByWords();
    void officialUrlButtonOnlyForWebPages();
};

void ContestRuleViewTest::listsContestRulesAndFiltersByWords() {
    RuleRoot root;
    kavlo::test::ScriptedPrompter prompter;
    ContestRuleViewDialog dialog(root.dir.path(), nullptr, &prompter);
    QCOMPARE(dialog.windowTitle().section(QStringLiteral(" — "), 0, 0), qt("コンテストルール表示"));
    QVERIFY(dialog.windowTitle().contains(QStringLiteral(" — Kavlo Ver")));
    kavlo::test::show_and_settle(dialog);
    auto* choice = named<QComboBox>(dialog, "choice");
    auto* search = named<QLineEdit>(dialog, "search");
    auto* status = named<QLabel>(dialog, "status");
    QCOMPARE(search->placeholderText(), qt("名称で検索"));
    // The party's rule and the unreadable file are absent; the first rule is shown.
    QCOMPARE(items(*choice),
             QStringList({qt("（ユーザー定義）Alpha <b>Sprint</b>（2026）"),
                          qt("（ユーザー定義）Beta Test（2026）"), qt("（ユーザー定義）Gamma Cup（2026）")}));
    QCOMPARE(status->text(), qt("Alpha <b>Sprint</b>（2026） — 登録済み規約データの読み取り専用表示です。"));
    QCOMPARE(dialog.findChildren<QGroupBox*>("section").size(), 5);
    // Rule text is shown as typed, never as markup.
    QLabel* id = viewer_row(dialog, qt("ルールID"));
    QVERIFY(id != nullptr);
    QCOMPARE(id->text(), "alpha");
    QCOMPARE(id->textFormat(), Qt::PlainText);
    QVERIFY(id->textInteractionFlags() & Qt::TextSelectableByMouse);
    for (QGroupBox* box : dialog.findChildren<QGroupBox*>("section"))
        for (QLabel* label : box->findChildren<QLabel*>()) QCOMPARE(label->textFormat(), Qt::PlainText);
    QVERIFY(viewer_row(dialog, qt("同一局再交信条件"))->styleSheet().contains("#9a2f19"));
    QVERIFY(!viewer_row(dialog, qt("ルールID"))->styleSheet().contains("#9a2f19"));

    // Select the third rule; two words joined by an ideographic space, in another case, must both
    // match (name and organizer together); the shown rule stays while it is listed.
    choice->setCurrentIndex(2);
    QCOMPARE(status->text(), qt("Gamma Cup（2026） — 登録済み規約データの読み取り専用表示です。"));
    search->setText(qt("tokyo\u3000CUP"));
    QCOMPARE(items(*choice), QStringList({qt("（ユーザー定義）Gamma Cup（2026）")}));
    QCOMPARE(viewer_row(dialog, qt("ルールID"))->text(), "gamma");
    search->setText(qt("TOKYO"));
    QCOMPARE(choice->count(), 2);
    QCOMPARE(choice->currentIndex(), 1);
    QCOMPARE(viewer_row(dialog, qt("ルールID"))->text(), "gamma");

    // No match: empty box and body, the red no-match line.
    search->setText(qt("tokyo osaka"));
    QCOMPARE(choice->count(), 0);
    QCOMPARE(status->text(), qt("一致するコンテストがありません。"));
    QVERIFY(status->styleSheet().contains("#9a2f19"));
    QVERIFY(dialog.findChildren<QGroupBox*>("section").isEmpty());
    // The next search that lists rules shows the first of them.
    search->setText(qt("club"));
    QCOMPARE(choice->currentIndex(), 0);
    QCOMPARE(viewer_row(dialog, qt("ルールID"))->text(), "alpha");
    // The count line is replaced by the shown rule's line; without words, the count of all rules.
    QVERIFY(status->styleSheet().isEmpty());
    search->clear();
    QCOMPARE(choice->count(), 3);

    // Return in the search line neither closes the viewer nor changes the selection.
    search->setFocus();
    choice->setCurrentIndex(1);
    QTest::keyClick(search, Qt::Key_Return);
    QTest::keyClick(search, Qt::Key_Enter);
    QVERIFY(dialog.isVisible());
    QCOMPARE(choice->currentIndex(), 1);
    QVERIFY(prompter.seen.isEmpty());

    // A rule file that fails when it is shown says why in the status line, and the body is cleared.
    choice->setCurrentIndex(0);
    fs::remove(root.dir.path() / "config" / "rules" / "beta_2026.txt");
    choice->setCurrentIndex(1);
    QCOMPARE(status->text(), qt("ルールが見つかりません。"));
    QVERIFY(dialog.findChildren<QGroupBox*>("section").isEmpty());

    named<QPushButton>(dialog, "close")->click();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void ContestRuleViewTest::officialUrlButtonOnlyForWebPages() {
    RuleRoot root;
    kavlo::test::ScriptedPrompter prompter;
    ContestRuleViewDialog dialog(root.dir.path(), nullptr, &prompter);
    auto* choice = named<QComboBox>(dialog, "choice");
    BrowserCatcher browser;
    BrowserCatcher other;
    const HandlerScope web(&browser, {"http", "https"});
    const HandlerScope ftp(&other, {"ftp"});

    auto* open = named<QPushButton>(dialog, "official_url");
    QCOMPARE(open->text(), qt("公式規約を開く"));
    QVERIFY(!open->autoDefault());
    QCOMPARE(open->toolTip(), "https://example.org/alpha");
    QCOMPARE(viewer_row(dialog, qt("公式規約URL")), nullptr);
    open->click();
    QCOMPARE(browser.urls, QList<QUrl>({QUrl("https://example.org/alpha")}));

    // An ftp URL is text, and no button.
    choice->setCurrentIndex(1);
    QVERIFY(dialog.findChild<QPushButton*>("official_url") == nullptr);
    QCOMPARE(viewer_row(dialog, qt("公式規約URL"))->text(), "ftp://example.org/beta");
    // No URL: 登録なし.
    choice->setCurrentIndex(2);
    QCOMPARE(viewer_row(dialog, qt("公式規約URL"))->text(), qt("登録なし"));

    // Opening checks the scheme again: only http and https reach the browser.
    for (const char* bad : {"ftp://example.org/x", "javascript:alert(1)", "https://", "http//x", ""}) {
        prompter.seen.clear();
        dialog.open_official_url(QString::fromUtf8(bad));
        QCOMPARE(prompter.seen.size(), 1);
        QCOMPARE(prompter.seen[0].title, qt("公式規約URL"));
        QCOMPARE(prompter.seen[0].text, qt("公式規約URLが正しくありません。"));
    }
    QVERIFY(other.urls.isEmpty());
    prompter.seen.clear();
    dialog.open_official_url("http://example.org/old");
    QVERIFY(prompter.seen.isEmpty());
    QCOMPARE(browser.urls.size(), 2);
}

QTEST_MAIN(ContestRuleViewTest)
#include "contest_rule_view_test.moc"
