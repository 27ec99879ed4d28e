/*
 * Watches the shared spot feed for stations that meet the user's callsign or area code conditions,
 * lists them in a table and sounds an alert for new ones. Text typed into a ConditionInput takes
 * effect only through apply_condition(), which parses it, saves it and then hands both lists to
 * state. start() checks the conditions and sources, subscribes and shows the feed's snapshot
 * silently. Later spots go through receive(), which filters by the switches, asks state for fresh
 * matches, adds rows and calls play_alert(). The running and closing flags decide whether
 * receive() does anything, and settings_error blocks saving.
 */
#include "app/radio/cluster_monitor_ui.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "app/kit/dialog_buttons.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/unexpected_failure.h"
#include "app/logic/jst_clock.h"
#include "app/radio/alert_audio_ui.h"
#include "radio/band_site.h"
#include "radio/spot_display.h"
#include "radio/spot_feed.h"
#include "store/settings/preferences.h"
#include "store/storage/repository.h"
#include "store/storage/settings_file.h"

namespace kavlo::radio {

using Json = nlohmann::ordered_json;

namespace {

// Has to match the position of MODE in the header labels and in the values array of receive(),
// because ft_switched() finds FT rows by the text in this column.
constexpr int MODE_COLUMN = 3;

QString joined(const std::vector<std::string>& values) {
    QStringList parts;
    for (const std::string& v : values) parts << QString::fromStdString(v);
    return parts.join(QStringLiteral(", "));
}

// The settings of the file, checked for type; defaults for what is absent.
struct MonitorFile {
    bool include_ft = false;
    std::vector<std::string> calls;
    std::vector<std::string> codes;
    // Absent is kept apart from empty: with no saved text the field is filled from the joined
    // list, while a saved empty text leaves it empty.
    std::optional<std::string> calls_text;
    std::optional<std::string> codes_text;
    bool sound = true;
    bool rbn = false;
    bool local = true;
};

// The key is looked up first because operator[] on a const document must not be used with a
// missing key. A key that is present with another type, null included, throws instead of falling
// back.
bool read_flag(const Json& doc, const char* key, bool fallback) {
    if (!doc.contains(key)) return fallback;
    if (!doc[key].is_boolean()) throw std::invalid_argument(std::string(key) + "の値が不正です");
    return doc[key].get<bool>();
}

// Repeated entries are dropped and the first occurrence keeps its place, so ["A", "B", "A"] gives
// A, B. An absent key gives an empty list, but one entry that isn't a string rejects the whole
// file.
std::vector<std::string> read_list(const Json& doc, const char* key) {
    std::vector<std::string> out;
    if (!doc.contains(key)) return out;
    const Json& list = doc[key];
    if (!list.is_array()) throw std::invalid_argument(std::string(key) + "の値が不正です");
    std::unordered_set<std::string> seen;
    for (const Json& item : list) {
        if (!item.is_string()) throw std::invalid_argument(std::string(key) + "の値が不正です");
        std::string value = item.get<std::string>();
        if (seen.insert(value).second) out.push_back(std::move(value));
    }
    return out;
}

std::optional<std::string> read_text(const Json& doc, const char* key) {
    if (!doc.contains(key)) return std::nullopt;
    if (!doc[key].is_string()) throw std::invalid_argument(std::string(key) + "の値が不正です");
    return doc[key].get<std::string>();
}

// Either returns a complete MonitorFile or throws at the first bad value, so the caller never sees
// half-read settings. The host, port and own keys that save_settings() also writes are not looked
// at here.
MonitorFile parse_monitor_file(const Json& doc) {
    MonitorFile file;
    file.include_ft = read_flag(doc, "include_ft", false);
    file.calls = read_list(doc, "calls");
    file.codes = read_list(doc, "codes");
    file.calls_text = read_text(doc, "calls_text");
    file.codes_text = read_text(doc, "codes_text");
    file.sound = read_flag(doc, "sound", true);
    file.rbn = read_flag(doc, "rbn", false);
    file.local = read_flag(doc, "local", true);
    return file;
}

// Leaves out the editable flag, so a cell can be selected but not changed. Qt would render a
// tooltip that looks like HTML as rich text, so the text goes through plain_tooltip first. The
// table owns the item once it is set.
QTableWidgetItem* cell(const std::string& value) {
    const QString shown = QString::fromStdString(value);
    auto* item = new QTableWidgetItem(shown);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setToolTip(app::kit::plain_tooltip(shown));
    return item;
}

}  // namespace

// ---- ConditionInput ----------------------------------------------------------------------------------

ConditionInput::ConditionInput(TokenKind kind_, QWidget* parent) : QWidget(parent), kind(kind_) {
    // SET only emits a signal; parsing and saving are left to the dialog, so typing alone never
    // changes values or saved_text.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    field = new QLineEdit;
    field->setMaxLength(2000);
    set_button = app::kit::button(QStringLiteral("SET"), [this] { emit set_requested(); });
    row->addWidget(field, 1);
    row->addWidget(set_button);
}

// Sets the conditions in force, the text to be saved and the visible field together, without
// emitting set_requested, so nothing is saved or parsed again.
void ConditionInput::show_values(std::vector<std::string> applied, const QString& shown) {
    values = std::move(applied);
    saved_text = shown;
    field->setText(shown);
}

// ---- ClusterMonitorDialog ----------------------------------------------------------------------------

ClusterMonitorDialog::ClusterMonitorDialog(const store::storage::Repository& repository, QWidget* parent,
                                           SpotWindowOptions options)
    : FeedWindow(repository, parent, std::move(options), "cluster_monitor.json") {
    // The options argument has been moved into the base class by now, so the sound settings have
    // to be read from options_.
    player = new AlertPlayer(this, options_.sound, options_.sounds);

    setWindowTitle(QStringLiteral("ターゲットアラート"));
    QVBoxLayout* layout = open_column(
        QStringLiteral("要インターネット。この画面を開いている間だけ監視します。国内スポットは5分に1回"
                       "取得。開始時の既存情報は表示のみ、新着一致は1件につき通知音1回です。"));

    auto* sound_row = new QHBoxLayout;
    sound = new QCheckBox(QStringLiteral("通知音 ON"));
    sound->setChecked(true);
    sound_row->addWidget(sound);
    sound_row->addWidget(app::kit::button(QStringLiteral("音を確認"), [this] { play_alert(); }));
    sound_row->addStretch(1);
    layout->addLayout(sound_row);

    layout->addWidget(new QLabel(QStringLiteral("コールサイン（例：JX1XXX, JX2XXX）")));
    calls = new ConditionInput(TokenKind::call);
    calls->setObjectName(QStringLiteral("calls"));
    layout->addWidget(calls);
    layout->addWidget(new QLabel(QStringLiteral("JCC/JCG（例：1318, 13001, 13001A）")));
    codes = new ConditionInput(TokenKind::code);
    codes->setObjectName(QStringLiteral("codes"));
    layout->addWidget(codes);
    auto* hint = new QLabel(
        QStringLiteral("カンマ区切りで入力し、各SETで保存・適用。空白・空要素は無視します。郡番号のみは"
                       "郡全体、末尾文字付きは町村。RBNはコール条件のみ対象です。"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto* switches = new QHBoxLayout;
    add_source_switches(*switches);
    include_ft = new QCheckBox(QStringLiteral("FT8／FT4を対象にする"));
    switches->addWidget(include_ft);
    switches->addStretch(1);
    layout->addLayout(switches);

    add_connection(*layout);

    // The nine columns are in the order in which receive() fills them; a change here needs the
    // same change to its values array and to MODE_COLUMN.
    table = new QTableWidget(0, 9);
    table->setObjectName(QStringLiteral("alerts"));
    table->setHorizontalHeaderLabels(
        {QStringLiteral("日時 JST"), QStringLiteral("運用局"), QStringLiteral("周波数 kHz"),
         QStringLiteral("MODE"), QStringLiteral("JCC/JCG"), QStringLiteral("運用地"),
         QStringLiteral("報告局"), QStringLiteral("情報種別"), QStringLiteral("コメント")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->setVisible(false);
    // Fitting the columns reads a bounded sample of rows, so a full table stays quick to update.
    table->horizontalHeader()->setResizeContentsPrecision(200);
    layout->addWidget(table, 1);

    log = new DetailLog;
    log->setObjectName(QStringLiteral("detail_log"));
    log->setFixedHeight(85);
    layout->addWidget(log);
    add_controls(*layout, QStringLiteral("停止中。条件を入力して「監視開始」を押してください。"),
                 QStringLiteral("監視開始"), QStringLiteral("監視停止"), false);

    // Comes after the log is made, because a failed read is shown through report(), which writes
    // to it.
    load_settings_file();

    connect(calls, &ConditionInput::set_requested, this,
            app::kit::guarded([this] { apply_condition(calls); }));
    connect(codes, &ConditionInput::set_requested, this,
            app::kit::guarded([this] { apply_condition(codes); }));
    // Switching off silences a sound that is already playing. Later alerts are held back by
    // receive() and play_alert(), which read the box themselves.
    connect(sound, &QCheckBox::toggled, this, app::kit::guarded([this](bool on) {
                if (!on) player->stop();
            }));
    connect(include_ft, &QCheckBox::toggled, this, app::kit::guarded([this](bool on) { ft_switched(on); }));
    listen();

    finish_look(1100, 760);
}

ClusterMonitorDialog::~ClusterMonitorDialog() = default;

void ClusterMonitorDialog::load_settings_file() {
    MonitorFile file;
    try {
        // Parsed completely before any widget is touched, so a bad value leaves all the controls
        // as they were built. settings_error then stays set and keeps save_settings() from
        // overwriting the unreadable file.
        file = parse_monitor_file(file_.document());
    } catch (const std::exception& failure) {
        settings_error = true;
        report(std::string("設定を読めません。元ファイルは保持します：") + failure.what());
        return;
    }
    // The switches are set before their signals are connected, so reading saves nothing.
    include_ft->setChecked(file.include_ft);
    sound->setChecked(file.sound);
    rbn->setChecked(file.rbn);
    local->setChecked(file.local);
    calls->show_values(file.calls,
                       file.calls_text ? QString::fromStdString(*file.calls_text) : joined(file.calls));
    codes->show_values(file.codes,
                       file.codes_text ? QString::fromStdString(*file.codes_text) : joined(file.codes));
    state.set_filters(calls->values, codes->values);
}

// Writes the conditions in force and the text last applied with SET, not what is currently typed
// in the fields. Returns false when nothing was saved, and callers use that to abandon or undo
// their change.
bool ClusterMonitorDialog::save_settings() {
    if (settings_error) return false;
    const auto [host, port, own] = connection->values();
    const Json doc{{"include_ft", include_ft->isChecked()},
                   {"calls", calls->values},
                   {"codes", codes->values},
                   {"calls_text", calls->saved_text.toStdString()},
                   {"codes_text", codes->saved_text.toStdString()},
                   {"sound", sound->isChecked()},
                   {"host", host},
                   {"port", port},
                   {"own", own},
                   {"rbn", rbn->isChecked()},
                   {"local", local->isChecked()}};
    if (const std::optional<std::string> failure = file_.save(doc)) {
        report("条件の保存に失敗しました：" + *failure);
        return false;
    }
    return true;
}

// Applies one input as a unit: a parse error changes nothing, and a failed save restores the
// previous values and text. Only after a successful save does state get the new conditions.
void ClusterMonitorDialog::apply_condition(ConditionInput* input) {
    const QString typed = input->field->text();
    std::vector<std::string> parsed;
    try {
        parsed = parse_conditions(typed.toStdString(), input->kind);
    } catch (const std::invalid_argument& failure) {
        prompter_->tell(app::kit::Tone::warning, CONDITION_ERROR_TITLE, failure.what());
        return;
    }
    // save_settings() reads the inputs themselves, so the new values must be in place before it is
    // called; the old ones are held for the way back.
    std::vector<std::string> previous = std::exchange(input->values, std::move(parsed));
    QString previous_text = std::exchange(input->saved_text, typed);
    if (!save_settings()) {
        // The field keeps what was typed; the conditions in force stay the previous ones.
        input->values = std::move(previous);
        input->saved_text = std::move(previous_text);
        prompter_->tell(app::kit::Tone::warning, "保存エラー",
                        "条件を保存できませんでした。詳細欄を確認してください。");
        return;
    }
    state.set_filters(calls->values, codes->values);
    report("条件を保存・適用しました。");
}

void ClusterMonitorDialog::start() {
    if (running) return;
    state.set_filters(calls->values, codes->values);
    if (state.calls.empty() && state.codes.empty()) {
        report("コールサインかJCC/JCGを入力し、SETしてください。");
        return;
    }
    const bool want_local = local->isChecked();
    const bool want_rbn = rbn->isChecked();
    if (!want_local && !want_rbn) {
        report("監視する情報種別を選択してください。");
        return;
    }
    try {
        // RBN spots are matched by callsign only, so a list of area codes alone is not enough to
        // start with this source.
        if (want_rbn) {
            connection->validate();
            if (state.calls.empty())
                throw std::invalid_argument("RBN監視にはSET済みのコールサイン条件が必要です。");
        }
        if (!save_settings()) return;
        // Set before subscribing because receive() discards everything while running is false. The
        // catch below resets it if subscribing throws.
        running = true;
        feed_.subscribe(this, want_local, want_rbn);
    } catch (const std::exception& failure) {
        running = false;
        report(failure.what());
        return;
    }
    show_started();
    // Taken after subscribing, so no spot can fall between the snapshot and the live feed. Passing
    // false lists the existing matches without a sound.
    receive(feed_.snapshot(want_local, want_rbn), false);
    report("監視を開始しました。");
}

void ClusterMonitorDialog::stop() {
    player->stop();
    leave_feed();
}

void ClusterMonitorDialog::clear() { table->setRowCount(0); }

// Narrows the spots by source, FT switch, conditions and freshness, then adds the rest to the
// table. With notify false the rows appear silently.
void ClusterMonitorDialog::receive(const std::vector<Spot>& spots, bool notify) {
    if (!running || closing) return;
    const bool want_local = local->isChecked();
    const bool want_rbn = rbn->isChecked();
    const bool want_ft = include_ft->isChecked();
    std::vector<Spot> chosen;
    chosen.reserve(spots.size());
    for (const Spot& spot : spots) {
        const bool telnet = spot.source == SOURCE_RBN;
        // Any source other than SOURCE_RBN counts as local. With RBN on and local off, an RBN spot
        // passes and the others are skipped.
        if (telnet ? !want_rbn : !want_local) continue;
        if (!want_ft && ft_mode(spot.mode)) continue;
        chosen.push_back(spot);
    }
    // Runs after the switches, so a spot they reject is never handed to state and can still be
    // listed from a snapshot when FT is switched on.
    std::vector<Spot> fresh = state.fresh(state.matching(chosen));
    if (fresh.empty()) return;
    // Oldest first, because each spot is inserted at row 0: stamps 10:00 and 10:05 end with 10:05
    // on top. Equal stamps keep their order of arrival.
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const Spot& a, const Spot& b) { return a.stamp < b.stamp; });
    table->setUpdatesEnabled(false);
    for (const Spot& spot : fresh) {
        table->insertRow(0);
        // The first entry is null because column 0 is built from the stamp; the loop below must
        // therefore start at 1.
        const std::string* values[] = {nullptr,   &spot.call,     &spot.freq,   &spot.mode,   &spot.code,
                                       &spot.qth, &spot.reporter, &spot.source, &spot.comment};
        table->setItem(0, 0, cell(jst_stamp(spot, true)));
        for (int c = 1; c < 9; ++c) table->setItem(0, c, cell(*values[c]));
        // Each insertion adds one row, so removing the bottom one is enough to stay within
        // MAX_ALERT_ROWS.
        if (table->rowCount() > MAX_ALERT_ROWS) table->removeRow(MAX_ALERT_ROWS);
        if (notify && sound->isChecked()) play_alert();
    }
    // A late spot may be older than rows already listed, so the whole table is sorted again. Items
    // compare as text, so the order is that of the stamp strings.
    table->sortItems(0, Qt::DescendingOrder);
    table->setUpdatesEnabled(true);
    table->resizeColumnsToContents();
}

// Serves both the test button and new matches, so the button is silent too while the box is off.
// Settings are loaded on each call, which lets a changed volume or sound apply to the next alert.
// A failure is reported and doesn't interrupt the caller.
void ClusterMonitorDialog::play_alert() {
    if (!sound->isChecked() || closing) return;
    try {
        const store::storage::Settings values =
            store::settings::validate(store::storage::load_settings(repository_.root));
        player->play(static_cast<int>(store::settings::number(values, store::settings::Number::alert_volume)),
                     store::settings::text(values, store::settings::Text::alert_sound));
    } catch (const std::exception& failure) {
        report(std::string("通知音設定を読めません：") + failure.what());
    }
}

void ClusterMonitorDialog::ft_switched(bool on) {
    if (!on) {
        player->stop();
        // Goes from the bottom up because removeRow() shifts the rows below. Counting upwards with
        // FT rows at 4 and 5, removing 4 would move 5 into its place and skip it.
        for (int row = table->rowCount() - 1; row >= 0; --row) {
            const QTableWidgetItem* mode = table->item(row, MODE_COLUMN);
            if (mode != nullptr && ft_mode(mode->text().toStdString())) table->removeRow(row);
        }
    } else if (running) {
        // Brings in FT spots the feed already holds, without sounding alerts for them.
        receive(feed_.snapshot(local->isChecked(), rbn->isChecked()), false);
    }
    save_settings();
}

// The status label gets only the first line of a message, while the log keeps all of it. Nothing
// is written once the window is closing.
void ClusterMonitorDialog::report(const std::string& line) {
    if (closing) return;
    const QString whole = QString::fromStdString(line);
    status->setText(whole.section(QLatin1Char('\n'), 0, 0));
    // Stamped in JST like every time the program shows, whatever the computer's own zone.
    const std::string now = app::logic::clock_text(std::chrono::system_clock::now());
    // Takes eight characters from position 11: "2024-01-02 03:04:05" gives "03:04:05". A change to
    // the format of clock_text() has to be followed here, and text shorter than 11 characters
    // would make substr throw.
    log->add(QString::fromStdString(now.substr(11, 8)) + QLatin1Char(' ') + whole);
}

}  // namespace kavlo::radio
