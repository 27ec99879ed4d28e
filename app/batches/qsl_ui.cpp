/*
 * Matches a list of received QSL cards against the logs and writes the receipt marks, through
 * three Qt windows. QSLDialog gathers the inputs, has qsl::prepare build a Plan on a worker, and
 * shows the decisions drawn from it page by page. QSLDetailDialog works on that same Plan by
 * reference: its ticks change the entries in place, and execute() hands the plan to qsl::commit.
 * QSLResultDialog then shows the reports and counts that the commit left on disk. The plan is the
 * shared state, so it must outlive the detail window; QSLDialog drops it when an input changes or
 * a commit has been carried through or broken off.
 */
#include "app/batches/qsl_ui.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtGui/QBrush>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "app/kit/dialog_buttons.h"
#include "app/kit/file_chooser.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/task_runner.h"
#include "app/kit/unexpected_failure.h"
#include "app/kit/window_tint.h"
#include "app/logic/failures.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/kit/version.h"
#include "store/logfile/qsl_marks.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"

namespace kavlo::batches {

namespace fs = std::filesystem;
namespace text = store::kit::text;
using app::kit::qt_text;
using app::kit::std_text;
using qsl::Decision;
using qsl::Entry;
using qsl::Hit;
using store::logfile::QsoField;

namespace {

// Sits at index 0 of the zone and method boxes, so a currentIndex() above 0 means that a real
// choice was made.
constexpr const char* CHOOSE = "選択してください";
const QColor RED(190, 0, 0);
const QColor GREY(100, 100, 100);
// The page label in QSLDialog::render() spells this number out in its text, so the two have to
// change together.
constexpr int PAGE_ROWS = 100;
// The position in this list is the filter number that kept_rows() tests: a new or moved entry
// needs the same change there.
constexpr const char* FILTERS[] = {"すべて", "初回QSL確認", "BURO判定あり", "未一致・複数候補・不正",
                                   "既受領スキップ"};

// An escaped value with its line breaks as <br>.
std::string html(std::string_view value) {
    // Escaping comes first; done after the loop, it would also escape the break tags added here.
    // Carriage returns are dropped, so a CRLF pair gives one break and not two.
    std::string escaped = text::markup_escaped(value, true);
    std::string out;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\r') continue;
        if (escaped[i] == '\n') {
            out += "<br>";
        } else {
            out += escaped[i];
        }
    }
    return out;
}

// Marks an empty field visibly, so that a missing remark or code in a before/after text cannot be
// mistaken for a layout gap.
std::string shown(std::string_view value) {
    return value.empty() ? std::string("(空欄)") : std::string(value);
}

// Wrapped, so that a narrow pane shows the whole text.
QLabel* bold_label(const QString& text_value) {
    auto* label = app::kit::wrapped_label(text_value);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// The flags leave out ItemIsEditable, so the cell stays read-only whatever edit triggers the table
// has. The item has no owner until the caller passes it to setItem().
QTableWidgetItem* cell(const QString& value) {
    auto* item = new QTableWidgetItem(value);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// The labels belong to the box through its layout; the box itself has no parent until the caller
// adds it to a layout.
QWidget* framed_help(const QString& title, const QStringList& lines) {
    auto* box = new QGroupBox(title);
    auto* layout = new QVBoxLayout(box);
    for (const QString& line : lines) layout->addWidget(app::kit::wrapped_label(line));
    return box;
}

// Returns an empty text when the snapshot holds no data. Undecodable bytes do not make it fail:
// they become replacement characters, so a report with one damaged line can still be read.
std::string read_text(const fs::path& path, bool cp932) {
    const store::storage::Snapshot snapshot = store::storage::Snapshot::read(path);
    if (!snapshot.data) return {};
    std::string_view bytes = *snapshot.data;
    if (cp932) {
        // The whole text is tried first; the piecewise loop below runs only when some part of it
        // cannot be decoded.
        if (auto decoded = text::cp932_to_utf8(bytes)) return *decoded;
        std::string lossy;  // undecodable bytes replaced, one at a time
        for (std::size_t i = 0; i < bytes.size();) {
            // A byte from 0x81 up is taken together with its successor. The bytes 41 82 A0 are
            // thus read in steps of 1 and 2. The test on i + 1 keeps the pair inside the buffer,
            // so such a byte at the very end is tried alone.
            const std::size_t n =
                (static_cast<unsigned char>(bytes[i]) >= 0x81 && i + 1 < bytes.size()) ? 2 : 1;
            const auto piece = text::cp932_to_utf8(bytes.substr(i, n));
            lossy += piece ? *piece : "\xEF\xBF\xBD";
            i += n;
        }
        return lossy;
    }
    // The byte order mark is cut off, as it would otherwise remain as an invisible character at
    // the start of the shown text.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return text::utf8_lossy(bytes);
}

}  // namespace

// ---- text helpers ----------------------------------------------------------------------------------

namespace qsl_ui {

// One test serves the red rows of the preview, the red heading of the detail text and filter 3, so
// what is coloured there and what the filter lists stay the same.
bool alert_state(std::string_view state) {
    return state == qsl::STATE_UNMATCHED || state == qsl::STATE_SEVERAL || state == qsl::STATE_MANUAL ||
           state == qsl::STATE_MALFORMED || state == qsl::STATE_UNPICKED;
}

// Callers check the result before using it, so a missing value leaves the time difference out
// instead of showing it as zero.
std::optional<long long> _delta_minutes(const Entry& entry, const Hit* hit) {
    if (!hit) return std::nullopt;
    return qsl::delta_minutes(entry, *hit);
}

// Builds plain text with newline breaks. _hit_block_html() escapes the result as a whole, so any
// markup added here would appear literally.
std::string _hit_text(const Entry& entry, const Hit& hit) {
    const store::logfile::QSO q = hit.qso();
    std::string out = shown(q.date) + " " + shown(q.time) + " JST";
    if (const auto d = _delta_minutes(entry, &hit)) out += " ／ 時刻差 " + qsl::signed_text(*d) + "分";
    out += "\n自局: " + shown(hit.own()) + " ／ 相手: " + shown(q.call) + " ／ " + shown(q.band) + " / " +
           shown(q.mode);
    const std::string difference = qsl::call_difference(entry.call, q.call);
    // This literal is what call_difference() is compared with for equal calls throughout these
    // windows. If its wording changes, each of those comparisons has to follow.
    if (difference != "同一コール") out += "\nコール差: " + difference;
    out += "\nHIS QTH: " + shown(q.his_qth) + " ／ JCC/JCG: " + shown(q.code);
    out += "\nMY QTH: " + shown(q.my_qth);
    out += "\nRMKS: " + shown(q.remarks);
    out += "\n" + store::kit::path_utf8(hit.path()) + ":" + std::to_string(hit.line);
    return out;
}

// The heading of each detail text, used with and without a matched contact. The input line, state
// and reason go through html(), so an angle bracket in the list is displayed and not read as
// markup.
std::string _detail_head_html(const Entry& entry, std::string_view state, std::string_view reason) {
    std::string style = "font-weight:600;";
    if (alert_state(state)) style += "color:#b00000;";
    std::string out = "<div style=\"" + style + "\">入力: " + html(entry.raw);
    if (!entry.code.empty()) out += "<br>入力JCC/JCG: " + html(entry.code);
    out += "<br>照合状態: " + html(state) + "<br>理由: " + html(reason) + "</div>";
    return out;
}

// The background tells the two cases apart: yellow when the contact has the same call as the
// input, pink when it differs. The extra lines are joined to the body before escaping, so they
// must be plain text too.
std::string _hit_block_html(const Entry& entry, const Hit& hit, std::string_view title,
                            const std::vector<std::string>& extra) {
    const bool same = qsl::call_difference(entry.call, hit.field(QsoField::call)) == "同一コール";
    std::string body = _hit_text(entry, hit);
    for (const std::string& line : extra) body += "\n" + line;
    return "<div style=\"background-color:" + std::string(same ? "#fff6cc" : "#ffe2ea") +
           ";border:1px solid #d9d9d9;padding:6px;margin-top:5px;margin-bottom:5px;\"><b>" + html(title) +
           "</b><br>" + html(body) + "</div>";
}

// Works in two modes. With a hit it shows that contact, the planned remarks and, if given, the
// skip reason, and ignores nearby. Without one it lists nearby, and after and skip_reason have no
// effect. In both modes the contacts in around follow, but only those whose call differs from the
// input.
std::string _detail_html(const Entry& entry, std::string_view state, std::string_view reason, const Hit* hit,
                         std::string_view after, const std::vector<Hit>& nearby,
                         const std::vector<Hit>& around, std::string_view skip_reason) {
    std::string out = _detail_head_html(entry, state, reason);
    if (hit) {
        std::vector<std::string> extra = {"更新予定RMKS: " + shown(after)};
        if (!skip_reason.empty()) extra.push_back("スキップ理由: " + std::string(skip_reason));
        out += _hit_block_html(entry, *hit, "照合したログ", extra);
    } else {
        for (const Hit& near : nearby) out += _hit_block_html(entry, near, "候補・同一コールの近いログ");
    }
    for (const Hit& other : around)
        if (qsl::call_difference(entry.call, other.field(QsoField::call)) != "同一コール")
            out += _hit_block_html(entry, other, "入力時刻±3分のQSO（コール違い確認用）");
    return out;
}

}  // namespace qsl_ui

// ---- the input and preview window -------------------------------------------------------------------

QSLDialog::QSLDialog(store::storage::Repository& repo, app::kit::Prompter& prompter, const std::string& own,
                     QWidget* parent)
    : SafeDialog(parent),
      repo_(repo),
      prompter_(prompter),
      worker_(new app::kit::WindowTask(QStringLiteral("KavloQslMatch"), this)) {
    // The widgets are all created before the input signals are connected near the end, because the
    // handlers reach render(), which touches the table, labels and buttons of the preview.
    setWindowTitle(QStringLiteral("Kavlo Ver") + qt_text(store::kit::VERSION) +
                   QStringLiteral(" — QSL受領一括処理"));
    resize(1240, 740);
    app::kit::apply_window_tint(this, "edit");

    // The input form.
    auto* form = new QWidget;
    auto* left = new QVBoxLayout(form);
    left->addWidget(bold_label(QStringLiteral("処理するTXTを「受領一覧TXT」で選択してください。")));
    list_ = new QLineEdit;
    list_->setObjectName(QStringLiteral("list"));
    auto* list_row = new QHBoxLayout;
    list_row->addWidget(list_, 1);
    list_row->addWidget(app::kit::button(QStringLiteral("選択"), [this] {
        // The folder of the list in the field, else the one the last list came from.
        const QString folder = list_->text().trimmed().isEmpty()
                                   ? app::kit::last_folder(app::kit::QSL_RECEIPT_LISTS, QDir::currentPath())
                                   : QFileInfo(list_->text()).absolutePath();
        const QString chosen = app::kit::choose_open_file(this, QStringLiteral("受領一覧TXT"), folder,
                                                          QStringLiteral("受領一覧 (*.txt)"));
        // A cancelled chooser returns an empty string; leaving here keeps both the field and the
        // remembered folder as they were.
        if (chosen.isEmpty()) return;
        app::kit::remember_folder(app::kit::QSL_RECEIPT_LISTS, chosen);
        // Setting the text also fires textChanged, which discards the plan of the previous list
        // through invalidate().
        list_->setText(chosen);
    }));
    left->addWidget(app::kit::plain_label(QStringLiteral("受領一覧TXT")));
    left->addLayout(list_row);
    // The result folder next to the list: both file choosers stay in the form's first rows.
    folder_ = new QLineEdit(qt_text(store::kit::path_utf8(repo_.root / "reports")));
    folder_->setObjectName(QStringLiteral("folder"));
    auto* folder_row = new QHBoxLayout;
    folder_row->addWidget(folder_, 1);
    folder_row->addWidget(app::kit::button(QStringLiteral("選択"), [this] {
        const QString chosen =
            app::kit::choose_folder(this, QStringLiteral("結果CSVの保存先"), folder_->text());
        if (!chosen.isEmpty()) folder_->setText(chosen);
    }));
    left->addWidget(app::kit::plain_label(QStringLiteral("結果保存先")));
    left->addLayout(folder_row);
    // Only the part before the first slash is offered: JF9XQA/1 becomes JF9XQA. Without a slash
    // find() returns npos and substr() keeps the whole call.
    own_ = new QLineEdit(qt_text(own.substr(0, own.find('/'))));
    own_->setObjectName(QStringLiteral("own"));
    left->addWidget(app::kit::plain_label(QStringLiteral("対象の基本コール")));
    left->addWidget(own_);
    left->addWidget(app::kit::wrapped_label(QStringLiteral(
        "基本コールと /1・/P等の移動運用を含めます。\n全年度が対象。時刻差は±5分以内を一致候補とします。")));
    zone_ = new QComboBox;
    zone_->setObjectName(QStringLiteral("zone"));
    // The item text itself is passed to qsl::prepare as the time zone, so these entries are values
    // as well as labels.
    zone_->addItems({QString::fromUtf8(CHOOSE), QStringLiteral("JST"), QStringLiteral("UTC")});
    left->addWidget(app::kit::plain_label(QStringLiteral("受領一覧TXTの日時基準")));
    left->addWidget(zone_);
    method_ = new QComboBox;
    method_->setObjectName(QStringLiteral("method"));
    method_->addItem(QString::fromUtf8(CHOOSE));
    // The choices come from the same table as the marks code, and the chosen text is handed on
    // unchanged as the method.
    for (std::string_view m : store::logfile::qsl_marks::METHODS) method_->addItem(qt_text(m));
    left->addWidget(app::kit::plain_label(QStringLiteral("今回の受領方法")));
    left->addWidget(method_);
    encoding_ = new QComboBox;
    encoding_->setObjectName(QStringLiteral("encoding"));
    // Here label and value differ: preview() reads the item data, not the text. The result window
    // compares plan.encoding with the same "cp932" value to decode the list of unprocessed lines.
    encoding_->addItem(QStringLiteral("UTF-8（BOMあり／なし）"), QStringLiteral("utf-8-sig"));
    encoding_->addItem(QStringLiteral("CP932"), QStringLiteral("cp932"));
    left->addWidget(app::kit::plain_label(QStringLiteral("文字コード")));
    left->addWidget(encoding_);
    left->addWidget(framed_help(
        QStringLiteral("受領一覧TXTの形式"),
        {QStringLiteral(
             "1行に日付・時刻・相手コールを記載します。JCC/JCGが分かる場合はコードを1項目追加できます。"),
         QStringLiteral(
             "3項目/4項目とも順序は自由。日付は - または / 区切り、時刻は 5:10 のように : が必要です。"),
         QStringLiteral("例：JF9XQA 2026/9/10 5:10\u3000／\u30001321 5:10 JF9XQA 2026/9/10"),
         QStringLiteral("海外局などJCC/JCGがない場合は従来どおり3項目で構いません。")}));
    left->addWidget(framed_help(
        QStringLiteral("QSL更新時の扱い"),
        {QStringLiteral("初回QSL：更新前に既知の.Rがない交信。"),
         QStringLiteral(
             "元タグ（例 BURO）がある場合は受領時に .R 付き（BURO.R）へ昇格し、重複タグは作りません。"),
         QStringLiteral("BURO判定：BURO=発送済、BURO.R=発送/受領済。")}));
    left->addWidget(
        framed_help(QStringLiteral("照合できなかった場合"),
                    {QStringLiteral("±5分以内に1件なら自動選択、複数なら自動確定しません。未一致・複数候補は"
                                    "詳細画面で確認し、結果レポート/CSVにも理由を残します。")}));
    match_ = app::kit::button(QStringLiteral("読み込み・照合"), [this] { preview(); });
    match_->setObjectName(QStringLiteral("match"));
    // Only asks for a stop. The window stays busy until matching_ended() runs, sees the request
    // and throws the result away.
    cancel_ = app::kit::button(QStringLiteral("中止"), [this] { worker_->request_stop(); });
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setVisible(false);
    auto* match_row = new QHBoxLayout;
    match_row->addWidget(match_);
    match_row->addWidget(cancel_);
    left->addStretch(1);

    // The preview.
    auto* preview_pane = new QWidget;
    auto* right = new QVBoxLayout(preview_pane);
    filter_ = new QComboBox;
    filter_->setObjectName(QStringLiteral("filter"));
    for (const char* f : FILTERS) filter_->addItem(QString::fromUtf8(f));
    auto* filter_row = new QHBoxLayout;
    filter_row->addWidget(app::kit::plain_label(QStringLiteral("表示フィルター")));
    filter_row->addWidget(filter_);
    filter_row->addStretch(1);
    right->addLayout(filter_row);
    summary_ = app::kit::plain_label(QString());
    summary_->setObjectName(QStringLiteral("summary"));
    right->addWidget(summary_);
    table_ = new QTableWidget(0, 6);
    table_->setObjectName(QStringLiteral("table"));
    // The order must match the values list in QSLDialog::render(), which fills the cells by
    // position and puts a tooltip on index 3, the reason.
    table_->setHorizontalHeaderLabels({QStringLiteral("入力行"), QStringLiteral("相手コール"),
                                       QStringLiteral("照合状態"), QStringLiteral("理由"),
                                       QStringLiteral("初回QSL"), QStringLiteral("BURO判定")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    right->addWidget(table_, 1);
    // Both paging buttons step page_ without a check of their own; render() clamps it and disables
    // the button that would lead past the first or last page.
    previous_ = app::kit::button(QStringLiteral("前へ"), [this] {
        --page_;
        render();
    });
    previous_->setObjectName(QStringLiteral("previous"));
    next_ = app::kit::button(QStringLiteral("次へ"), [this] {
        ++page_;
        render();
    });
    next_->setObjectName(QStringLiteral("next"));
    page_label_ = app::kit::plain_label(QString());
    page_label_->setObjectName(QStringLiteral("page"));
    auto* paging = new QHBoxLayout;
    paging->addWidget(previous_);
    paging->addWidget(page_label_);
    paging->addWidget(next_);
    paging->addStretch(1);
    right->addLayout(paging);
    detail_ = new QTextBrowser;
    detail_->setObjectName(QStringLiteral("detail"));
    // Keeps the browser from following a link, which would replace the detail text.
    detail_->setOpenLinks(false);
    detail_->setMaximumHeight(220);
    right->addWidget(detail_);

    // The form scrolls rather than squeezing its help texts on a small screen.
    auto* form_scroll = new QScrollArea;
    form_scroll->setWidget(form);
    form_scroll->setWidgetResizable(true);
    form_scroll->setFrameShape(QFrame::NoFrame);
    // The main button stays under the form in view, however far its help texts reach.
    auto* form_pane = new QWidget;
    auto* form_column = new QVBoxLayout(form_pane);
    form_column->setContentsMargins(0, 0, 0, 0);
    form_column->addWidget(form_scroll, 1);
    form_column->addLayout(match_row);
    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(form_pane);
    splitter->addWidget(preview_pane);
    splitter->setSizes({420, 800});
    // A narrower window narrows the preview: the form keeps the width its rows and buttons need.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);

    status_ = app::kit::plain_label(QString());
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    proceed_ = app::kit::button(QStringLiteral("処理の詳細へ進む"), [this] { open_detail(); });
    proceed_->setObjectName(QStringLiteral("proceed"));
    auto* close = app::kit::button(QStringLiteral("閉じる"), [this] { reject(); });
    close->setObjectName(QStringLiteral("close"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(proceed_);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addWidget(status_);
    layout->addLayout(buttons);

    // Long paths do not fit the field, so the tooltip repeats them. It is set once for the initial
    // text and then on each change; the field is the connection's context object, so the captured
    // pointer is not used after the field is gone.
    const auto tooltip = [](QLineEdit* field) {
        field->setToolTip(app::kit::plain_tooltip(field->text()));
        connect(field, &QLineEdit::textChanged, field,
                [field](const QString& now) { field->setToolTip(app::kit::plain_tooltip(now)); });
    };
    tooltip(list_);
    tooltip(folder_);
    // These inputs decide the match, so a change drops the plan. folder_ is left out on purpose:
    // it is read only when the detail window opens, and choosing another result folder keeps the
    // match. Connecting after the boxes were filled also avoids a run of invalidate() for the
    // first item added.
    for (QLineEdit* field : {list_, own_})
        connect(field, &QLineEdit::textChanged, this, [this] { invalidate(); });
    for (QComboBox* box : {zone_, method_, encoding_})
        connect(box, &QComboBox::currentIndexChanged, this, [this] { invalidate(); });
    // A filter changes only the view, so the plan stays. The page goes back to the first one
    // because the old page number means nothing in another selection of rows.
    connect(filter_, &QComboBox::currentIndexChanged, this, [this] {
        page_ = 0;
        render();
    });
    connect(table_, &QTableWidget::itemSelectionChanged, this, app::kit::guarded([this] { select(); }));
    // Brings the new window into its starting state: no plan, an empty table and the match button
    // disabled until the inputs are complete.
    invalidate();
}

// The task's completion callback captures this, so the worker is let go before the window's
// members are destroyed.
QSLDialog::~QSLDialog() { worker_->abandon(); }

bool QSLDialog::matching() const { return worker_->running(); }

QString QSLDialog::status_text() const { return status_->text(); }

// Runs whenever an input of the match changes. A running task is asked to stop, so that
// matching_ended() discards a plan made from the old inputs. The plan must be reset before
// render(), which would otherwise draw the outdated rows again.
void QSLDialog::invalidate() {
    if (matching()) worker_->request_stop();
    plan_.reset();
    page_ = 0;
    render();
    status_->clear();
    // Index 0 is the placeholder. set_busy() and preview() apply the same three conditions, so a
    // new mandatory input has to be added in all three places.
    match_->setEnabled(!busy_ && !list_->text().trimmed().isEmpty() && zone_->currentIndex() > 0 &&
                       method_->currentIndex() > 0);
}

// Locks the inputs while a match runs and swaps in the cancel button. folder_ stays usable, since
// the match does not read it. busy_ also tells reject() whether a busy cursor is still in place.
void QSLDialog::set_busy(bool busy) {
    busy_ = busy;
    for (QWidget* w :
         std::initializer_list<QWidget*>{list_, own_, zone_, method_, encoding_, filter_, proceed_})
        w->setEnabled(!busy);
    cancel_->setVisible(busy);
    match_->setEnabled(!busy && !list_->text().trimmed().isEmpty() && zone_->currentIndex() > 0 &&
                       method_->currentIndex() > 0);
    // The loop above has just enabled proceed_ with the other widgets. This takes it back unless
    // there is a plan that has not been consumed and has rows on view, so it has to come after the
    // loop.
    if (!busy) proceed_->setEnabled(plan_ && !plan_->consumed && !visible_rows_.empty());
}

// Starts a match. The old plan goes first, so a refused, failed or cancelled run leaves no earlier
// result on screen that could be carried on to the detail window.
void QSLDialog::preview() {
    if (matching()) return;
    plan_.reset();
    page_ = 0;
    render();
    // The match button is disabled in this situation, but a direct call of preview() does not pass
    // through the button.
    if (list_->text().trimmed().isEmpty() || zone_->currentIndex() <= 0 || method_->currentIndex() <= 0) {
        status_->setText(QStringLiteral("受領一覧TXT・日時基準・受領方法を選択してください。"));
        return;
    }
    // The worker fills this separate plan, and plan_ is touched only in matching_ended(). Both
    // callbacks share ownership, so the object lives as long as either needs it. The inputs are
    // copied out beforehand because Qt widgets may be used only from the GUI thread. The
    // repository is passed as a plain pointer and must outlive the task.
    auto made = std::make_shared<qsl::Plan>();
    store::storage::Repository* repo = &repo_;
    const fs::path source = store::kit::utf8_path(std_text(list_->text()));
    const std::string own = std_text(own_->text()), zone = std_text(zone_->currentText()),
                      method = std_text(method_->currentText()),
                      encoding = std_text(encoding_->currentData().toString());
    status_->setText(QStringLiteral("読み込み・照合しています…"));
    set_busy(true);
    // Qt stacks override cursors, so this one needs exactly one restore: in matching_ended(), or
    // in reject() if the window is closed while busy.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // The task body takes no notice of its TaskControl. A stop request is looked at only in the
    // completion callback, where it decides whether the plan is kept.
    worker_->start(
        [made, repo, source, own, zone, method, encoding](const app::kit::TaskControl&) {
            *made = qsl::prepare(*repo, source, own, zone, method, encoding);
        },
        [this, made](std::exception_ptr failure) {
            matching_ended(made, failure, worker_->stop_requested());
        });
}

// Takes over from the worker. The cursor and the widgets are restored before the branches, so
// cancelled, failed and successful runs all leave the window usable, and each of them emits
// matched().
void QSLDialog::matching_ended(std::shared_ptr<qsl::Plan> made, std::exception_ptr thrown, bool cancelled) {
    QApplication::restoreOverrideCursor();
    set_busy(false);
    // Tested before the exception, so an error from a run that was given up is not reported.
    if (cancelled) {
        // Cancelled, or an input changed meanwhile: the plan is discarded.
        status_->setText(QStringLiteral("照合を中止しました。"));
        emit matched();
        return;
    }
    // Rethrowing inside failure_of() turns the stored exception into a message. Without an
    // exception the lambda does nothing and there is no failure.
    const auto failure = app::logic::failure_of([&] {
        if (thrown) std::rethrow_exception(thrown);
    });
    status_->clear();
    if (failure) {
        status_->setText(qt_text(failure->message));
    } else {
        plan_ = std::move(*made);
    }
    // Has to follow the assignment of plan_, since the rows, the totals and the proceed button are
    // all derived from it here.
    render();
    emit matched();
}

// Keeps the order of the rows and copies those that pass. The filters overlap: an updated row with
// first set and a BURO status appears under 1 and under 2. Filter 0 lets everything through.
std::vector<Decision> QSLDialog::kept_rows(const std::vector<Decision>& rows) const {
    const int filter = filter_->currentIndex();
    std::vector<Decision> kept;
    for (const Decision& row : rows) {
        const bool keep =
            filter == 0 || (filter == 1 && row.first) || (filter == 2 && !row.buro_status.empty()) ||
            (filter == 3 && qsl_ui::alert_state(row.state)) || (filter == 4 && row.state == qsl::STATE_SKIP);
        if (keep) kept.push_back(row);
    }
    return kept;
}

// Redraws everything from the plan, so ticks changed in the detail window show up without extra
// bookkeeping. Three sets of rows matter here: rows is the whole plan, kept is what the filter
// leaves, and visible_rows_ is the current page.
void QSLDialog::render() {
    // Clearing and filling the table emits selection signals; while this is set, select() ignores
    // them and does not read rows that are half replaced.
    rendering_ = true;
    std::vector<Decision> rows;
    if (plan_) {
        const auto failure = app::logic::failure_of([&] { rows = qsl::decisions(*plan_); });
        if (failure) {
            // The location master became unreadable: the plan cannot be shown, so it goes.
            plan_.reset();
            status_->setText(qt_text(failure->message));
        }
    }
    const std::vector<Decision> kept = kept_rows(rows);
    // Rounds up and gives at least one page: 250 rows give (250 + 99) / 100 = 3 pages, 100 rows
    // give 1, and an empty list also gives 1.
    const int pages = std::max<int>(1, static_cast<int>((kept.size() + PAGE_ROWS - 1) / PAGE_ROWS));
    // page_ may be out of range after a paging step or when fewer rows remain than before. With
    // 250 rows, page index 2 covers rows 200 up to but not including 250.
    page_ = std::clamp(page_, 0, pages - 1);
    const std::size_t from = static_cast<std::size_t>(page_) * PAGE_ROWS;
    const std::size_t to = std::min(kept.size(), from + PAGE_ROWS);
    // Table row r is visible_rows_[r]. select() depends on this, so sorting the table by itself
    // would show the wrong details.
    visible_rows_.assign(kept.begin() + static_cast<std::ptrdiff_t>(from),
                         kept.begin() + static_cast<std::ptrdiff_t>(to));
    table_->clearSelection();
    table_->setRowCount(static_cast<int>(visible_rows_.size()));
    for (int r = 0; r < static_cast<int>(visible_rows_.size()); ++r) {
        const Decision& row = visible_rows_[static_cast<std::size_t>(r)];
        const QStringList values = {
            QString::number(row.entry->number),
            qt_text(row.entry->call),
            qt_text(row.state),
            qt_text(row.reason),
            row.first && row.state == qsl::STATE_UPDATE ? QStringLiteral("要確認") : QString(),
            qt_text(row.buro_status)};
        for (int c = 0; c < values.size(); ++c) {
            QTableWidgetItem* item = cell(values[c]);
            if (qsl_ui::alert_state(row.state)) item->setForeground(RED);
            if (row.state == qsl::STATE_SKIP) item->setForeground(GREY);
            if (c == 3) item->setToolTip(app::kit::plain_tooltip(values[c]));
            table_->setItem(r, c, item);
        }
    }
    table_->resizeColumnsToContents();
    page_label_->setText(QStringLiteral("%1 / %2 ページ（100行ずつ）").arg(page_ + 1).arg(pages));
    previous_->setEnabled(page_ > 0);
    next_->setEnabled(page_ < pages - 1);
    std::set<int> lines;
    long long updates = 0, first = 0, sent = 0, both = 0;
    for (const Decision& row : rows) {
        lines.insert(row.entry->number);
        if (row.state == qsl::STATE_UPDATE) ++updates;
        if (row.state == qsl::STATE_UPDATE && row.first) ++first;
        if (row.buro_status == "発送済") ++sent;
        if (row.buro_status == "発送/受領済") ++both;
    }
    // Only the third number follows the filter; the others cover the whole plan whatever is on
    // view.
    summary_->setText(QStringLiteral("入力 %1行 ／ 更新予定 %2件 ／ 表示対象 %3行\n初回QSL %4件 ／ "
                                     "BURO発送済 %5件 ／ BURO発送/受領済 %6件")
                          .arg(app::kit::grouped_count(static_cast<long long>(lines.size())),
                               app::kit::grouped_count(updates),
                               app::kit::grouped_count(static_cast<long long>(kept.size())),
                               app::kit::grouped_count(first), app::kit::grouped_count(sent),
                               app::kit::grouped_count(both)));
    // select() was held off while the selection was cleared, so the old detail text has to be
    // removed here.
    detail_->clear();
    proceed_->setEnabled(!matching() && !rows.empty() && plan_ && !plan_->consumed);
    rendering_ = false;
}

// Shows the row selected on the current page. A row with a contact gets its remarks before and
// after the update; a row without one lists the contacts that might be meant.
void QSLDialog::select() {
    if (rendering_) return;
    const auto selected = table_->selectionModel()->selectedRows();
    if (selected.isEmpty() || !plan_) {
        detail_->clear();
        return;
    }
    const std::size_t r = static_cast<std::size_t>(selected.front().row());
    if (r >= visible_rows_.size()) return;
    const Decision& row = visible_rows_[r];
    const Entry& entry = *row.entry;
    std::string out;
    if (row.hit) {
        out = qsl_ui::_detail_head_html(entry, row.state, row.reason);
        // Before and after stand on separate lines here, which _detail_html() does not offer, so
        // this branch puts the text together from the smaller helpers.
        std::vector<std::string> extra = {"更新前: " + shown(row.hit->field(QsoField::remarks)),
                                          "更新予定: " + shown(row.after)};
        if (row.state == qsl::STATE_SKIP)
            extra.push_back("スキップ理由: 既に " + plan_->method + " 受領済み");
        out += qsl_ui::_hit_block_html(entry, *row.hit, "照合したログ", extra);
        for (const Hit& other : entry.around)
            if (qsl::call_difference(entry.call, other.field(QsoField::call)) != "同一コール")
                out += qsl_ui::_hit_block_html(entry, other, "入力時刻±3分のQSO（コール違い確認用）");
    } else {
        // Takes the first list that is not empty, in order of closeness: candidates, then manual
        // candidates, then nearby contacts. If all are empty, only the heading and the contacts
        // with other calls remain.
        const std::vector<Hit>& listed = !entry.candidates.empty()          ? entry.candidates
                                         : !entry.manual_candidates.empty() ? entry.manual_candidates
                                                                            : entry.nearby;
        out = qsl_ui::_detail_html(entry, row.state, row.reason, nullptr, {}, listed, entry.around);
    }
    detail_->setHtml(qt_text(out));
}

// Opens the detail window on the plan itself, not on a copy. The inner block destroys that window
// before plan_ can be reset, because it holds a reference to the plan; that is why its outcome is
// copied into the two locals first.
void QSLDialog::open_detail() {
    if (!plan_ || plan_->consumed || matching()) return;
    bool completed = false;
    QString message;
    {
        QSLDetailDialog dialog(repo_, prompter_, *plan_, folder_->text(), this);
        dialog.exec();
        completed = dialog.completed();
        message = dialog.message();
    }
    if (completed) {
        // completed() is also true after a batch that broke off with a BatchFailure. In both cases
        // the logs may differ from what was matched, so a new match is needed before anything else
        // can be applied.
        plan_.reset();
        emit logs_changed();
        page_ = 0;
        render();
        // Set after render(), which may write a message of its own to the status line.
        status_->setText(message);
    } else {
        // Nothing was committed, but the ticks may have changed, and with them the states and
        // totals.
        render();
    }
}

// The task is abandoned before the cursor is restored, so that its completion does not restore it
// a second time. busy_ still being set shows that matching_ended() has not run yet.
void QSLDialog::reject() {
    worker_->abandon();
    if (busy_) {
        QApplication::restoreOverrideCursor();
        set_busy(false);
    }
    SafeDialog::reject();
}

// ---- the detail window ------------------------------------------------------------------------------

QSLDetailDialog::QSLDetailDialog(store::storage::Repository& repo, app::kit::Prompter& prompter,
                                 qsl::Plan& plan, QString folder, QWidget* parent)
    : SafeDialog(parent), repo_(repo), prompter_(prompter), plan_(plan), folder_(std::move(folder)) {
    setWindowTitle(QStringLiteral("Kavlo Ver") + qt_text(store::kit::VERSION) +
                   QStringLiteral(" — QSL受領一括処理 / 処理の詳細"));
    resize(1260, 760);
    app::kit::apply_window_tint(this, "edit");
    // Remembers the choice of each entry by position before any tick can change it;
    // close_restoring() puts it back.
    for (const Entry& entry : plan_.entries) opening_.emplace_back(entry.pick, entry.selected);

    auto* heading = bold_label(QStringLiteral(
        "処理の詳細\u3000—\u3000一意一致は選択済みです。未一致・複数候補は赤字で表示します。"));
    auto* note = app::kit::wrapped_label(QStringLiteral(
        "一意一致は選択済みです。複数候補・手動候補はチェックボックスで必要なQSOを複数選べます。既受領でも確"
        "認済みJCC/JCG・HIS QTHの補完があれば更新対象です。既存の詳細所在地・コードは上書きしません。"));
    summary_ = app::kit::plain_label(QString());
    summary_->setObjectName(QStringLiteral("summary"));
    table_ = new QTableWidget(0, 9);
    table_->setObjectName(QStringLiteral("table"));
    // Column 0 holds the checkbox widget; the other eight are filled from the values list in
    // render(), each one place further right.
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("選択"), QStringLiteral("入力行"), QStringLiteral("相手コール"),
         QStringLiteral("ログ日時"), QStringLiteral("BAND / MODE"), QStringLiteral("照合状態"),
         QStringLiteral("時刻差"), QStringLiteral("BURO判定"), QStringLiteral("更新内容")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    auto* unique = app::kit::button(QStringLiteral("一意一致を全て選択"), [this] { tick_unique(); });
    unique->setObjectName(QStringLiteral("unique"));
    auto* clear = app::kit::button(QStringLiteral("全て解除"), [this] { untick_all(); });
    clear->setObjectName(QStringLiteral("clear"));
    auto* bulk = new QHBoxLayout;
    bulk->addWidget(unique);
    bulk->addWidget(clear);
    bulk->addStretch(1);
    detail_ = new QTextBrowser;
    detail_->setObjectName(QStringLiteral("detail"));
    detail_->setOpenLinks(false);
    detail_->setMaximumHeight(190);
    status_ = app::kit::plain_label(QString());
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    // The two ways out differ: this one keeps the ticks in the plan, while the close button
    // restores those from the opening.
    auto* back = app::kit::button(QStringLiteral("戻る"), [this] { go_back(); });
    back->setObjectName(QStringLiteral("back"));
    execute_ = app::kit::button(
        QStringLiteral("チェック済を受領［") + qt_text(plan_.method) + QStringLiteral("］にする"),
        [this] { execute(); });
    execute_->setObjectName(QStringLiteral("execute"));
    auto* close = app::kit::button(QStringLiteral("閉じる"), [this] { close_restoring(); });
    close->setObjectName(QStringLiteral("close"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(back);
    buttons->addStretch(1);
    buttons->addWidget(execute_);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(note);
    layout->addWidget(summary_);
    layout->addWidget(table_, 1);
    layout->addLayout(bulk);
    layout->addWidget(detail_);
    layout->addWidget(status_);
    layout->addLayout(buttons);
    connect(table_, &QTableWidget::itemSelectionChanged, this, app::kit::guarded([this] { show_detail(); }));
    render();
}

QString QSLDetailDialog::summary_text() const { return summary_->text(); }
QString QSLDetailDialog::status_text() const { return status_->text(); }
int QSLDetailDialog::row_count() const { return static_cast<int>(rows_.size()); }
// at() throws for a row that does not exist instead of returning an invalid pointer.
QCheckBox* QSLDetailDialog::box(int row) const { return boxes_.at(static_cast<std::size_t>(row)); }

// Makes one row per possible contact and one row for an entry that has none. Each Row points into
// plan_.entries, so that vector must not grow or shrink while rows_ is in use. busy_ keeps
// ticked() from reacting to boxes that are being set up.
void QSLDetailDialog::render() {
    busy_ = true;
    rows_.clear();
    boxes_.clear();
    const auto failure = app::logic::failure_of([&] {
        for (Entry& entry : plan_.entries) {
            // Manual candidates come into play only when the entry has no regular candidate, so
            // the two kinds never mix within one entry.
            const std::vector<Hit>& shown_hits =
                entry.candidates.empty() ? entry.manual_candidates : entry.candidates;
            if (shown_hits.empty()) {
                Row row;
                row.entry = &entry;
                // An entry without a usable time stamp counts as malformed; with one, it was
                // readable but found no contact.
                row.state = std::string(entry.stamp ? qsl::STATE_UNMATCHED : qsl::STATE_MALFORMED);
                row.reason = entry.reason;
                rows_.push_back(std::move(row));
                continue;
            }
            for (const Hit& hit : shown_hits) {
                // A fresh, empty map for each contact, so that a preview carries nothing over from
                // the rows before it.
                std::map<std::pair<std::string, int>, int> none;
                const Decision preview = qsl::_decision_for_hit(plan_, entry, hit, none);
                Row row;
                row.entry = &entry;
                row.hit = hit;
                row.after = preview.after;
                row.manual = entry.candidates.empty();
                // The order of these tests matters. A contact already received with nothing left
                // to update is a skip and cannot be ticked, even as one of several candidates: of
                // two candidates, one may be shown as skipped and the other as open. A received
                // contact whose state is still an update passes on and stays tickable.
                if (preview.received && preview.state != qsl::STATE_UPDATE) {
                    row.state = std::string(qsl::STATE_SKIP);
                    row.reason = preview.reason;
                } else if (row.manual) {
                    row.state = std::string(qsl::STATE_MANUAL);
                    row.reason = entry.reason + " / 手動割当候補: " +
                                 qsl::call_difference(entry.call, hit.field(QsoField::call));
                    row.tickable = true;
                } else if (entry.candidates.size() > 1) {
                    row.state = std::string(qsl::STATE_SEVERAL);
                    row.reason = entry.reason;
                    row.tickable = true;
                } else {
                    row.state = std::string(qsl::STATE_UPDATE);
                    row.reason = preview.reason;
                    row.tickable = true;
                }
                rows_.push_back(std::move(row));
            }
        }
    });
    // Dropping all rows also removes the old checkboxes; boxes_ was emptied above, so it keeps no
    // pointers to them.
    table_->setRowCount(0);
    if (failure) {
        // The location master became unreadable after matching.
        status_->setText(qt_text(failure->message));
        // The loop may have stopped halfway, so the rows collected up to then are thrown away
        // rather than shown as if they were complete.
        rows_.clear();
        refresh_summary();
        busy_ = false;
        return;
    }
    table_->setRowCount(static_cast<int>(rows_.size()));
    for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
        const Row& row = rows_[static_cast<std::size_t>(r)];
        const Entry& entry = *row.entry;
        auto* holder = new QWidget;
        auto* box = new QCheckBox;
        box->setToolTip(
            QStringLiteral("このQSOを処理対象にします。複数候補でも必要なQSOを複数選択できます。"));
        box->setEnabled(row.tickable);
        bool chosen = false;
        if (row.hit) {
            // The Row holds a copy of the contact, so the ticked state is found by comparing
            // identities with the entry's selected contacts, not addresses.
            const auto key = qsl::identity(*row.hit);
            for (const Hit& h : qsl::selected_hits(entry)) chosen = chosen || qsl::identity(h) == key;
        }
        // Set before the signal is connected, so showing the present choice does not write it back
        // to the plan.
        box->setChecked(row.tickable && chosen);
        auto* centre = new QHBoxLayout(holder);
        centre->setContentsMargins(0, 0, 0, 0);
        centre->addWidget(box, 0, Qt::AlignCenter);
        table_->setCellWidget(r, 0, holder);
        boxes_.push_back(box);
        // The handler keeps only the row number. It stays right because rows_, boxes_ and the
        // table are filled in the same order and the table is not sorted.
        connect(box, &QCheckBox::toggled, this, app::kit::guarded([this, r](bool on) { ticked(r, on); }));

        QString update;
        QString when, band, minutes, buro;
        if (row.hit) {
            const store::logfile::QSO q = row.hit->qso();
            when = qt_text(q.date + " " + q.time);
            band = qt_text(q.band + " / " + q.mode);
            if (const auto d = qsl_ui::_delta_minutes(entry, &*row.hit))
                minutes = qt_text(qsl::signed_text(*d) + "分");
            buro = qt_text(store::logfile::qsl_marks::buro_judgement(q.remarks));
            std::string u = shown(q.remarks) + " → " + shown(row.after);
            // The change of location and code is listed only when the input line carried a code.
            // The Row does not store the changed contact, so it is worked out again; without one,
            // the present values stand on both sides of the arrow.
            if (!entry.code.empty()) {
                std::map<std::pair<std::string, int>, int> none;
                const Decision preview = qsl::_decision_for_hit(plan_, entry, *row.hit, none);
                const store::logfile::QSO after = preview.qso_after.value_or(q);
                u += " / HIS QTH: " + shown(q.his_qth) + " → " + shown(after.his_qth) +
                     " / JCC/JCG: " + shown(q.code) + " → " + shown(after.code) + " / " + preview.reason;
            }
            update = qt_text(u);
        } else {
            update = qt_text(row.reason);
        }
        const QStringList values = {QString::number(entry.number),
                                    qt_text(entry.call),
                                    when,
                                    band,
                                    qt_text(row.state),
                                    minutes,
                                    buro,
                                    update};
        for (int c = 0; c < values.size(); ++c) {
            QTableWidgetItem* item = cell(values[c]);
            // Red marks rows that have no contact or still need a decision by the operator. The
            // red remains after ticking, since the state of a row is not recalculated when its box
            // changes.
            if (!row.hit || row.state == qsl::STATE_SEVERAL || row.state == qsl::STATE_MANUAL)
                item->setForeground(RED);
            if (row.state == qsl::STATE_SKIP) item->setForeground(GREY);
            if (c == 7) item->setToolTip(app::kit::plain_tooltip(values[c]));
            // Shifted by one because of the checkbox column: values[7], the update text with the
            // tooltip, lands in table column 8.
            table_->setItem(r, c + 1, item);
        }
    }
    table_->resizeColumnsToContents();
    // Has to follow the automatic sizing, which would replace the fixed width.
    table_->setColumnWidth(0, 58);
    refresh_summary();
    busy_ = false;
}

// Combines two sources: updates and skips come from freshly computed decisions, the open cases
// from the entries themselves. An entry with three candidates and no tick counts once as open;
// ticking one of them takes it off that count. If the decisions cannot be computed, rows stays
// empty and the execute button is disabled.
void QSLDetailDialog::refresh_summary() {
    long long updates = 0, several = 0, manual = 0, none = 0, skips = 0;
    std::vector<Decision> rows;
    const auto failure = app::logic::failure_of([&] { rows = qsl::decisions(plan_); });
    if (failure) status_->setText(qt_text(failure->message));
    for (const Decision& row : rows) {
        if (row.state == qsl::STATE_UPDATE) ++updates;
        if (row.state == qsl::STATE_SKIP) ++skips;
    }
    for (const Entry& entry : plan_.entries) {
        const bool chosen = !qsl::selected_hits(entry).empty();
        if (entry.candidates.size() > 1 && !chosen) ++several;
        if (entry.candidates.empty() && !entry.manual_candidates.empty() && !chosen) ++manual;
        if (entry.candidates.empty() && entry.manual_candidates.empty()) ++none;
    }
    summary_->setText(
        QStringLiteral("更新予定 %1件 ／ 複数候補未選択 %2件 ／ 手動候補未選択 %3件 ／ 未一致・不正 %4件 ／ "
                       "既受領スキップ %5件")
            .arg(app::kit::grouped_count(updates), app::kit::grouped_count(several),
                 app::kit::grouped_count(manual), app::kit::grouped_count(none),
                 app::kit::grouped_count(skips)));
    execute_->setEnabled(!rows.empty() && !plan_.consumed);
}

// Writes a tick by the operator straight into the plan; changes made by the program are ignored
// through busy_.
void QSLDetailDialog::ticked(int r, bool on) {
    if (busy_) return;
    Row& row = rows_.at(static_cast<std::size_t>(r));
    if (!row.hit) return;
    qsl::set_selected(*row.entry, *row.hit, on);
    table_->selectRow(r);
    refresh_summary();
    // selectRow() sends no signal when the row is already selected, so the detail text is
    // refreshed explicitly.
    show_detail();
}

// Adds ticks only where an entry has exactly one regular candidate that can still be updated;
// choices among several or manual candidates stay as they are. With busy_ set the toggle handler
// does nothing, so the plan is written here and the summary is computed once at the end.
void QSLDetailDialog::tick_unique() {
    busy_ = true;
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        Row& row = rows_[r];
        if (!row.tickable || row.manual || !row.hit || row.entry->candidates.size() != 1) continue;
        qsl::set_selected(*row.entry, *row.hit, true);
        boxes_[r]->setChecked(true);
    }
    busy_ = false;
    refresh_summary();
}

void QSLDetailDialog::untick_all() {
    busy_ = true;
    // A choice is held in both pick and selected, so both are cleared, and for each entry, whether
    // or not it has a box that can be unticked.
    for (Entry& entry : plan_.entries) {
        entry.pick.reset();
        entry.selected.clear();
    }
    for (std::size_t r = 0; r < rows_.size(); ++r)
        if (rows_[r].tickable) boxes_[r]->setChecked(false);
    busy_ = false;
    refresh_summary();
}

// Unlike the first window, this one passes only nearby for a row without a contact: the candidates
// have rows of their own here.
void QSLDetailDialog::show_detail() {
    const auto selected = table_->selectionModel()->selectedRows();
    if (selected.isEmpty() || static_cast<std::size_t>(selected.front().row()) >= rows_.size()) {
        detail_->clear();
        return;
    }
    const Row& row = rows_[static_cast<std::size_t>(selected.front().row())];
    const Entry& entry = *row.entry;
    const std::string skip =
        row.state == qsl::STATE_SKIP ? "既に " + plan_.method + " 受領済み" : std::string();
    detail_->setHtml(qt_text(qsl_ui::_detail_html(entry, row.state, row.reason, row.hit ? &*row.hit : nullptr,
                                                  row.after, entry.nearby, entry.around, skip)));
}

// The ticks are already in the caller's plan, so there is nothing to hand over. completed_ stays
// false, and the first window merely redraws.
void QSLDetailDialog::go_back() { accept(); }

// Restores the choices before the window closes, so the first window redraws with the state it had
// when this one opened.
void QSLDetailDialog::close_restoring() {
    for (std::size_t i = 0; i < plan_.entries.size() && i < opening_.size(); ++i) {
        plan_.entries[i].pick = opening_[i].first;
        plan_.entries[i].selected = opening_[i].second;
    }
    reject();
}

// Asks, commits and shows the result. There are three endings: success and a BatchFailure both
// show the result window and close this one as completed; any other exception leaves this window
// open with a message.
void QSLDetailDialog::execute() {
    if (plan_.consumed) return;
    long long count = 0;
    const auto failure = app::logic::failure_of([&] {
        // Counted from the plan at this moment, so the number in the question reflects the current
        // ticks.
        for (const Decision& row : qsl::decisions(plan_))
            if (row.state == qsl::STATE_UPDATE) ++count;
    });
    if (failure) {
        status_->setText(qt_text(failure->message));
        return;
    }
    if (!app::kit::ask_yes_no(
            prompter_, "QSL受領を反映",
            "選択済み " + text::grouped(count) + "件へ " + plan_.method +
                " を反映しますか？\n結果レポート/CSVを保存し、対象ログは更新前にバックアップされます。",
            false))
        return;
    // Disabled before the commit starts; only the last handler enables it again, and only if the
    // plan was not consumed.
    execute_->setEnabled(false);
    try {
        const qsl::Committed done = qsl::commit(repo_, plan_, store::kit::utf8_path(std_text(folder_)));
        // The report files are located through the journal of the finished batch; either may be
        // missing, which the result window and the message below allow for.
        const auto [report, unprocessed] = qsl::report_paths(done.journal);
        {
            QSLResultDialog result(plan_, report, unprocessed, done.csv, done.journal, QString(), this);
            result.exec();
        }
        message_ = QString::number(done.saved.size()) +
                   QStringLiteral("ファイルを更新しました。\n結果レポート: ") +
                   (report ? qt_text(store::kit::path_utf8(*report)) : QStringLiteral("作成なし"));
        completed_ = true;
        accept();
        return;
    } catch (const qsl::BatchFailure& stop) {
        // A batch that broke off still has a journal and a CSV, so the operator gets the result
        // window with the reason. This handler must stay ahead of the general one, which would
        // otherwise catch the failure and show its message alone.
        auto report = stop.result_report;
        auto unprocessed = stop.unprocessed_report;
        // The paths carried by the exception are preferred. If it has no result report, both are
        // looked up through the journal, and this replaces the path of the unprocessed list as
        // well.
        if (!report) std::tie(report, unprocessed) = qsl::report_paths(stop.journal);
        {
            QSLResultDialog result(plan_, report, unprocessed, stop.csv, stop.journal, qt_text(stop.what()),
                                   this);
            result.exec();
        }
        message_ = qt_text(stop.what()) + QStringLiteral("\n結果レポート: ") +
                   (report ? qt_text(store::kit::path_utf8(*report)) : QStringLiteral("作成なし")) +
                   QStringLiteral("\n結果CSV: ") + qt_text(store::kit::path_utf8(stop.csv)) +
                   QStringLiteral("\n回復記録: ") + qt_text(store::kit::path_utf8(stop.journal));
        // Counts as completed in spite of the failure, so that the caller drops this plan and
        // shows the message with the recovery record.
        completed_ = true;
        accept();
        return;
    } catch (...) {
        // Rethrows the exception being handled so that failure_of() can word it; this works only
        // inside a catch block.
        const auto refused = app::logic::failure_of([] { throw; });
        status_->setText(qt_text(refused->message));
        execute_->setEnabled(!plan_.consumed);
    }
}

// ---- the result screen -------------------------------------------------------------------------------

QSLResultDialog::QSLResultDialog(const qsl::Plan& plan, const std::optional<fs::path>& result_report,
                                 const std::optional<fs::path>& unprocessed_report, const fs::path& csv,
                                 const fs::path& journal, const QString& failure, QWidget* parent)
    : SafeDialog(parent) {
    setWindowTitle(QStringLiteral("Kavlo Ver") + qt_text(store::kit::VERSION) +
                   QStringLiteral(" — QSL受領一括処理 / 最終結果"));
    resize(1120, 760);
    app::kit::apply_window_tint(this, "edit");
    auto* heading = app::kit::plain_label(QStringLiteral("QSL一括受領 — 最終結果"));
    QFont font = heading->font();
    font.setWeight(QFont::Bold);
    font.setPixelSize(15);
    heading->setFont(font);

    // The counts are a convenience read back from the journal. Starting from an empty object lets
    // the window open with unknown counts when the journal is missing or cannot be parsed.
    nlohmann::ordered_json counts = nlohmann::ordered_json::object();
    try {
        const store::storage::Snapshot read = store::storage::Snapshot::read(journal);
        if (read.data) {
            const auto state = store::kit::json_text::parse(*read.data);
            // Each level is checked for its type, so a journal of another shape leaves the counts
            // unknown rather than raising an error.
            if (state.is_object() && state.contains("report_counts") && state["report_counts"].is_object())
                counts = state["report_counts"];
        }
    } catch (const std::exception&) {
    }
    // A question mark stands for an unknown count and so differs from a real 0. A stored integer
    // 12 is shown as 12; a missing key or a number stored as text gives the question mark.
    const auto count = [&counts](const char* key) {
        const auto it = counts.find(key);
        return it != counts.end() && it->is_number_integer() ? QString::number(it->get<long long>())
                                                             : QStringLiteral("?");
    };
    counts_ = app::kit::plain_label(
        QStringLiteral("入力 %1件 ／ 更新 %2件 ／ 既受領等スキップ %3件 ／ 未処理 %4件")
            .arg(count("input"), count("updated"), count("skipped"), count("unprocessed")));
    counts_->setObjectName(QStringLiteral("counts"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(counts_);
    // Appears only after a batch that broke off; on success the caller passes an empty text.
    if (!failure.isEmpty()) {
        auto* warning = app::kit::plain_label(
            QStringLiteral("処理中に問題が発生しました。下記レポートと回復記録を確認してください。\n") +
            failure);
        warning->setObjectName(QStringLiteral("failure"));
        warning->setWordWrap(true);
        QFont bold = warning->font();
        bold.setWeight(QFont::DemiBold);
        warning->setFont(bold);
        warning->setStyleSheet(QStringLiteral("color: #b00000;"));
        layout->addWidget(warning);
    }
    const auto pane = [](const QString& title, const QString& body, const char* name) {
        auto* holder = new QWidget;
        auto* inner = new QVBoxLayout(holder);
        inner->addWidget(app::kit::plain_label(title));
        auto* view = new QPlainTextEdit(body);
        view->setObjectName(QString::fromLatin1(name));
        view->setReadOnly(true);
        inner->addWidget(view);
        return holder;
    };
    // No path, no file and a failed read all give the substitute text, so one unreadable report
    // does not keep the rest of the result from being shown.
    const auto contents = [](const std::optional<fs::path>& path, bool cp932, const QString& missing) {
        if (!path) return missing;
        try {
            if (!fs::exists(*path)) return missing;
            return qt_text(read_text(*path, cp932));
        } catch (const std::exception&) {
            return missing;
        }
    };
    auto* splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(pane(
        QStringLiteral("結果レポート"),
        contents(
            result_report, false,
            QStringLiteral("結果レポートTXTを作成できませんでした。結果CSV・回復記録を確認してください。")),
        "report"));
    // The unprocessed lines are decoded with the encoding chosen for the input list, while the
    // report above is read as UTF-8.
    splitter->addWidget(pane(QStringLiteral("未処理（のこり）"),
                             contents(unprocessed_report, plan.encoding == "cp932",
                                      QStringLiteral("未処理はありません。未処理TXTは作成していません。")),
                             "unprocessed"));
    splitter->setSizes({430, 230});
    layout->addWidget(splitter, 1);
    const QString paths =
        QStringLiteral("結果レポート\n") +
        (result_report ? qt_text(store::kit::path_utf8(*result_report)) : QStringLiteral("（作成なし）")) +
        QStringLiteral("\n\n未処理（のこり）\n") +
        (unprocessed_report ? qt_text(store::kit::path_utf8(*unprocessed_report))
                            : QStringLiteral("0件（作成なし）")) +
        QStringLiteral("\n\n結果CSV\n") + qt_text(store::kit::path_utf8(csv)) +
        QStringLiteral("\n回復記録\n") + qt_text(store::kit::path_utf8(journal));
    // The text can be selected with the mouse, so that a path can be copied from here.
    auto* where = app::kit::plain_label(paths);
    where->setObjectName(QStringLiteral("paths"));
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(where);
    // execute() does not look at the result of exec(), so closing here only ends the display and
    // has no effect on the outcome of the batch.
    auto* close = app::kit::button(QStringLiteral("閉じる"), [this] { accept(); });
    close->setObjectName(QStringLiteral("close"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

QString QSLResultDialog::counts_text() const { return counts_->text(); }

}  // namespace kavlo::batches
