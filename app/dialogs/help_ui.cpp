/*
 * Fills one dialog with either a help text or the about page, depending on the topic. Text topics
 * go through topic_text into a read-only view, while the about page is built from a fixed table of
 * sections and an icon file. The update history comes from disk, is read once per run and is then
 * kept in a string that a mutex guards. Whichever of load_update_history and update_history comes
 * first settles that string for the rest of the run.
 */
#include "app/dialogs/help_ui.h"

#include <QtGui/QPixmap>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <mutex>

#include "app/dialogs/user_guide.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/plain_text.h"
#include "app/logic/failures.h"
#include "app/logic/startup.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/kit/version.h"
#include "store/refdata/bundled_sync.h"
#include "store/storage/app_paths.h"
#include "store/storage/guarded_file.h"

namespace kavlo::app::dialogs {

namespace fs = std::filesystem;

namespace {

using kit::qt_text;

// Gives none for a file that is absent, unreadable or not valid UTF-8, so that the caller can try
// the next place.
std::optional<std::string> history_text(const fs::path& path) {
    std::optional<std::string> bytes;
    // A copy that cannot be read is passed over like one that does not exist.
    if (logic::failure_of([&] { bytes = store::storage::Snapshot::read(path).data.copy(); }))
        return std::nullopt;
    if (!bytes) return std::nullopt;
    std::string_view text = *bytes;
    // A leading UTF-8 byte order mark is cut so that it does not become part of the shown text; a
    // file of 10 bytes with the mark yields 7.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (!store::kit::text::valid_utf8(text)) return std::nullopt;
    // The view points into the local bytes, so the text has to be copied out before they go.
    return std::string(text);
}

// Held for each access to history, including the file reading, so a second caller waits and then
// finds the finished text.
std::mutex history_mutex;
std::optional<std::string> history;  // the text of the run once read; HISTORY_MISSING when none

// The returned reference is used after the lock is released. That holds only because history is
// never assigned again once set; code that resets it would need a copy returned here. A missing
// history is remembered too, so a file that appears later is not picked up in this run.
const std::string& update_history() {
    std::lock_guard guard(history_mutex);
    if (!history) {
        history = read_update_history(store::storage::data_directory(),
                                      store::refdata::bundled_sync::source_folder(fs::path()))
                      .value_or(std::string(HISTORY_MISSING));
    }
    return *history;
}

// The about page's texts; fixed texts of the program, so they may be formatted.
struct AboutSection {
    const char* title;
    const char* text;
};

// The about page makes one group box per entry, in this order, so a section added here appears
// without further changes.
constexpr AboutSection ABOUT_SECTIONS[] = {
    {"Kavlo / KVログフォーマット",
     "Kavloは1行に1交信を記録するテキスト形式（KVログフォーマット）で交信ログを保存します。項目は"
     "パイプ記号「|」で区切ります。logbook フォルダーのKVテキストファイルが交信ログの原本です。"},
    {"主な機能",
     "通常の交信記録、EASY入力、コンテスト、QSOパーティ、アワード、QSL受領処理を、ひとつの原本ログで"
     "扱います。コンテストの提出ログは、JARL電子ログ、Cabrilloなど各コンテストが求める形式で作成します。"
     "ADIF、HAMLOG CSV、zLog CSVのインポート・エクスポートに対応しています。"},
    {"参照データ",
     "JCC/JCGの資料は利用者から提供されたもの、JARL登録クラブの資料、CTYの国名ファイルを参照しています。"
     "版・入手元・配布条件は config/db/cty_meta.json と cty_LICENSE.txt に記録しています。参照データは"
     "更新日時点の内容です。過去の運用やアワードの有効性は、別途確認してください。"},
    {"作者からの案内",
     "Kavloは交信記録と提出ファイルの作成を手伝うソフトです。記録内容と提出ファイルの確認、必要な"
     "バックアップの保存は、利用者ご自身で行ってください。"},
};

QLabel* styled_label(const QString& text, const QString& style) {
    QLabel* label = kit::plain_label(text);
    label->setAlignment(Qt::AlignHCenter);
    label->setStyleSheet(style);
    return label;
}

}  // namespace

// The copy in the data root wins, and the two are never merged. The runtime folder is tried only
// when the first copy gives no usable text, and none comes back when both fail.
std::optional<std::string> read_update_history(const fs::path& data_root, const fs::path& runtime_folder) {
    const fs::path relative = store::kit::utf8_path(HISTORY_FILE);
    if (auto text = history_text(data_root / relative)) return text;
    return history_text(runtime_folder / relative);
}

// Has an effect only before the history is first shown or loaded. After that the root passed here
// is ignored, and without this call update_history uses data_directory().
void load_update_history(const fs::path& data_root) {
    std::lock_guard guard(history_mutex);
    if (history) return;
    history = read_update_history(data_root, store::refdata::bundled_sync::source_folder(fs::path()))
                  .value_or(std::string(HISTORY_MISSING));
}

// Topics are matched exactly. An unknown one gives an empty string, so the dialog shows an empty
// view under that title.
std::string topic_text(std::string_view topic) {
    if (topic == GUIDE_TOPIC) return guide_text();
    if (topic == FORMAT_TOPIC) return std::string(FORMAT_TEXT);
    if (topic == FLAGS_TOPIC) return std::string(FLAGS_TEXT);
    if (topic == HISTORY_TOPIC) return update_history();
    return {};
}

// The topic is both the visible title and the key of the text, so callers must pass one of the
// topic constants unchanged.
HelpDialog::HelpDialog(const QString& topic, QWidget* parent) : kit::SafeDialog(parent) {
    setWindowTitle(topic + QStringLiteral(" — Kavlo ") + qt_text(store::kit::VERSION));
    if (topic == qt_text(ABOUT_TOPIC)) {
        build_about();
    } else {
        build_text(topic);
    }
}

void HelpDialog::build_text(const QString& topic) {
    auto* layout = new QVBoxLayout(this);
    auto* view = new QPlainTextEdit;
    view->setObjectName(QStringLiteral("text"));
    view->setReadOnly(true);
    // Set as plain text, so markup characters in a history file appear as they were written.
    view->setPlainText(qt_text(topic_text(topic.toStdString())));
    layout->addWidget(view, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* close = kit::button(QStringLiteral("閉じる"), [this] { accept(); });
    close->setObjectName(QStringLiteral("close"));
    buttons->addWidget(close);
    layout->addLayout(buttons);
    resize(780, 600);
}

void HelpDialog::build_about() {
    // The page scrolls on its own; the safe dialog must not wrap it in a second scroll area.
    own_scroll_area_ = true;
    auto* layout = new QVBoxLayout(this);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("about"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(12);

    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("icon"));
    icon->setAlignment(Qt::AlignCenter);
    icon->setFixedHeight(96);
    const QPixmap pixmap(QString::fromStdString(store::kit::path_utf8(
        store::refdata::bundled_sync::source_folder(store::kit::utf8_path(logic::APP_ICON)))));
    // If the icon cannot be loaded, the label stays an empty strip 96 pixels high. Otherwise the
    // image is fitted into the square with its proportions kept: 256 by 128 becomes 96 by 48.
    if (!pixmap.isNull())
        icon->setPixmap(pixmap.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    column->addWidget(icon);

    column->addWidget(styled_label(QStringLiteral("Kavlo ") + qt_text(store::kit::VERSION),
                                   QStringLiteral("font-size: 25px; font-weight: 700; color: #285b37;")));
    column->addWidget(styled_label(QStringLiteral("アマチュア無線交信ログソフト"),
                                   QStringLiteral("font-size: 15px; color: #53606a;")));

    for (const AboutSection& section : ABOUT_SECTIONS) {
        auto* box = new QGroupBox(QString::fromUtf8(section.title));
        auto* inside = new QVBoxLayout(box);
        auto* text = new QLabel;
        text->setTextFormat(Qt::RichText);
        // Rich text is used for the line height, which Qt style sheets do not offer. The section
        // text is escaped before it is put into the markup, so an ampersand or angle bracket in it
        // shows as itself.
        text->setText(QStringLiteral("<div style=\"font-size: 14px; line-height: 130%;\">") +
                      QString::fromUtf8(section.text).toHtmlEscaped() + QStringLiteral("</div>"));
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        inside->addWidget(text);
        column->addWidget(box);
    }
    // Takes up the spare height of a tall window, so the boxes stay together at the top.
    column->addStretch(1);
    // The scroll area takes ownership of the page and, with it, of the widgets in its layout.
    scroll->setWidget(page);
    layout->addWidget(scroll, 1);

    // This row sits in the outer layout, below the scroll area, so the close button stays in view
    // while the page scrolls.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* close = kit::button(QStringLiteral("閉じる"), [this] { accept(); });
    close->setObjectName(QStringLiteral("close"));
    buttons->addWidget(close);
    layout->addLayout(buttons);
    resize(760, 720);
}

}  // namespace kavlo::app::dialogs
