// Pictures the program's windows and dialogs, one PNG file each, named after the window: the main
// window with a station and its history, and every message box and dialog the program shows so far,
// each provoked the way an operator meets it (by the real window, on a temporary data root) and
// pictured as it opens. Qt's Japanese texts are loaded as at the program's start.
// Output: $KAVLO_SCREENSHOT_DIR, else screenshots/ in the build folder.

#include <QtCore/QDir>
#include <QtCore/QMultiHash>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontInfo>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractSlider>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTextEdit>
#include <algorithm>
#include <chrono>
#include <functional>

#include "app/awards/activity_dialog.h"
#include "app/awards/dxcc_check_dialog.h"
#include "app/awards/info_viewer.h"
#include "app/awards/jccjcg_check_dialog.h"
#include "app/backup/restore_dialog.h"
#include "app/batches/his_qth_batch_ui.h"
#include "app/batches/internet_tools_ui.h"
#include "app/batches/jccjcg_batch_ui.h"
#include "app/batches/qsl_ui.h"
#include "app/contest/club_ui.h"
#include "app/contest/contest_dialog.h"
#include "app/contest/event_ui.h"
#include "app/contest/review_page.h"
#include "app/contest/rule_editor.h"
#include "app/contest/rule_pack_ui.h"
#include "app/contest/rules_dialog.h"
#include "app/contest/template_dialogs.h"
#include "app/dialogs/blacklist_ui.h"
#include "app/dialogs/help_ui.h"
#include "app/dialogs/location_ui.h"
#include "app/entry/contest/contest_page.h"
#include "app/entry/easy/easy_page.h"
#include "app/entry/free/free_page.h"
#include "app/entry/standard/standard_page.h"
#include "app/interchange/export_ui.h"
#include "app/interchange/import_ui.h"
#include "app/interchange/log_merge_ui.h"
#include "app/interchange/pota_ui.h"
#include "app/interchange/sota_ui.h"
#include "app/kit/app_style.h"
#include "app/kit/box_prompter.h"
#include "app/kit/plain_text.h"
#include "app/kit/window_geometry.h"
#include "app/logic/startup.h"
#include "app/radio/band_site_ui.h"
#include "app/radio/cluster_monitor_ui.h"
#include "app/radio/spot_connection_ui.h"
#include "app/records/free_search_ui.h"
#include "app/records/record_dialogs_ui.h"
#include "app/records/search_ui.h"
#include "app/settings/settings_dialog.h"
#include "app/shell/launch.h"
#include "app/shell/main_window.h"
#include "app/shell/update_wait.h"
#include "contest/rules/rule_document.h"
#include "contest/rules/rule_store.h"
#include "contest/rules/template_store.h"
#include "contest/submission/clubs.h"
#include "radio/cluster_workers.h"
#include "radio/spot_feed.h"
#include "store/archive/zip.h"
#include "store/refdata/blacklist.h"
#include "store/refdata/bundled_sync.h"
#include "store/storage/digest.h"
#include "store/storage/repository.h"
#include "tests/app/support/box_driver.h"
#include "tests/app/support/qt_test_main.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/app/support/window_desk.h"
#include "tests/app/support/wizard_driver.h"
#include "tests/interchange/interchange_test_util.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using kavlo::app::entry::StandardPage;
using kavlo::app::shell::Window;
using kavlo::test::BoxDriver;
using kavlo::test::spit;
using kavlo::test::TempDir;

namespace {

QString output_folder() {
    const QString configured = qEnvironmentVariable("KAVLO_SCREENSHOT_DIR");
    if (!configured.isEmpty()) return configured;
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../screenshots"));
}

QString folder;

// No default or auto-default button of a window deletes, overwrites or discards: Return typed in one
// of its fields must never press such a button.
void check_default_buttons(const QWidget& window, const QString& name) {
    static const QStringList DESTRUCTIVE{QStringLiteral("削除"), QStringLiteral("上書き"),
                                         QStringLiteral("破棄"), QStringLiteral("消去"),
                                         QStringLiteral("保存せず")};
    for (const QPushButton* button : window.findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(&window) || !(button->isDefault() || button->autoDefault())) continue;
        for (const QString& word : DESTRUCTIVE) {
            QVERIFY2(!button->text().contains(word),
                     qPrintable(name + QStringLiteral(": ") + button->text()));
        }
    }
}

// Every placeholder the window shows is shown whole.
void check_placeholders(const QWidget& window, const QString& name) {
    QStringList cut;
    for (const QLineEdit* field : window.findChildren<QLineEdit*>()) {
        if (!field->isVisibleTo(&window) || field->placeholderText().isEmpty()) continue;
        if (const int missing = kavlo::app::kit::placeholder_shortfall(*field); missing > 0)
            cut.append(field->placeholderText() + QStringLiteral(" (%1 px short)").arg(missing));
    }
    QVERIFY2(cut.isEmpty(), qPrintable(name + QStringLiteral(": ") + cut.join(QStringLiteral(", "))));
}

// Buttons that may be scrolled away with the content they belong to, by picture: the main buttons of
// those windows stay in view below it.
const QMultiHash<QString, QString> SCROLLED_WITH_CONTENT{
    // The record's form scrolls; its save and cancel row does not.
    {QStringLiteral("record_edit.png"), QStringLiteral("[LoTW.R]")},
    {QStringLiteral("record_edit.png"), QStringLiteral("[hQSL.R]")},
    {QStringLiteral("record_edit.png"), QStringLiteral("[eQSL.R]")},
    {QStringLiteral("record_edit.png"), QStringLiteral("[BURO.R]")},
    {QStringLiteral("record_edit.png"), QStringLiteral("[QRZ.R]")},
    {QStringLiteral("record_edit.png"), QStringLiteral("[CARD.R]")},
    {QStringLiteral("record_edit.png"), QStringLiteral("[Other.R]")},
    {QStringLiteral("record_edit.png"), QStringLiteral("HIS QTHへ反映")},
    // The link at the end of a rule's page.
    {QStringLiteral("contest_rule_view.png"), QStringLiteral("公式規約を開く")},
    // The last step of the ledger's form, below its fields.
    {QStringLiteral("award_workspace_tab4.png"), QStringLiteral("番号一覧を実績DBへ登録…")},
    // The detail pane's buttons scroll with the search form; the row of actions on the checked
    // contacts stays in view below it.
    {QStringLiteral("search_window.png"), QStringLiteral("QSL処理…")},
    {QStringLiteral("search_window.png"), QStringLiteral("交信を編集…")},
    // The band and mode switches' buttons scroll with the party's form; its extract button stays
    // in view below it.
    {QStringLiteral("party_workspace_tab1.png"), QStringLiteral("全選択")},
    {QStringLiteral("party_workspace_tab1.png"), QStringLiteral("全解除")},
    // The band switches run in a strip of their own that scrolls sideways.
    {QStringLiteral("band_site.png"), QStringLiteral("5600")},
    {QStringLiteral("band_site.png"), QStringLiteral("5600-FT")},
};

// A window lies wholly on the screen, and every button it shows is in sight (neither scrolled away nor
// cut), but for those that scroll with their content.
void check_in_view(const QWidget& window, const QString& name) {
    if (!window.isWindow()) return;
    QStringList faults;
    const QRect screen = window.screen()->availableGeometry();
    if (const QRect framed = window.frameGeometry(); !screen.contains(framed))
        faults.append(QStringLiteral("window %1,%2 %3x%4 off the screen")
                          .arg(framed.x())
                          .arg(framed.y())
                          .arg(framed.width())
                          .arg(framed.height()));
    for (const QPushButton* button : window.findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(&window) || SCROLLED_WITH_CONTENT.contains(name, button->text())) continue;
        if (button->visibleRegion().boundingRect().size() != button->size())
            faults.append(button->text() + QStringLiteral(" out of sight"));
    }
    QVERIFY2(faults.isEmpty(), qPrintable(name + QStringLiteral(": ") + faults.join(QStringLiteral(", "))));
}

// A short name of a widget for a fault: its text, else its object name, else its class.
QString described(const QWidget& widget) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget);
        button && !button->text().isEmpty())
        return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(&widget); label && !label->text().isEmpty())
        return label->text().left(20);
    if (!widget.objectName().isEmpty()) return widget.objectName();
    return QString::fromLatin1(widget.metaObject()->className());
}

// Whether the widget draws something of its own (a control, a text, a picture, a frame) rather than
// only holding others.
bool draws(const QWidget& widget) {
    if (qobject_cast<const QAbstractButton*>(&widget) || qobject_cast<const QLineEdit*>(&widget) ||
        qobject_cast<const QComboBox*>(&widget) || qobject_cast<const QAbstractSpinBox*>(&widget) ||
        qobject_cast<const QGroupBox*>(&widget) || qobject_cast<const QTabBar*>(&widget) ||
        qobject_cast<const QAbstractSlider*>(&widget) || qobject_cast<const QProgressBar*>(&widget))
        return true;
    if (const auto* label = qobject_cast<const QLabel*>(&widget))
        return !label->text().isEmpty() || !label->pixmap().isNull() ||
               label->frameShape() != QFrame::NoFrame;
    if (const auto* frame = qobject_cast<const QFrame*>(&widget))
        return frame->frameShape() != QFrame::NoFrame;
    return false;
}

// The widgets of the window itself (not of windows inside it) that it shows.
QList<const QWidget*> shown_widgets(const QWidget& window) {
    QList<const QWidget*> out;
    for (const QWidget* widget : window.findChildren<QWidget*>())
        if (widget->window() == &window && widget->isVisibleTo(&window)) out.append(widget);
    return out;
}

// No widget is drawn over another (buttons over a list's frame, where a layout got less room than its
// rows need), but for one inside the other.
void check_overlaps(const QWidget& window, const QString& name) {
    QList<QPair<const QWidget*, QRect>> drawn;
    for (const QWidget* widget : shown_widgets(window)) {
        if (!draws(*widget)) continue;
        const QRect seen =
            widget->visibleRegion().boundingRect().translated(widget->mapTo(&window, QPoint(0, 0)));
        if (!seen.isEmpty()) drawn.append({widget, seen});
    }
    QStringList faults;
    for (qsizetype i = 0; i < drawn.size(); ++i) {
        for (qsizetype j = i + 1; j < drawn.size(); ++j) {
            const auto& [a, a_seen] = drawn[i];
            const auto& [b, b_seen] = drawn[j];
            if (a->isAncestorOf(b) || b->isAncestorOf(a)) continue;
            // A pixel or two is a style's shadow or focus frame, not a widget drawn over another.
            if (const QRect common = a_seen.intersected(b_seen); common.width() > 2 && common.height() > 2)
                faults.append(described(*a) + QStringLiteral(" over ") + described(*b));
        }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(name + QStringLiteral(": ") + faults.join(QStringLiteral(", "))));
}

// A list or table that shows fewer of its rows than this is of little use; one with fewer rows shows
// them all.
constexpr int ROWS_IN_SIGHT = 5;

// Lists and tables that may show fewer rows on the small screen, by picture.
const QMultiHash<QString, QString> FEWER_ROWS{
    // The contact history shares the entry page's height with the form; the form scrolls, the history
    // keeps four whole rows above its own scroll bar.
    {QStringLiteral("main_window.png"), QStringLiteral("history")},
    {QStringLiteral("easy_second.png"), QStringLiteral("history")},
    // The FT cards' tables, each as tall as its few rows, stand in a column of cards that scrolls.
    {QStringLiteral("band_site.png"), QStringLiteral("QTableView")},
};

// Every list and table shows enough of its rows whole: neither squeezed to a strip nor pushed out of
// the window's sight.
void check_rows_in_sight(const QWidget& window, const QString& name) {
    QStringList faults;
    for (const QWidget* widget : shown_widgets(window)) {
        const auto* view = qobject_cast<const QAbstractItemView*>(widget);
        if (!view || qobject_cast<const QHeaderView*>(view) || !view->model()) continue;
        if (FEWER_ROWS.contains(name, described(*view))) continue;
        const QAbstractItemModel& model = *view->model();
        const QRect sight = view->viewport()->visibleRegion().boundingRect();
        int rows = 0;
        int whole = 0;
        for (int row = 0; row < model.rowCount(view->rootIndex()); ++row) {
            QRect rect;
            for (int column = 0; column < model.columnCount(view->rootIndex()) && rect.isEmpty(); ++column)
                rect = view->visualRect(model.index(row, column, view->rootIndex()));
            if (rect.isEmpty()) continue;  // a hidden row
            ++rows;
            if (!sight.isEmpty() && rect.top() >= sight.top() && rect.bottom() <= sight.bottom()) ++whole;
        }
        if (whole < std::min(rows, ROWS_IN_SIGHT))
            faults.append(
                QStringLiteral("%1 shows %2 of %3 rows").arg(described(*view)).arg(whole).arg(rows));
    }
    QVERIFY2(faults.isEmpty(), qPrintable(name + QStringLiteral(": ") + faults.join(QStringLiteral(", "))));
}

// Whether the widget takes input (push buttons have a check of their own, check_in_view).
bool input(const QWidget& widget) {
    if (qobject_cast<const QLineEdit*>(&widget))
        return !qobject_cast<const QComboBox*>(widget.parentWidget()) &&
               !qobject_cast<const QAbstractSpinBox*>(widget.parentWidget());
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(&widget)) return !text->isReadOnly();
    if (const auto* text = qobject_cast<const QTextEdit*>(&widget)) return !text->isReadOnly();
    return qobject_cast<const QComboBox*>(&widget) || qobject_cast<const QAbstractSpinBox*>(&widget) ||
           qobject_cast<const QCheckBox*>(&widget) || qobject_cast<const QRadioButton*>(&widget);
}

// Every field the window shows lies within the width of the window or of the scroll area around it:
// none is cut at the side or pushed past it behind a horizontal scroll bar (a tall form scrolls, a
// wide one does not). Fields inside a list or table go sideways with its columns.
void check_sideways(const QWidget& window, const QString& name) {
    QStringList faults;
    for (const QWidget* widget : shown_widgets(window)) {
        if (!input(*widget)) continue;
        for (const QWidget* holder = widget->parentWidget(); holder; holder = holder->parentWidget()) {
            const auto* area = qobject_cast<const QAbstractScrollArea*>(holder->parentWidget());
            if (area && area->viewport() == holder && qobject_cast<const QAbstractItemView*>(area)) break;
            if (!area || area->viewport() != holder || !area->horizontalScrollBar()->isVisibleTo(&window))
                continue;
            const int left = widget->mapTo(holder, QPoint(0, 0)).x();
            if (left < 0 || left + widget->width() > holder->width()) {
                faults.append(described(*widget) + QStringLiteral(" cut at the side"));
                break;
            }
        }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(name + QStringLiteral(": ") + faults.join(QStringLiteral(", "))));
}

// Every label the window shows has the room its text needs: one that keeps to one line is as wide as
// its text, one that wraps is as tall as its lines at the width it was given. A label cut at the side or
// at the foot is counted here even where a scroll area shows only part of it.
void check_labels(const QWidget& window, const QString& name) {
    QStringList cut;
    for (const QWidget* widget : shown_widgets(window)) {
        const auto* label = qobject_cast<const QLabel*>(widget);
        if (!label || label->text().isEmpty() || !label->pixmap().isNull()) continue;
        const QSize whole = label->minimumSizeHint();
        const bool short_of_width = !label->wordWrap() && label->width() < whole.width();
        const bool short_of_height = label->wordWrap()
                                         ? label->height() < label->heightForWidth(label->width())
                                         : label->height() < whole.height();
        if (short_of_width || short_of_height)
            cut.append(described(*label) +
                       QStringLiteral(" (%1x%2)").arg(label->width()).arg(label->height()));
    }
    QVERIFY2(cut.isEmpty(),
             qPrintable(name + QStringLiteral(": labels cut: ") + cut.join(QStringLiteral(", "))));
}

// Saves the widget as it is drawn now, after the checks of its default buttons, placeholders,
// placement and layout.
void save(QWidget& widget, const QString& name) {
    check_default_buttons(widget, name);
    check_placeholders(widget, name);
    check_in_view(widget, name);
    check_overlaps(widget, name);
    check_rows_in_sight(widget, name);
    check_sideways(widget, name);
    check_labels(widget, name);
    QCOMPARE(QFontInfo(widget.font()).family(), QStringLiteral("Noto Sans CJK JP"));
    const QImage image = widget.grab().toImage();
    const QString path = QDir(folder).absoluteFilePath(name);
    QVERIFY2(image.save(path, "PNG"), qPrintable(path));
    qInfo("%s", qPrintable(path));
}

const std::string BOM = "\xEF\xBB\xBF";

// A station with a year and a half of contacts, JA1ABC among them, and the window on its data root
// with the clock fixed and its real message boxes; `settings` are the saved settings. The page's
// widgets are found by their object names.
struct Desk : kavlo::test::WindowDesk {
    StandardPage* page = nullptr;

    // `logs`: further log files (name, bytes) beside the station's everyday logs.
    explicit Desk(const std::string& settings,
                  const std::vector<std::pair<std::string, std::string>>& logs = {})
        : WindowDesk(kavlo::test::jst(2026, 5, 3, 9, 41)) {
        const char* contacts[][10] = {
            {"2025-11-02", "07:12", "7", "CW", "JA1ABC", "599", "599", "東京都千代田区", "BURO.R", "100101"},
            {"2026-01-03", "10:05", "430", "FM", "JA1ABC/1", "59", "59", "東京都八王子市",
             "移動運用 QSL via BURO", "100110"},
            {"2026-02-11", "21:40", "14", "FT8", "JA1ABC", "-05", "-12", "神奈川県横浜市", "eQSL.R LoTW.R",
             "110101"},
            {"2026-03-20", "12:31", "50", "SSB", "JA1ABC/P", "57", "55", "群馬県前橋市", "山頂から",
             "150101"},
            {"2026-04-29", "09:02", "144", "FM", "JA1ABC", "59", "59", "東京都千代田区", "hQSL.R", "100101"},
            {"2026-04-29", "09:15", "144", "FM", "JH1XYZ", "59", "59", "埼玉県さいたま市", "", "130101"},
        };
        std::string y2025 = BOM, y2026 = BOM;
        for (const auto& c : contacts) {
            const std::string kv = std::string(c[0]) + " | " + c[1] + " JST | " + c[2] + " | " + c[3] +
                                   " | " + c[4] + " | " + c[5] + " | " + c[6] + " | " + c[7] +
                                   " | 宮城県仙台市 | " + c[8] + " | " + c[9] + " \\\\\r\n";
            (c[0][3] == '5' ? y2025 : y2026) += kv;
        }
        spit(root / "logbook" / "2025_JE7QWX_.txt", y2025);
        spit(root / "logbook" / "2026_JE7QWX_.txt", y2026);
        for (const auto& [name, bytes] : logs) spit(root / "logbook" / name, bytes);
        write_settings(settings);
        // The real message boxes, which the pictures show.
        open([](kavlo::app::shell::WindowOptions& options) { options.prompter = nullptr; });
        page = window->findChild<StandardPage*>();
        window->resize(1360, 850);
        kavlo::test::show_and_settle(*window);
    }

    fs::path log() const { return root / "logbook" / "2026_JE7QWX_.txt"; }

    template <class T>
    T* field(const char* name) const {
        return page->findChild<T*>(QString::fromLatin1(name));
    }

    void start(const QString& call) {
        field<QLineEdit>("call")->setText(call);
        page->start_qso();
    }
};

const char* const STATION = R"({"own": "JE7QWX", "my_qth": "宮城県仙台市", "band": "144", "mode": "FM", )"
                            R"("location_assist": false)";

std::string settings(const char* more = "") { return std::string(STATION) + more + "}"; }

// Pictures each message box as it opens, under the name expected for it, and answers it with the
// driver's scripted button.
struct BoxCamera {
    BoxDriver driver;
    QList<QPair<QString, QString>> expected;  // title, file name

    BoxCamera() {
        driver.on_box = [this](QMessageBox& box) {
            QVERIFY2(!expected.isEmpty(), qPrintable(box.windowTitle()));
            const auto [title, name] = expected.takeFirst();
            QCOMPARE(box.windowTitle(), title);
            kavlo::test::settle();
            if (!name.isEmpty()) save(box, name);
        };
    }
    // Expects the box titled `title`, pictures it as `name` (unless empty) and clicks `button` (none:
    // its escape button).
    void expect(std::string_view title, const QString& name, const QString& button = {}) {
        expected.append({QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())), name});
        if (!button.isEmpty()) driver.answer(button);
    }
    bool all_seen() const { return expected.isEmpty(); }
};

QAction* menu_action(QMainWindow& window, const QString& text) {
    for (QMenu* menu : window.menuBar()->findChildren<QMenu*>()) {
        for (QAction* action : menu->actions()) {
            if (action->text() == text) return action;
        }
    }
    qFatal("no menu item %s", qPrintable(text));
}

// Pictures the modal dialog of type D that `open` runs over `owner`, once `prepare` has set it up, and
// closes it.
template <class D>
void picture(QWidget& owner, const QString& name, const std::function<void(D&)>& prepare,
             const std::function<void()>& open) {
    bool seen = false;
    // Looked for until it is shown, not on the next turn of the event loop: a dialog that reads its
    // data behind a busy dialog first opens once that work has ended.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &owner, [&] {
        // The shown one: a dialog of the same kind closed before may not be deleted yet.
        D* dialog = nullptr;
        for (D* each : owner.findChildren<D*>())
            if (each->isVisible()) dialog = each;
        if (dialog == nullptr) return;
        poll.stop();
        // Whatever fails here, the dialog is closed, so that the run reports it instead of waiting for
        // an answer nobody gives.
        const auto closing = qScopeGuard([dialog] { dialog->reject(); });
        if (prepare) prepare(*dialog);
        // The scroll area a safe dialog puts around its content on the first show appears with a queued
        // show of its own.
        for (QScrollArea* area :
             dialog->template findChildren<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly))
            QTRY_VERIFY(area->isVisible());
        kavlo::test::settle();
        save(*dialog, name);
        seen = true;
    });
    poll.start();
    open();
    QVERIFY2(seen, qPrintable(name));
}

class IdleWorker : public kavlo::radio::Worker {
  public:
    void run() override { stop_.wait_for(std::chrono::hours(1)); }
};

// Spots of the last minutes on 7 and 14 MHz, domestic and from telnet nodes.
std::vector<kavlo::radio::Spot> recent_spots() {
    struct Row {
        const char* source;
        const char* call;
        const char* freq;
        const char* mode;
        const char* code;
        const char* qth;
        const char* reporter;
        const char* comment;
        int minutes_ago;
    };
    const Row rows[] = {
        {"国内", "JE7QWX", "7010.5", "CW", "0201", "青森県青森市", "JA7AAA", "CQ TEST", 2},
        {"国内", "JA1ABC/1", "7074.3", "FT8", "1318", "東京都台東区", "JH1YYY", "-12dB", 4},
        {"国内", "JH1XYZ", "7075.6", "FT8", "1318", "東京都台東区", "JA1RPT", "", 5},
        {"国内", "JR3QHQ", "7130.0", "SSB", "2501", "大阪府大阪市", "JA3ZZZ", "59 移動運用", 7},
        {"RBN", "JA9ONE", "14025.0", "CW", "", "", "JA1ZZZ-#", "20 dB 25 WPM CQ", 3},
        {"RBN", "JE7QWX", "14074.0", "FT8", "", "", "JA1ZZZ-#", "-8 dB", 6},
        {"RBN", "DL1ABC", "14080.5", "RTTY", "", "", "W3LPL-#", "15 dB 45 BPS CQ", 8},
        {"国内", "JA1ABC", "14195.0", "SSB", "1318", "東京都台東区", "JA1RPT", "QSY 14.195", 9},
    };
    std::vector<kavlo::radio::Spot> out;
    for (const Row& r : rows) {
        const auto t = floor<seconds>(system_clock::now() - minutes(r.minutes_ago));
        const auto day = floor<days>(t);
        const year_month_day date(day);
        const hh_mm_ss<seconds> time(t - day);
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:00+00:00", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()));
        kavlo::radio::Spot s;
        s.source = r.source;
        s.call = r.call;
        s.freq = r.freq;
        s.mode = r.mode;
        s.code = r.code;
        s.qth = r.qth;
        s.reporter = r.reporter;
        s.comment = r.comment;
        s.stamp = stamp;
        if (s.source == "国内") s.ident = std::string("S") + r.call + r.freq;
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace

class Screenshots : public QObject {
    Q_OBJECT
    std::unique_ptr<kavlo::store::refdata::bundled_sync::ScopedShippedRoot> shipped_;

  private slots:
    void initTestCase() {
        QVERIFY2(!QFontDatabase::families(QFontDatabase::Japanese).isEmpty(),
                 "no Japanese font: install fonts-noto-cjk (scripts/bootstrap)");
        // The program's own start: style, Qt's Japanese texts, the input guard.
        kavlo::app::shell::configure_application(*qApp);
        // The program's own font and size first; where it is missing Qt takes the Noto CJK face. The
        // style sheet below gives the widgets their 14 px once they are polished, as in the program,
        // so that a size measured before that is caught.
        QFont font = QApplication::font();
        font.setFamilies({QStringLiteral("Yu Gothic UI"), QStringLiteral("Noto Sans CJK JP")});
        QApplication::setFont(font);
        // The program's style sheet, which its main window hands down to every dialog opened over it;
        // here it reaches the dialogs the test opens without the window, whose fields and buttons it
        // makes taller and wider.
        qApp->setStyleSheet(kavlo::app::kit::app_style_sheet());
        // The program's shipped reference data, which the window needs to start.
        shipped_ = kavlo::test::shipped_reference_data();
        // Windows framed as a window manager frames them, a title bar and thin borders, so that each is
        // fitted into the screen as users see it (the offscreen platform draws no frame).
        kavlo::app::kit::set_frame_source([](const QWidget*) { return QMargins(2, 28, 2, 2); });
        folder = output_folder();
        QVERIFY(QDir().mkpath(folder));
    }

    void main_window() {
        kavlo::store::refdata::bundled_sync::ScopedShippedRoot shipped(
            fs::path(KAVLO_TEST_DATA).parent_path() / "assets");
        Desk desk(settings());
        desk.start(QStringLiteral("JA1ABC"));
        desk.field<QLineEdit>("remarks")->setText(QStringLiteral("BURO"));
        QCOMPARE(desk.field<QTableWidget>("history")->rowCount(), 5);
        kavlo::test::settle();
        save(*desk.window, QStringLiteral("main_window.png"));
    }

    void questions_of_a_record() {
        Desk desk(settings(R"(, "confirm_record": true)"));
        BoxCamera camera;
        desk.start(QStringLiteral("JA1ABC"));
        camera.expect("入力確認", QStringLiteral("input_check.png"));
        desk.field<QComboBox>("band")->setEditText(QString());
        desk.page->record();

        camera.expect("記録確認", QStringLiteral("record_confirmation.png"), QStringLiteral("はい(Y)"));
        desk.field<QComboBox>("band")->setEditText(QStringLiteral("144"));
        desk.page->record();

        desk.start(QStringLiteral("JH1XYZ"));
        desk.clock += minutes(5);
        camera.expect("記録時刻確認", QStringLiteral("record_time_check.png"), QStringLiteral("いいえ"));
        desk.page->record();

        spit(desk.log(), *kavlo::test::slurp(desk.log()) +
                             "2026-05-03 | 09:44 JST | 144 | FM | JR7AAA | 59 | 59 |  |  |  |  \\\\\r\n");
        desk.start(QStringLiteral("JH1XYZ"));
        camera.expect("記録確認", {}, QStringLiteral("はい(Y)"));
        camera.expect("ログが外部で変更されています", QStringLiteral("external_change.png"),
                      QStringLiteral("いいえ(N)"));
        desk.page->record();

        desk.field<QCheckBox>("rmks2Check")->setChecked(true);
        desk.field<QLineEdit>("rmks2")->setText(QStringLiteral("メモ"));
        camera.expect("RMKS2を非表示", QStringLiteral("rmks2_hide.png"), QStringLiteral("いいえ(N)"));
        desk.field<QCheckBox>("rmks2Check")->setChecked(false);
        QVERIFY(camera.all_seen());
    }

    void station_and_log_warnings() {
        Desk desk(R"({"location_assist": false, "confirm_record": false})");
        BoxCamera camera;
        camera.expect("自局設定", QStringLiteral("station_check.png"));
        desk.field<QLineEdit>("own")->setText(QStringLiteral("JE7 QWX"));
        desk.page->set_station();

        spit(desk.log(), *kavlo::test::slurp(desk.log()) + "手で書き足した行\r\n");
        camera.expect("ログの確認", QStringLiteral("log_check.png"));
        desk.field<QLineEdit>("own")->setText(QStringLiteral("JE7QWX"));
        desk.page->set_station();

        desk.start(QStringLiteral("JA1ABC"));
        camera.expect("保存できません", QStringLiteral("save_failed.png"));
        desk.page->record();
        QVERIFY(camera.all_seen());
    }

    void blacklist_warning() {
        Desk desk(settings());
        spit(
            desk.root / "config" / "blacklist.json",
            R"({"version": 1, "entries": [{"call": "JA1ABC", "memo": "QSLカード未着の督促あり", "portable": true}]})");
        BoxCamera camera;
        camera.expect("ブラックリストの警告", QStringLiteral("blacklist_warning.png"));
        desk.start(QStringLiteral("JA1ABC/1"));
        QVERIFY(camera.all_seen());
    }

    void close_without_settings() {
        Desk desk(settings());
        spit(desk.root / "config" / "conf.cfg", R"({"alert_volume": 80})");
        BoxCamera camera;
        camera.expect("終了前の保存", QStringLiteral("close_save.png"), QStringLiteral("終了しない"));
        QVERIFY(!desk.window->close());
        QVERIFY(camera.all_seen());
    }

    void start_messages() {
        BoxCamera camera;
        camera.expect("Kavloを起動できません", QStringLiteral("start_failed.png"));
        kavlo::app::kit::BoxPrompter boxes;
        boxes.tell(kavlo::app::kit::Tone::critical, kavlo::app::logic::START_FAILED_TITLE,
                   kavlo::app::logic::start_failure_text("C:/Users/operator/Kavlo",
                                                         "通知音量は0〜100で指定してください。"));
        camera.expect("Kavloは起動済み", QStringLiteral("already_running.png"));
        boxes.tell(kavlo::app::kit::Tone::information, kavlo::app::logic::ALREADY_RUNNING_TITLE,
                   kavlo::app::logic::ALREADY_RUNNING_TEXT);
        QVERIFY(camera.all_seen());
    }

    // The three pages of the export, a HAMLOG CSV of the station's two logs.
    void export_dialog() {
        Desk desk(settings());
        kavlo::store::storage::Repository repo(desk.root.path());
        kavlo::app::kit::BoxPrompter boxes;
        kavlo::interchange::ExportDialog dialog(repo, "JE7QWX", boxes, desk.window.get());
        auto* logs = dialog.findChild<QListWidget*>(QStringLiteral("logs"));
        for (int i = 0; i < logs->count(); ++i) logs->item(i)->setCheckState(Qt::Checked);
        auto* format = dialog.findChild<QComboBox*>(QStringLiteral("format"));
        format->setCurrentIndex(format->findData(QStringLiteral("csv")));
        dialog.findChild<QLineEdit*>(QStringLiteral("start"))->setText(QStringLiteral("2026"));
        kavlo::test::show_and_settle(dialog);
        save(dialog, QStringLiteral("export_source.png"));
        dialog.next();
        QCOMPARE(dialog.page(), 1);
        kavlo::test::settle();
        save(dialog, QStringLiteral("export_mapping.png"));
        dialog.next();
        QCOMPARE(dialog.page(), 2);
        kavlo::test::settle();
        save(dialog, QStringLiteral("export_summary.png"));
        dialog.close();
    }

    void blacklist_manager() {
        Desk desk(settings());
        spit(
            desk.root / "config" / "blacklist.json",
            R"({"version": 1, "entries": [{"call": "JA1ABC", "memo": "QSLカード未着の督促あり", "portable": true}, )"
            R"({"call": "JH1XYZ", "memo": "<img src=x> と書かれたメモ", "portable": false}]})");
        picture<kavlo::app::dialogs::BlacklistDialog>(
            *desk.window, QStringLiteral("blacklist_dialog.png"),
            [](QWidget& dialog) { dialog.findChild<QTableWidget*>(QStringLiteral("table"))->selectRow(0); },
            [&] { menu_action(*desk.window, QStringLiteral("ブラックリスト管理"))->trigger(); });

        kavlo::store::refdata::blacklist::Blacklist store(desk.root.path());
        kavlo::app::dialogs::EntryDialog editor(store, store.entries.front(), desk.window.get());
        kavlo::test::show_and_settle(editor);
        save(editor, QStringLiteral("blacklist_entry_dialog.png"));
        editor.reject();
    }

    void location_dialog() {
        Desk desk(settings());
        desk.field<QCheckBox>("locationAssist")->setChecked(true);
        spit(desk.root / "config" / "db" / "locations.json",
             *kavlo::test::slurp(fs::path(KAVLO_TEST_DATA) / "app" / "dialogs" / "data" / "locations.json"));
        picture<kavlo::app::dialogs::LocationDialog>(
            *desk.page, QStringLiteral("location_dialog.png"),
            [](QWidget& dialog) { dialog.findChild<QTableWidget*>(QStringLiteral("table"))->selectRow(0); },
            [&] { desk.page->findChild<QPushButton*>(QStringLiteral("myLocation"))->click(); });
    }

    // The per-log restore with two backups of the station's log, the older one previewed.
    void log_restore_dialog() {
        Desk desk(settings());
        kavlo::store::storage::Repository repo(desk.root.path());
        const std::string current = *kavlo::test::slurp(desk.log());
        repo.backup(desk.log(), current.substr(0, current.find("\r\n") + 2));
        repo.backup(desk.log(), current);
        picture<kavlo::backup::RestoreDialog>(
            *desk.window, QStringLiteral("log_restore_dialog.png"),
            [](QWidget& dialog) { dialog.findChild<QTableWidget*>()->selectRow(1); },
            [&] { menu_action(*desk.window, QStringLiteral("ログバックアップから復元"))->trigger(); });
    }

    // The award and QSO-party workspaces, every tab of both modes, as the menu opens them.
    void activity_workspaces() {
        Desk desk(settings());
        for (const bool award : {true, false}) {
            const QString item = award ? QStringLiteral("アワード申請用ログ作成…")
                                       : QStringLiteral("QSOパーティ提出ログ作成…");
            for (int tab = 0; tab < (award ? 4 : 3); ++tab) {
                picture<kavlo::awards::ActivityDialog>(
                    *desk.window,
                    QStringLiteral("%1_workspace_tab%2.png").arg(award ? "award" : "party").arg(tab + 1),
                    [tab](QWidget& dialog) {
                        dialog.findChild<QTabWidget*>(QStringLiteral("tabs"))->setCurrentIndex(tab);
                    },
                    [&] { menu_action(*desk.window, item)->trigger(); });
            }
        }
    }

    void help_dialogs() {
        Desk desk(settings());
        picture<kavlo::app::dialogs::HelpDialog>(*desk.window, QStringLiteral("help_guide.png"), {}, [&] {
            menu_action(*desk.window, QStringLiteral("使い方"))->trigger();
        });
        picture<kavlo::app::dialogs::HelpDialog>(*desk.window, QStringLiteral("help_about.png"), {}, [&] {
            menu_action(*desk.window, QStringLiteral("Kavloについて"))->trigger();
        });
    }

    // The merge dialog after a passed check, with its warnings.
    void log_merge() {
        Desk desk(settings());
        spit(desk.root / "logbook" / "2026_JE7QWX-1_.txt",
             "2026-04-30 | 08:00 JST | 7 | CW | JA1ABC | 599 | 599 |  |  |  |  \\\\\n");
        kavlo::store::storage::Repository repo(desk.root.path());
        kavlo::app::kit::BoxPrompter prompter(desk.window.get());
        kavlo::interchange::LogMergeDialog dialog(repo, prompter, desk.window.get());
        dialog.findChild<QLineEdit*>(QStringLiteral("target"))
            ->setText(QString::fromStdString(desk.log().string()));
        dialog.findChild<QLineEdit*>(QStringLiteral("source"))
            ->setText(QString::fromStdString((desk.root / "logbook" / "2026_JE7QWX-1_.txt").string()));
        dialog.run_check();
        kavlo::test::show_and_settle(dialog);
        save(dialog, QStringLiteral("log_merge.png"));
        dialog.close();
    }

    void import_dialog() {
        TempDir root;
        spit(root / "config" / "conf.cfg", R"({"location_assist": false})");
        spit(root / "logbook" / "2026_JE7QWX_.txt",
             BOM + "2026-03-01 | 10:00 JST | 7 | CW | JA1ABC | 599 | 599 |  |  | BURO |  \\\\\r\n");
        spit(root / "in.adi",
             "<EOH>\n<QSO_DATE:8>20260301<TIME_ON:4>0100<CALL:6>JA1ABC<BAND:3>40m<MODE:2>CW"
             "<COMMENT:6>BURO.R<EOR>\n<QSO_DATE:8>20260302<TIME_ON:6>021530<CALL:5>K1ABC"
             "<BAND:3>20m<MODE:3>FT8<EOR>\n");
        kavlo::store::storage::Repository repo(root.path());
        kavlo::app::kit::BoxPrompter boxes;
        kavlo::interchange::ImportDialog dialog(repo, boxes, QStringLiteral("JE7QWX"));
        dialog.findChild<QLineEdit*>(QStringLiteral("path"))
            ->setText(QString::fromStdString((root / "in.adi").string()));
        dialog.findChild<QPushButton*>(QStringLiteral("preview"))->click();
        kavlo::test::show_and_settle(dialog);
        save(dialog, QStringLiteral("import.png"));
        dialog.close();
    }

    void search_window() {
        Desk desk(settings());
        // One line the reader cannot interpret: its log's rows are listed but cannot be edited.
        spit(desk.root / "logbook" / "2025_JE7QWX_.txt",
             *kavlo::test::slurp(desk.root / "logbook" / "2025_JE7QWX_.txt") + "手で書き足した行\r\n");
        picture<kavlo::interchange::SearchDialog>(
            *desk.window, QStringLiteral("search_window.png"),
            [](kavlo::interchange::SearchDialog& dialog) {
                dialog.run_search();
                dialog.findChild<QTableView*>(QStringLiteral("results"))->selectRow(5);
            },
            [&] { menu_action(*desk.window, QStringLiteral("ログ検索・編集"))->trigger(); });
    }

    // The EASY page on both screens, with the history of the station being worked.
    void easy_page() {
        Desk desk(settings(R"(, "workspace_sessions": [
            {"id": "e1", "type": "easy", "slot": 1, "call": "JE7QWX", "band": "144", "mode": "FM",
             "my_qth": "宮城県仙台市"}], "active_workspace_id": "e1")"));
        auto* page = desk.window->findChild<kavlo::app::entry::EasyPage*>();
        page->findChild<QLineEdit*>(QStringLiteral("call"))->setText(QStringLiteral("JA1ABC"));
        kavlo::test::settle();
        save(*desk.window, QStringLiteral("easy_first.png"));
        page->next_page();
        page->findChild<QLineEdit*>(QStringLiteral("code"))->setText(QStringLiteral("100101"));
        page->findChild<QLineEdit*>(QStringLiteral("his_qth"))->setText(QStringLiteral("東京都千代田区"));
        kavlo::test::settle();
        save(*desk.window, QStringLiteral("easy_second.png"));
    }

    // The free-radio page with the history of a station worked on two kinds.
    void free_page() {
        const std::string line1 =
            "2025-08-01 | 10:00 JST | 27 | AM | とうきょうAB1 | 59 | 59 | 新宿 | 川越 | 山から |  \\\\\r\n";
        const std::string line2 =
            "2026-04-02 | 11:00 JST | 351 | DIGITAL | とうきょうAB1 | 59 | 55 | 渋谷 | 川越 |  | 100101 "
            "\\\\\r\n";
        Desk desk(settings(R"(, "workspace_sessions": [
            {"id": "f1", "type": "free", "slot": 1, "call": "", "free_type": "DCR", "my_qth": "川越"}],
            "active_workspace_id": "f1")"));
        spit(desk.root / "logbook_flr" / "2025_さいたまXX000_CB.txt", BOM + line1);
        spit(desk.root / "logbook_flr" / "2026_さいたまXX000_DCR.txt", BOM + line2);
        auto* page = desk.window->findChild<kavlo::app::entry::FreePage*>();
        page->findChild<QLineEdit*>(QStringLiteral("own"))->setText(QStringLiteral("さいたまXX000"));
        page->set_station();
        page->findChild<QLineEdit*>(QStringLiteral("call"))->setText(QStringLiteral("とうきょうAB1"));
        page->start_qso();
        kavlo::test::settle();
        save(*desk.window, QStringLiteral("free_page.png"));
    }

    // The free-radio search across a station's kinds, opened from the menu on a free-radio tab, and
    // the edit of a contact opened from the page's history.
    void free_search_and_edit() {
        Desk desk(settings(R"(, "workspace_sessions": [
            {"id": "f1", "type": "free", "slot": 1, "call": "さいたまXX000", "free_type": "DCR", "my_qth": "川越"}],
            "active_workspace_id": "f1")"));
        spit(desk.root / "logbook_flr" / "2025_さいたまXX000_CB.txt",
             BOM +
                 "2025-08-01 | 10:00 JST | 27 | AM | とうきょうAB1 | 59 | 59 | 新宿 | 川越 | 山から |  "
                 "\\\\\r\n");
        spit(desk.root / "logbook_flr" / "2026_さいたまXX000_LCR_IC-DPR6.txt",
             BOM +
                 "2026-03-14 | 19:20 JST | 142/146 | DIGITAL | ちばCD2 | 55 | 53 | 船橋 | 川越 |  | 1201 "
                 "\\\\\r\n2026-04-02 | 11:00 JST | 142/146 | DIGITAL | とうきょうAB1 | 59 | 55 | 渋谷 | "
                 "川越 | 移動 |  \\\\\r\n");
        picture<kavlo::interchange::FreeSearchDialog>(
            *desk.window, QStringLiteral("free_search.png"),
            [](kavlo::interchange::FreeSearchDialog& dialog) {
                dialog.run_search();
                dialog.findChild<QTableView*>(QStringLiteral("results"))->selectRow(0);
            },
            [&] { menu_action(*desk.window, QStringLiteral("フリラログ検索・編集"))->trigger(); });
        auto* page = desk.window->findChild<kavlo::app::entry::FreePage*>();
        page->findChild<QLineEdit*>(QStringLiteral("call"))->setText(QStringLiteral("とうきょうAB1"));
        page->start_qso();
        picture<kavlo::interchange::FreeEditDialog>(*desk.window, QStringLiteral("free_edit.png"), {},
                                                    [&] { page->show_free_history_detail(0); });
    }

    // The tab row with every kind of tab, a contest tab selected (the pages of the other kinds are not
    // built yet: their places say so).
    void workspace_tabs() {
        Desk desk(settings(R"(, "workspace_sessions": [
            {"id": "a1", "type": "standard", "slot": 1, "call": "JE7QWX", "band": "144", "mode": "FM"},
            {"id": "a2", "type": "standard", "slot": 2, "call": "JE7QWX", "suffix": "P"},
            {"id": "e1", "type": "easy", "slot": 1, "call": "JE7QWX"},
            {"id": "f1", "type": "free", "slot": 1, "call": "さいたまXX000", "free_type": "DCR"},
            {"id": "c1", "type": "contest", "call": "JE7QWX", "contest_name": "AADX", "event_ym": "202609"},
            {"id": "c2", "type": "contest", "call": "JE7QWX", "contest_name": "ALLJA1", "event_ym": "202606"}],
            "active_workspace_id": "c2")"));
        kavlo::test::settle();
        save(*desk.window, QStringLiteral("workspace_tabs.png"));
    }

    // The contest page of a coloured contest tab: its band badges, a contact started with the
    // received exchange being typed, the contest's history beside it.
    void contest_page() {
        std::string contest = BOM;
        for (const char* row : {"2026-05-03 | 09:01 JST | 7 | CW | JA1ABC | 599 | 599 | Japan | Japan | 13M "
                                "<<RMKS2>> 04M |  \\\\\r\n",
                                "2026-05-03 | 09:12 JST | 7 | CW | JH1XYZ | 599 | 599 | Japan | Japan | 11H "
                                "<<RMKS2>> 04M |  \\\\\r\n",
                                "2026-05-03 | 09:20 JST | 7 | CW | BV2AA | 599 | 599 | Taiwan | Japan | 100 "
                                "<<RMKS2>> 04M |  \\\\\r\n",
                                "2026-05-03 | 09:33 JST | 14 | CW | JA1ABC | 599 | 599 | Japan | Japan | 13M "
                                "<<RMKS2>> 04M |  \\\\\r\n"})
            contest += row;
        Desk desk(settings(R"(, "workspace_sessions": [
            {"id": "a1", "type": "standard", "slot": 1, "call": "JE7QWX", "band": "144", "mode": "FM"},
            {"id": "c1", "type": "contest", "call": "JE7QWX", "contest_name": "AADX", "event_ym": "202605",
             "band": "14", "mode": "CW", "my_qth": "Japan", "limited": true, "own_exchange": "04M"}],
            "active_workspace_id": "c1")"),
                  {{"2026_JE7QWX_AADX202605.txt", contest}});
        auto* page = desk.window->findChild<kavlo::app::entry::ContestPage*>();
        QVERIFY(page != nullptr);
        page->findChild<QLineEdit*>(QStringLiteral("call"))->setText(QStringLiteral("JA1ABC"));
        page->start_qso();
        page->findChild<QLineEdit*>(QStringLiteral("received_exchange"))->setText(QStringLiteral("13M"));
        kavlo::test::settle();
        save(*desk.window, QStringLiteral("contest_page.png"));
    }

    void first_start() {
        TempDir root;
        kavlo::app::shell::WindowOptions options;
        options.clock = [] { return kavlo::test::jst(2026, 5, 3, 9, 41); };
        Window window(root.path(), options);
        window.resize(1360, 850);
        kavlo::test::show_and_settle(window);
        auto* dialog = window.findChild<QDialog*>(QStringLiteral("firstStart"));
        QVERIFY(dialog != nullptr);
        kavlo::test::settle();
        save(*dialog, QStringLiteral("first_start.png"));
        dialog->findChild<QPushButton*>(QStringLiteral("switch"))->click();
        kavlo::test::settle();
        save(*dialog, QStringLiteral("first_start_free.png"));
        dialog->reject();
    }

    // The POTA dialog with the station's logs ticked and two parks.
    void pota_dialog() {
        Desk desk(settings());
        kavlo::store::storage::Repository repo(desk.root.path());
        kavlo::interchange::PotaDialog dialog(repo, "JE7QWX", desk.window.get());
        auto* logs = dialog.findChild<QListWidget*>(QStringLiteral("logs"));
        for (int i = 0; i < logs->count(); ++i) logs->item(i)->setCheckState(Qt::Checked);
        dialog.findChild<QLineEdit*>(QStringLiteral("parks"))->setText(QStringLiteral("JA-1222 JA-1234"));
        kavlo::test::show_and_settle(dialog);
        save(dialog, QStringLiteral("pota.png"));
        dialog.close();
    }

    // The record dialogs on one contact with an RMKS2 section, and the deletion of two checked ones.
    void record_dialogs() {
        Desk desk(settings());
        spit(desk.log(), BOM +
                             "2026-03-01 | 10:00 JST | 7 | CW | JA1ABC | 599 | 599 |  |  | BURO <<RMKS2>> "
                             "7.041 |  \\\\\r\n" +
                             "2026-03-02 | 11:00 JST | 14 | CW | JA2XYZ | 599 | 599 |  |  |  |  \\\\\r\n");
        kavlo::store::storage::Repository repo(desk.root.path());
        kavlo::app::kit::BoxPrompter prompter(desk.window.get());
        kavlo::store::search::Criteria criteria;
        criteria.own = "JE7QWX";
        criteria.filename = "2026_JE7QWX_.txt";
        const std::vector<kavlo::store::search::Hit> hits = kavlo::store::search::search(repo, criteria).hits;
        QCOMPARE(hits.size(), std::size_t(2));
        const kavlo::store::search::Hit& hit = hits[1];
        {
            kavlo::interchange::EditDialog dialog(hit, prompter, desk.window.get());
            dialog.findChild<QLineEdit*>(QStringLiteral("call"))->setText(QStringLiteral("JA1ABD"));
            kavlo::test::show_and_settle(dialog);
            save(dialog, QStringLiteral("record_edit.png"));
            dialog.done(0);
        }
        {
            kavlo::interchange::QSLQuickDialog dialog(repo, hit, prompter, desk.window.get());
            dialog.add_qsl_receipt("BURO.R");
            kavlo::test::show_and_settle(dialog);
            save(dialog, QStringLiteral("record_qsl.png"));
            dialog.done(0);
        }
        {
            kavlo::interchange::DetailDialog dialog(repo, hit, prompter, desk.window.get());
            kavlo::test::show_and_settle(dialog);
            save(dialog, QStringLiteral("record_detail.png"));
            dialog.done(0);
        }
        {
            kavlo::interchange::CheckedDeleteDialog dialog(repo, hits, prompter, desk.window.get());
            kavlo::test::show_and_settle(dialog);
            save(dialog, QStringLiteral("record_checked_delete.png"));
            dialog.done(0);
        }
    }

    // The SOTA dialog with the station's contacts loaded, and its summit table with one row filled.
    void sota_dialogs() {
        Desk desk(settings());
        kavlo::store::storage::Repository repo(desk.root.path());
        kavlo::interchange::SotaDialog dialog(repo, "JE7QWX", desk.window.get());
        auto* logs = dialog.findChild<QListWidget*>(QStringLiteral("logs"));
        for (int i = 0; i < logs->count(); ++i) logs->item(i)->setCheckState(Qt::Checked);
        dialog.load();
        dialog.findChild<QLineEdit*>(QStringLiteral("ownSummit"))->setText(QStringLiteral("JA/ST-001"));
        kavlo::test::show_and_settle(dialog);
        save(dialog, QStringLiteral("sota.png"));
        QVERIFY(dialog.selection().has_value());
        kavlo::interchange::SummitDialog summits(*dialog.selection(), dialog.summits(), &dialog);
        auto* table = summits.findChild<QTableWidget*>(QStringLiteral("summits"));
        if (table->rowCount() > 0) {
            table->item(0, 0)->setCheckState(Qt::Checked);
            table->item(0, 5)->setText(QStringLiteral("JA/NG-002"));
        }
        kavlo::test::show_and_settle(summits);
        save(summits, QStringLiteral("sota_summits.png"));
        summits.close();
        dialog.close();
    }

    // The batch, checker and viewer windows of the menus, as they open.
    void tool_windows() {
        Desk desk(settings());
        const auto menu = [&](const char* item) {
            return [&desk, item] { menu_action(*desk.window, QString::fromUtf8(item))->trigger(); };
        };
        picture<kavlo::batches::QSLDialog>(*desk.window, QStringLiteral("qsl_batch.png"), {},
                                           menu("QSL受領一括処理"));
        picture<kavlo::batches::MicLookupDialog>(*desk.window, QStringLiteral("mic_lookup.png"), {},
                                                 menu("総務省DB参照"));
        picture<kavlo::batches::HisQthBatchDialog>(*desk.window, QStringLiteral("his_qth_batch.png"), {},
                                                   menu("HIS QTH作成…"));
        picture<kavlo::batches::JccJcgBatchDialog>(*desk.window, QStringLiteral("jccjcg_batch.png"), {},
                                                   menu("JCC/JCG…"));
        picture<kavlo::awards::DxccCheckDialog>(*desk.window, QStringLiteral("dxcc_check.png"), {},
                                                menu("DXCCチェック…"));
        picture<kavlo::awards::JccJcgAwardCheckDialog>(*desk.window, QStringLiteral("jccjcg_check.png"), {},
                                                       menu("JCC/JCG交信チェック…"));
        picture<kavlo::awards::ContestRuleViewDialog>(*desk.window, QStringLiteral("contest_rule_view.png"),
                                                      {}, menu("コンテストルール表示…"));
        picture<kavlo::awards::PartyRuleViewDialog>(*desk.window, QStringLiteral("party_rule_view.png"), {},
                                                    menu("QSOパーティルール表示…"));
        picture<kavlo::awards::AwardConditionViewDialog>(
            *desk.window, QStringLiteral("award_condition_view.png"), {}, menu("アワード条件表示…"));
    }

    // The contest rule and template managers with their editors, the rule-pack installer, the
    // entry-condition dialog and the club picker.
    void contest_dialogs() {
        Desk desk(settings());
        spit(desk.root / "config" / "rules" / "regional-golden_2025.txt",
             kavlo::contest::dumps(kavlo::contest::loads(
                 *kavlo::test::slurp(fs::path(KAVLO_TEST_DATA) / "contest" / "data" / "regional_rule.txt"))));
        picture<kavlo::contest::RulesDialog>(*desk.window, QStringLiteral("contest_rules.png"), {}, [&] {
            menu_action(*desk.window, QStringLiteral("コンテストルール管理・編集…"))->trigger();
        });
        picture<kavlo::contest::TemplatesDialog>(
            *desk.window, QStringLiteral("cabrillo_templates.png"), {}, [&] {
                menu_action(*desk.window, QStringLiteral("Cabrillo出力テンプレート管理・編集…"))->trigger();
            });
        kavlo::app::kit::BoxPrompter boxes(desk.window.get());

        kavlo::contest::RuleStore rules(desk.root.path());
        const std::vector<fs::path> files = rules.files();
        QVERIFY(!files.empty());
        const auto [rule, snapshot] = rules.read(files.front());
        {
            kavlo::contest::RuleEditor editor(rules, rule, files.front(), snapshot, boxes, desk.window.get());
            kavlo::test::show_and_settle(editor);
            save(editor, QStringLiteral("contest_rule_editor.png"));
            editor.done(0);
        }
        {
            kavlo::contest::TemplateStore templates(desk.root.path());
            kavlo::contest::TemplateEditor editor(templates, boxes, {}, {}, {}, desk.window.get());
            kavlo::test::show_and_settle(editor);
            save(editor, QStringLiteral("cabrillo_template_editor.png"));
            editor.done(0);
        }
        {
            // A pack of a rule already installed and a new one.
            kavlo::contest::Document added = rule;
            added["id"] = "pack-sample";
            added["name"] = "ルールパック追加例コンテスト";
            kavlo::contest::Document entries = kavlo::contest::Document::array();
            for (const kavlo::contest::Document& each : {rule, added}) {
                const std::string bytes = kavlo::contest::dumps(each);
                entries.push_back({{"id", each["id"]},
                                   {"year", each["year"]},
                                   {"file", "rules/" + each["id"].get<std::string>() + "_" +
                                                std::to_string(each["year"].get<int>()) + ".txt"},
                                   {"sha256", kavlo::store::storage::digest::sha256_hex(bytes)},
                                   {"revision", 1},
                                   {"minimum_version", "1.01"}});
            }
            const kavlo::contest::Document manifest = {
                {"schema", 1}, {"pack_id", "screenshot-pack"}, {"rules", entries}};
            kavlo::store::archive::ZipWriter packed(1767225600);
            packed.add("manifest.json", manifest.dump());
            for (const kavlo::contest::Document& each : {rule, added}) {
                packed.add("rules/" + each["id"].get<std::string>() + "_" +
                               std::to_string(each["year"].get<int>()) + ".txt",
                           kavlo::contest::dumps(each));
            }
            spit(desk.root / "pack.zip", packed.finish());
            kavlo::contest::RulePackDialog dialog(rules, desk.root / "pack.zip", boxes, desk.window.get());
            kavlo::test::show_and_settle(dialog);
            save(dialog, QStringLiteral("rule_pack.png"));
            dialog.done(0);
        }
        {
            const kavlo::contest::Document event = kavlo::contest::Document::parse(R"({
              "timezone": "JST",
              "windows": [{"start": "2026-05-03 09:00", "end": "2026-05-03 21:00", "bands": []}],
              "categories": [
                {"id": "Y", "name": "ジュニア部門", "bands": ["7", "50"], "modes": ["CW"], "max_power": null,
                 "min_bands": 0, "max_bands": 2, "power_by_band": {"7": 10, "50": 20},
                 "qualification": {"max_age": 19, "license_since": "2024-04-01", "license_until": "2025-03-31",
                                   "license_label": "局免許年月日（再開局を含む）", "operators_max_age": 25}},
                {"id": "O", "name": "オープン部門", "bands": ["7"], "modes": ["CW"], "max_power": null,
                 "min_bands": 0, "max_bands": 1}
              ]})");
            kavlo::contest::EventDialog dialog(event, {{"category", "Y"}}, desk.window.get());
            kavlo::test::show_and_settle(dialog);
            save(dialog, QStringLiteral("contest_conditions.png"));
            dialog.done(0);
        }
        {
            std::string csv = "number,name\r\n";
            for (int i = 1; i <= 12; ++i)
                csv += "13-1-" + std::to_string(i) + ",東京アマチュア無線クラブ" + std::to_string(i) + "\r\n";
            spit(desk.root / "config" / "db" / "club_db.csv", csv);
            spit(desk.root / "config" / "db" / "club_db_meta.json",
                 R"({"schema": 1, "valid_from": "2026-01-01", "valid_to": "2026-12-31", "checked_at": )"
                 R"("2026-02-03", "sha256": ")" +
                     kavlo::store::storage::digest::sha256_hex(csv) + R"(", "count": 12})");
            const kavlo::contest::clubs::ClubMaster master = kavlo::contest::clubs::load(desk.root.path());
            kavlo::contest::ClubDialog dialog(master, QStringLiteral("東京"), desk.window.get());
            kavlo::test::show_and_settle(dialog);
            save(dialog, QStringLiteral("club_picker.png"));
            dialog.done(0);
        }
    }

    // The contest wizard's five pages on a regional rule and a log of its contest.
    void contest_wizard() {
        const fs::path data = fs::path(KAVLO_TEST_DATA) / "contest" / "data";
        kavlo::test::DataRoot root{false};
        spit(root.path() / "config" / "rules" / "regional-golden_2025.txt",
             kavlo::contest::dumps(kavlo::contest::loads(*kavlo::test::slurp(data / "regional_rule.txt"))));
        std::vector<std::string> lines = {
            kavlo::test::line("2025-01-01", "05:00", "7", "CW", "JA1AAA", "0101 599"),
        };
        for (int i = 0; i < 12; ++i)
            lines.push_back(kavlo::test::line("2025-01-01", "06:" + std::to_string(10 + i), "7", "CW",
                                              "JA2X" + std::to_string(i), "0201"));
        root.write_log("2025_JE7QWX_.txt", lines);
        kavlo::store::storage::Repository repo(root.path());
        kavlo::test::ScriptedPrompter prompter;
        kavlo::contest::ContestDialog dialog(repo, "JE7QWX", nullptr, "コンテスト", {}, &prompter);
        kavlo::test::show_and_settle(dialog);
        QVERIFY(kavlo::test::wizard::choose_contest(dialog, QStringLiteral("地域ゴールデン")));
        dialog.set_event_context({{"category", "SOA"}});
        kavlo::test::settle();
        save(dialog, QStringLiteral("contest_wizard_page1.png"));
        dialog.next_button->click();
        QCOMPARE(dialog.current_page(), 1);
        dialog.own_box->setCurrentText(QStringLiteral("JE7QWX"));
        for (int i = 0; i < dialog.log_list->count(); ++i)
            dialog.log_list->item(i)->setCheckState(Qt::Checked);
        kavlo::test::settle();
        save(dialog, QStringLiteral("contest_wizard_page2.png"));
        dialog.next_button->click();
        QCOMPARE(dialog.current_page(), 2);
        kavlo::test::settle();
        save(dialog, QStringLiteral("contest_wizard_page3.png"));
        kavlo::contest::ReviewPage& review = *dialog.review_page();
        for (int page = 0; page < 5 && review.pending_review_count() > 0; ++page) {
            review.confirm_page();
            review.move_page(1);
        }
        dialog.next_button->click();
        QCOMPARE(dialog.current_page(), 3);
        // Pictured once scored, with its result and a row per contact.
        QTRY_VERIFY(dialog.ContestWizard::result.has_value());
        kavlo::test::settle();
        save(dialog, QStringLiteral("contest_wizard_page4.png"));
        dialog.next_button->click();
        if (dialog.current_page() == 4) {
            kavlo::test::settle();
            save(dialog, QStringLiteral("contest_wizard_page5.png"));
        }
        dialog.hide();
    }

    // The wizard on a DX contest of many categories over a station's several logs: the entry-condition
    // dialog and its category picker as page 1 opens them, the target logs, and the exchange review of
    // more contacts than a page holds.
    void contest_wizard_dx_contest() {
        const fs::path rule =
            fs::path(KAVLO_TEST_DATA).parent_path() / "assets" / "config" / "rules" / "cq-ww-cw_2026.txt";
        kavlo::test::DataRoot root{false};
        spit(root.path() / "config" / "rules" / "cq-ww-cw_2026.txt", *kavlo::test::slurp(rule));
        const char* const calls[] = {"K1AR",  "DL1ABC", "VE3XYZ", "JA1AAA", "BV2AA", "HL5KY", "UA9ABC",
                                     "VK2XX", "G3ABC",  "F5XYZ",  "I2ABC",  "ZL1AA", "PY2AA", "EA4XX",
                                     "OH2BH", "SM5AQD", "W6ABC",  "N2IC",   "HA8XX", "9A1A",  "S50A",
                                     "LZ5XX", "YB0ABC", "VR2XX",  "DU1AA"};
        const char* const zones[] = {"05", "14", "04", "25", "24", "25", "17", "30", "14",
                                     "14", "15", "32", "11", "14", "15", "14", "03", "05",
                                     "15", "15", "15", "20", "28", "24", "27"};
        std::vector<std::string> contest;
        for (std::size_t i = 0; i < std::size(calls); ++i) {
            const std::string minute = (i * 2 < 10 ? "0" : "") + std::to_string(i * 2);
            contest.push_back(kavlo::test::line("2026-11-28", "09:" + minute, i % 3 == 0 ? "14" : "7", "CW",
                                                calls[i], zones[i]));
        }
        root.write_log("2026_JE7QWX_.txt", contest);
        for (const char* year : {"2022", "2023", "2024", "2025"})
            root.write_log(
                std::string(year) + "_JE7QWX_.txt",
                {kavlo::test::line(std::string(year) + "-11-26", "10:00", "14", "CW", "K1AR", "05")});
        root.write_log("2026_JE7QWX-1_.txt",
                       {kavlo::test::line("2026-11-29", "08:00", "21", "CW", "VE3XYZ", "04")});
        kavlo::store::storage::Repository repo(root.path());
        kavlo::test::ScriptedPrompter prompter;
        kavlo::contest::ContestDialog dialog(repo, "JE7QWX", nullptr, "コンテスト", {}, &prompter);
        kavlo::test::show_and_settle(dialog);
        QVERIFY(kavlo::test::wizard::choose_contest(dialog, QStringLiteral("CQ WW DX Contest CW")));
        kavlo::test::settle();
        picture<kavlo::contest::EventDialog>(
            dialog, QStringLiteral("contest_conditions_dx.png"),
            [](kavlo::contest::EventDialog& conditions) {
                picture<kavlo::contest::CategorySelectDialog>(conditions,
                                                              QStringLiteral("category_picker_dx.png"), {},
                                                              [&] { conditions.choose_button()->click(); });
                conditions.choose_category("SO_LOW_ALL");
                conditions.power()->setValue(100);
            },
            [&] { dialog.condition_button->click(); });
        dialog.set_event_context({{"category", "SO_LOW_ALL"}, {"power", 100}});
        kavlo::test::settle();
        QVERIFY(dialog.next_button->isEnabled());
        dialog.next_button->click();
        QCOMPARE(dialog.current_page(), 1);
        dialog.own_box->setCurrentText(QStringLiteral("JE7QWX"));
        const QList<QListWidgetItem*> current =
            dialog.log_list->findItems(QStringLiteral("2026_JE7QWX_.txt"), Qt::MatchExactly);
        QCOMPARE(current.size(), 1);
        current.front()->setCheckState(Qt::Checked);
        kavlo::test::settle();
        save(dialog, QStringLiteral("contest_wizard_dx_page2.png"));
        dialog.next_button->click();
        QVERIFY2(dialog.current_page() == 2, qPrintable(dialog.status_label->text()));
        kavlo::test::settle();
        save(dialog, QStringLiteral("contest_wizard_dx_page3.png"));
        dialog.hide();
    }

    void update_wait() {
        kavlo::app::shell::UpdateWaitDialog dialog([] { return true; });
        kavlo::test::show_and_settle(dialog);
        save(dialog, QStringLiteral("update_wait.png"));
        dialog.close();
    }

    // The settings dialog, one picture per tab, with a listed Icom radio ticked on and two log backups.
    void settings_dialog() {
        Desk desk(settings(R"(, "radio_model": "IC-705", "radio_port": "COM3", "radio_baud": 19200)"));
        spit(desk.root / "bak" / "2026_JE7QWX_.txt.20260429-091500-000000-0a1b2c3d.bak", "x");
        spit(desk.root / "bak" / "2025_JE7QWX_.txt.20260429-091500-000000-0a1b2c3d.bak", "x");
        const char* const names[] = {"settings_input.png", "settings_radio.png", "settings_relay.png",
                                     "settings_backup.png", "settings_sound.png"};
        for (int tab = 0; tab < 5; ++tab) {
            picture<kavlo::app::settings::SettingsDialog>(
                *desk.window, QString::fromLatin1(names[tab]),
                [tab](kavlo::app::settings::SettingsDialog& dialog) {
                    dialog.findChild<QCheckBox*>(QStringLiteral("radio_enabled"))->setChecked(true);
                    dialog.findChild<QTabWidget*>()->setCurrentIndex(tab);
                },
                [&] { menu_action(*desk.window, QStringLiteral("設定"))->trigger(); });
        }
    }

    // The three spot windows with spots of the last minutes, from a feed whose workers stay idle.
    void spot_windows() {
        Desk desk(settings());
        const kavlo::store::storage::Repository repo(desk.root.path());
        kavlo::radio::SpotFeed::Options feed_options;
        feed_options.make_local = [](kavlo::radio::WorkerSink) { return std::make_shared<IdleWorker>(); };
        feed_options.make_rotation =
            [](kavlo::radio::WorkerSink, std::shared_ptr<const kavlo::radio::RbnData>,
               std::shared_ptr<kavlo::radio::RetryBook>) { return std::make_shared<IdleWorker>(); };
        kavlo::radio::SpotFeed feed(&kavlo::radio::get_settings(repo), nullptr, feed_options);
        kavlo::radio::SpotWindowOptions options;
        options.feed = &feed;

        kavlo::radio::ClusterMonitorDialog alerts(repo, nullptr, options);
        alerts.calls->field->setText(QStringLiteral("JE7QWX, JA1ABC"));
        alerts.apply_condition(alerts.calls);
        alerts.codes->field->setText(QStringLiteral("1318"));
        alerts.apply_condition(alerts.codes);
        alerts.rbn->setChecked(true);
        alerts.start();
        feed.receive(recent_spots(), false);
        kavlo::test::show_and_settle(alerts);
        save(alerts, QStringLiteral("target_alert.png"));
        alerts.close();

        kavlo::radio::BandSiteDialog site(repo, nullptr, options);
        for (const char* key : {"14", "7-FT"}) site.toggle_band(key, true);
        site.rbn->setChecked(true);
        site.start();
        feed.receive(recent_spots(), false);
        kavlo::test::show_and_settle(site);
        save(site, QStringLiteral("band_site.png"));
        site.close();

        kavlo::radio::RbnSettingsDialog slot_settings(repo, nullptr, options);
        kavlo::test::show_and_settle(slot_settings);
        save(slot_settings, QStringLiteral("rbn_settings.png"));
        slot_settings.close();
        feed.shutdown();
    }
};

static int run_screenshots(int argc, char** argv) {
    // A full-HD screen, so that windows appear at the size users see rather than squeezed onto the
    // offscreen platform's small default screen; KAVLO_SCREENSHOT_SCREEN ("1024x600") pictures them on a
    // small netbook screen instead, where they must fit and scroll.
    int width = 1920, height = 1080;
    if (const QByteArray screen = qgetenv("KAVLO_SCREENSHOT_SCREEN"); !screen.isEmpty()) {
        const QList<QByteArray> parts = screen.split('x');
        if (parts.size() != 2 || parts[0].toInt() <= 0 || parts[1].toInt() <= 0) return 2;
        width = parts[0].toInt();
        height = parts[1].toInt();
    }
    QTemporaryDir config_folder;
    const QString config = config_folder.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(
        QStringLiteral(R"({"screens":[{"name":"main","x":0,"y":0,"width":%1,"height":%2,"logicalDpi":96,)"
                       R"("logicalBaseDpi":96,"dpr":1}]})")
            .arg(width)
            .arg(height)
            .toUtf8());
    file.close();
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QFile::encodeName(config));
    QApplication app(argc, argv);
    Screenshots screenshots;
    return QTest::qExec(&screenshots, argc, argv);
}
KAVLO_QTEST_CUSTOM_MAIN(run_screenshots)

#include "screenshots_test.moc"
