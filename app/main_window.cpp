#include "app/main_window.h"

#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QVBoxLayout>
#include <stdexcept>
#include <system_error>

#include "app/app_style.h"
#include "app/entry_logic.h"
#include "app/entry_questions.h"
#include "app/input_guard.h"
#include "app/jst_clock.h"
#include "app/menu_bar.h"
#include "app/message_boxes.h"
#include "app/plain_text.h"
#include "app/shutdown.h"
#include "app/standard_page.h"
#include "app/window_geometry.h"
#include "app/window_placement.h"
#include "app/window_settings.h"
#include "app/window_tint.h"
#include "store/storage/app_paths.h"
#include "store/storage/backup_retention.h"
#include "store/refdata/blacklist.h"
#include "store/refdata/countries.h"
#include "store/logfile/input_normalization.h"
#include "store/storage/logbook_sources.h"
#include "store/logfile/model.h"
#include "store/logfile/record_time.h"
#include "store/kit/version.h"

namespace kavlo::app {

namespace fs = std::filesystem;

namespace {

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The pages of the stack, in this order.
enum Page { STANDARD_PAGE = 0, EASY_PAGE = 1, FREE_PAGE = 2, CONTEST_PAGE = 3 };

Page page_of(const std::string& type) {
    if (type == "easy") return EASY_PAGE;
    if (type == "free") return FREE_PAGE;
    if (type == "contest") return CONTEST_PAGE;
    return STANDARD_PAGE;
}

std::string today_jst(std::chrono::system_clock::time_point instant) {
    return clock_text(instant).substr(0, 10);
}

}  // namespace

Window::Window(const std::optional<fs::path>& root, bool reset_window, QWidget* parent) : QMainWindow(parent) {
    // 1. Title.
    _reset_window_on_start = reset_window;
    setWindowTitle(QStringLiteral("Kavlo Ver") + qt_text(store::kit::VERSION));

    // 2. The data root, its two log folders and the repository. These are the only folders made here.
    data_root = store::storage::data_directory(root);
    store::storage::ensure_logbook_directories(data_root);
    repo = std::make_unique<store::storage::Repository>(data_root);

    // 3. The shipped contest rules, contest data and Cabrillo templates are seeded into the data root
    // here once the contest rule store exists; a failure of that seeding becomes asset_sync_warning.

    // 4. The settings, exactly as read; any failure ends the start.
    read_settings();

    // 5. The stale virtual-COM check and the radio manager join here with the radio link.

    // 6. Backups kept per log, and the retention run; its problems are shown, they do not stop the start.
    repo->backup_keep = settings["backup_keep"].get<int>();
    std::vector<std::string> retention_errors;
    try {
        retention_errors = store::storage::backup_retention::maintain(data_root, repo->backup_keep);
    } catch (const store::kit::StorageError& error) {
        retention_errors.push_back(error.what());
    } catch (const std::system_error& error) {
        retention_errors.push_back(error.what());
    }
    if (!retention_errors.empty()) {
        asset_sync_warning += "\nバックアップ整理: ";
        for (std::size_t i = 0; i < retention_errors.size(); ++i) {
            asset_sync_warning += (i > 0 ? " / " : "") + retention_errors[i];
        }
    }

    // 7. The workspace tabs as saved.
    store::settings::RestoredWorkspaces restored = store::settings::restore(settings, store::logfile::to_jst(now()));
    workspace_sessions = std::move(restored.sessions);
    active_workspace_index = restored.active;
    recent_workspace_sessions = std::move(restored.recent);

    // 8. Per-run state and the first size (the saved geometry is applied when first shown).
    station.reset();
    free_station.reset();
    rows.clear();
    blacklist_ack.reset();
    blacklist_reader = [root = data_root](const std::string& call) {
        std::vector<BlacklistMatch> matches;
        for (const store::refdata::blacklist::Entry& entry : store::refdata::blacklist::Blacklist(root).matching(call)) {
            matches.push_back({entry.call, entry.memo});
        }
        return matches;
    };
    resize(DEFAULT_SIZE);

    // 9.-11. Style, menus, clock. The input guard first, so that every widget built from here on is
    // polished under it.
    install_input_guard();
    setStyleSheet(app_style_sheet());
    build_menus(*this);
    clock = new QLabel(this);
    clock->setObjectName(QStringLiteral("clock"));
    clock->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    clock->ensurePolished();
    clock->setMinimumWidth(clock->fontMetrics().horizontalAdvance(qt_text(CLOCK_TEMPLATE)) + 20);
    // The bar gives a corner widget its own height from the top; as tall as the bar, the text is centred
    // on the menu titles.
    clock->setMinimumHeight(menuBar()->sizeHint().height());
    menuBar()->setCornerWidget(clock, Qt::TopRightCorner);
    timer = new QTimer(this);
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, &Window::tick);
    timer->start();
    tick();

    // 12.-16. Accent strip, tab row and pages. The tab bar's handlers, the loading of the active tab
    // into its page and the first-start question for a blank station join here with the tab row and
    // the entry pages.
    build_frame();
    show_active_page();
    load_active_tab();

    // 18. Geometry: restored on the first show, corrected on screen changes.
    placement_ = new WindowPlacement(this, _reset_window_on_start, [this] {
        const auto it = settings.find("window_geometry");
        return it == settings.end() ? nlohmann::ordered_json() : *it;
    });
    // 19. The radio box's timer and the start of a configured radio join here with the radio link.
}

Window::~Window() = default;

void Window::read_settings() {
    config_path = store::storage::settings_path(data_root);
    // The snapshot kept is the one of exactly the bytes loaded; a file changed between the reads stops
    // the start instead of being taken for the one that was validated.
    const store::storage::Snapshot before = store::storage::Snapshot::read(config_path);
    store::storage::Snapshot loaded;
    const store::storage::Settings values = store::storage::load_settings(data_root, &loaded);
    if (loaded.data != before.data) throw store::kit::ExternalChange(std::string(store::storage::CHANGED_MESSAGE));
    store::storage::Settings validated = store::settings::validate(values);
    loaded.check(config_path);
    config_snapshot = std::move(loaded);
    settings = std::move(validated);
}

QWidget* Window::build_page(const QString& placeholder, QLabel*& page_status, const QString& status_text) {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("mainRoot"));
    auto* layout = new QVBoxLayout(root);
    // Until the entry page is built into the window, its place says so; nothing here records.
    QLabel* note = plain_label(placeholder);
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addStretch(1);
    page_status = plain_label(status_text);
    page_status->setObjectName(QStringLiteral("status"));
    page_status->setWordWrap(true);
    layout->addWidget(page_status);
    scroll->setWidget(root);
    return scroll;
}

void Window::build_frame() {
    auto* central = new QWidget;
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* accent = new QWidget;
    accent->setObjectName(QStringLiteral("menuAccent"));
    accent->setAttribute(Qt::WA_StyledBackground, true);
    accent->setFixedHeight(3);
    column->addWidget(accent);

    auto* tab_row = new QHBoxLayout;
    tab_row->setContentsMargins(8, 4, 8, 2);
    tab_row->setSpacing(4);
    // The restored tabs are listed; switching, adding and closing tabs come with the tab row itself.
    session_tabs = new QTabBar;
    session_tabs->setObjectName(QStringLiteral("sessionTabs"));
    session_tabs->setExpanding(false);
    for (const store::settings::Workspace& tab : workspace_sessions) {
        session_tabs->addTab(QString::fromStdString(store::settings::session_title(tab)));
    }
    session_tabs->setCurrentIndex(static_cast<int>(active_workspace_index));
    session_tabs->setEnabled(false);
    tab_row->addWidget(session_tabs, 1);
    add_session_button = new QPushButton(QStringLiteral("＋タブ"));
    add_session_button->setObjectName(QStringLiteral("primary"));
    add_session_button->setToolTip(QStringLiteral("タブを追加・再開"));
    add_session_button->setFixedWidth(76);
    add_session_button->setEnabled(false);
    tab_row->addWidget(add_session_button, 0, Qt::AlignTop);
    // The radio box stands here, right of the button, once the radio link exists.
    column->addLayout(tab_row);

    page_stack = new QStackedWidget;
    QString standard_status = qt_text(STANDARD_STATUS_TEXT);
    if (!asset_sync_warning.empty()) standard_status += QStringLiteral("\n") + qt_text(asset_sync_warning);
    standard_page = new StandardPage(*this, standard_status);
    status = standard_page->status;
    page_stack->addWidget(standard_page);
    const QString not_built = QStringLiteral("このバージョンではまだ使えません。交信は記録されません。");
    page_stack->addWidget(build_page(QStringLiteral("EASYタブの入力ページは準備中です。") + not_built, e_status, {}));
    page_stack->addWidget(build_page(QStringLiteral("フリラタブの入力ページは準備中です。") + not_built, f_status, {}));
    page_stack->addWidget(
        build_page(QStringLiteral("コンテストタブの入力ページは準備中です。") + not_built, c_status, {}));
    column->addWidget(page_stack, 1);
    setCentralWidget(central);
}

void Window::show_active_page() { page_stack->setCurrentIndex(page_of(_active_type())); }

void Window::load_active_tab() {
    // The tab row takes over the loading of tabs once it exists; until then the active tab is loaded
    // once, at start, with the entry state of the previous tab cleared.
    station.reset();
    free_station.reset();
    sessions.clear();
    rows.clear();
    blacklist_ack.reset();
    if (_active_type() == "standard") standard_page->load_workspace(_active_workspace(), true);
}

store::settings::Workspace* Window::active_tab() {
    if (workspace_sessions.empty()) return nullptr;
    return &workspace_sessions[std::min(active_workspace_index, workspace_sessions.size() - 1)];
}

const store::settings::Workspace& Window::_active_workspace() const {
    // The restore always yields at least one tab.
    return workspace_sessions.at(std::min(active_workspace_index, workspace_sessions.size() - 1));
}

std::string Window::_active_type() const {
    const store::settings::Workspace& tab = _active_workspace();
    const auto it = tab.find("type");
    return it != tab.end() && it->is_string() ? it->get<std::string>() : std::string("standard");
}

void Window::tick() { clock->setText(QString::fromStdString(clock_text(now()))); }

QLabel* Window::_visible_status() const {
    const std::string type = _active_type();
    if (type == "contest") return c_status;
    if (type == "free") return f_status;
    if (type == "easy") return e_status;
    return status;
}

void Window::reload_logs() {
    const std::string type = _active_type();
    // The EASY, free-radio and contest pages reload their own logs; they join here with those pages.
    if (type != "standard") return;
    if (!station) return;
    try {
        repo->recover();
        store::search::SessionMap writers;
        std::size_t issues = 0;
        for (const fs::path& path : repo->files(station->first)) {
            // Through the cache of parsed logs, so that the history search that follows parses nothing again.
            auto session = std::make_shared<store::storage::Session>(store::search::cached_open(*repo, path));
            issues += session->log.issues().size();
            writers.emplace_back(session->path, std::move(session));
        }
        sessions = std::move(writers);
        rows = HistoryRows(sessions, station->first);
        status->setText(QString::fromStdString(std::to_string(rows.size()) + "交信を読み込みました。要確認行 " +
                                               std::to_string(issues) + "件。"));
        if (issues != 0) warning_box(this, LOG_CHECK_TITLE, LOG_CHECK_MESSAGE);
        standard_page->update_path();
        standard_page->search();
    } catch (const store::kit::StorageError& error) {
        warning_box(this, RELOAD_FAILED_TITLE, error.what());
    } catch (const std::system_error& error) {
        warning_box(this, RELOAD_FAILED_TITLE, error.what());
    } catch (const std::invalid_argument& error) {
        warning_box(this, RELOAD_FAILED_TITLE, error.what());
    }
}

void Window::_close_spot_tools(bool save) {
    _target_alert_dialog.close(save);
    _band_site_dialog.close(save);
}

store::storage::Settings Window::current_settings() {
    // The EASY, free-radio and contest pages store their fields and contribute their switches here
    // once they exist.
    _save_active_workspace_state();
    PageSettings page = standard_page->page_settings();
    std::optional<nlohmann::ordered_json> geometry;
    if (isVisible()) geometry = state(this, placement_->was_maximized());
    return window_settings(settings, workspace_sessions, active_workspace_index, recent_workspace_sessions, page,
                           geometry);
}

void Window::persist_settings(const store::storage::Settings& values) {
    store::storage::Settings next = current_settings();
    for (const auto& [key, value] : values.items()) next[key] = value;
    store::storage::Settings validated = store::settings::validate(next);
    store::storage::save_settings(data_root, validated, config_snapshot);
    // The expectation for the next save is exactly what was written: a change another program makes
    // right after this write is then found, never adopted.
    config_snapshot = store::storage::Snapshot{store::storage::settings_bytes(validated), platform::stamp_of(config_path)};
    settings = std::move(validated);
}

void Window::apply_preferences(const store::storage::Settings& values) {
    persist_settings(values);
    repo->backup_keep = settings["backup_keep"].get<int>();
    standard_page->apply_preferences(settings);
    // The radio manager takes the new values here once it exists.
}

void Window::restart_kavlo() {
    _restart_requested = true;
    if (!close()) _restart_requested = false;
}

void Window::warn_blacklist(const std::string& call) {
    if (!blacklist_reader) return;
    std::vector<BlacklistMatch> entries;
    try {
        entries = blacklist_reader(call);
    } catch (const store::kit::StorageError& error) {
        warning_box(this, BLACKLIST_READ_FAILED_TITLE, blacklist_read_failure_text(error.what()));
        return;
    } catch (const std::system_error& error) {
        warning_box(this, BLACKLIST_READ_FAILED_TITLE, blacklist_read_failure_text(error.what()));
        return;
    }
    BlacklistAck signature{call, std::move(entries)};
    if (!signature.entries.empty() && signature != blacklist_ack) {
        warning_box(this, BLACKLIST_WARNING_TITLE, blacklist_warning_text(call, signature.entries));
    }
    blacklist_ack = std::move(signature);
}

std::optional<CurrentLog> Window::_current_log_target(bool contest) const {
    // The own-callsign and date fields are the pages'; for the pages not built yet the tab's saved
    // callsign stands for the field and the date is today's.
    const store::settings::Workspace& tab = _active_workspace();
    CurrentLogInput input;
    input.tab_type = _active_type();
    input.station = station;
    if (input.tab_type == "standard") {
        input.own_field = standard_page->own->text().toStdString();
        input.date = standard_page->date->text().toStdString();
    } else {
        const auto call = tab.find("call");
        if (call != tab.end() && call->is_string()) input.own_field = call->get<std::string>();
    }
    input.today = today_jst(now());
    return current_log_target(*repo, contest, input);
}

void Window::_update_current_log_buttons() {
    for (const auto& [button, contest] : current_log_buttons) {
        if (button) button->setEnabled(_current_log_target(contest).has_value());
    }
}

void Window::open_current_log_search(bool contest) {
    // The search-and-edit window opens on the target here once it exists.
    (void)contest;
}

// ---- what the entry pages share -------------------------------------------------------------------

bool Window::_append_record_safely(const fs::path& path, store::logfile::QSO& contact) {
    switch (append_record_safely(*repo, sessions, path, contact, [this] { return ask_external_change_reload(this); })) {
        case AppendOutcome::written:
            return true;
        case AppendOutcome::reloaded:
            reload_logs();
            _visible_status()->setText(qt_text(RELOADED_STATUS));
            return false;
        case AppendOutcome::declined:
            break;
    }
    _visible_status()->setText(qt_text(DECLINED_STATUS));
    return false;
}

bool Window::_refresh_amateur_history() {
    if (!station) return false;
    std::string failure;
    try {
        HistoryRefresh fresh = refresh_history(*repo, station->first, rows);
        rows = std::move(fresh.rows);
        if (fresh.issues != 0) _visible_status()->setText(qt_text(history_issues_status(fresh.issues)));
        return true;
    } catch (const store::kit::StorageError& error) {
        failure = error.what();
    } catch (const std::system_error& error) {
        failure = error.what();
    } catch (const std::invalid_argument& error) {
        failure = error.what();
    }
    rows.clear();
    _visible_status()->setText(qt_text(std::string(HISTORY_FAILED_PREFIX) + failure));
    return false;
}

void Window::_show_embedded_history_detail(int row, const std::vector<store::search::HistoryRow>& visible,
                                           const std::function<void()>& reload) {
    if (row < 0 || static_cast<std::size_t>(row) >= visible.size() || !history_detail) return;
    const std::optional<store::search::Hit> hit = store::search::embedded_history_hit(sessions, visible[static_cast<std::size_t>(row)]);
    if (!hit) {
        warning_box(this, DETAIL_TITLE, DETAIL_NOT_FOUND);
        return;
    }
    if (history_detail(*hit) && reload) reload();
}

std::optional<store::refdata::countries::CountryRow> Window::_country_hint(const std::string& call) {
    if (!country_table) {
        country_table = std::make_unique<store::refdata::countries::Countries>(store::refdata::countries::load(data_root));
    }
    return country_table->lookup(call, _today_jst());
}

void Window::_filter_amateur_callsign_editor(QLineEdit* editor, const QString& text) {
    const QString filtered = QString::fromStdString(store::logfile::amateur_callsign_entry(text.toStdString()));
    if (filtered == text) return;
    const QString before = text.left(editor->cursorPosition());
    const auto cursor = QString::fromStdString(store::logfile::amateur_callsign_entry(before.toStdString())).size();
    editor->setText(filtered);
    editor->setCursorPosition(static_cast<int>(cursor));
}

RecordTimeResult Window::_confirm_record_time(store::logfile::QSO& contact) {
    if (!store::logfile::needs_confirmation(contact.date, contact.time, store::logfile::to_jst(now()))) return RecordTimeResult::normal;
    switch (ask_record_time(this)) {
        case RecordTimeAnswer::now: {
            // The moment the question closed is the moment the operator chose.
            auto [date, time] = jst_date_time(now());
            contact.date = std::move(date);
            contact.time = std::move(time);
            return RecordTimeResult::current;
        }
        case RecordTimeAnswer::yes:
            return RecordTimeResult::keep;
        case RecordTimeAnswer::no:
            break;
    }
    return RecordTimeResult::cancel;
}

QPushButton* Window::button(const QString& label, std::function<void()> callback, bool primary) {
    auto* result = new QPushButton(label);
    if (primary) result->setObjectName(QStringLiteral("primary"));
    result->setAutoDefault(false);
    connect(result, &QPushButton::clicked, result, [callback = std::move(callback)] {
        if (callback) callback();
    });
    return result;
}

void Window::_save_active_workspace_state() {
    store::settings::Workspace* tab = active_tab();
    if (tab == nullptr) return;
    if (_active_type() == "standard") standard_page->store_workspace(*tab);
}

void Window::_persist_workspace_quiet() {
    std::string failure;
    try {
        persist_settings();
        return;
    } catch (const store::kit::StorageError& error) {
        failure = error.what();
    } catch (const std::system_error& error) {
        failure = error.what();
    } catch (const std::invalid_argument& error) {
        failure = error.what();
    }
    _visible_status()->setText(qt_text(std::string(TAB_SAVE_FAILED) + failure));
}

std::string Window::_today_jst() const { return today_jst(now()); }

bool Window::ask_close_without_settings(const std::string& message) {
    QMessageBox box(QMessageBox::Warning, qt_text(CLOSE_SAVE_TITLE), QString::fromStdString(message),
                    QMessageBox::NoButton, this);
    box.setInformativeText(qt_text(CLOSE_WITHOUT_SETTINGS_NOTE));
    QPushButton* stay = box.addButton(qt_text(STAY_OPEN), QMessageBox::RejectRole);
    QPushButton* leave = box.addButton(qt_text(CLOSE_WITHOUT_SETTINGS), QMessageBox::DestructiveRole);
    box.setDefaultButton(stay);
    box.setEscapeButton(stay);
    make_plain(box);
    exec_dialog(box);
    return box.clickedButton() == leave;
}

void Window::closeEvent(QCloseEvent* event) {
    if (_full_restore_exit || _update_exit) {
        // The data now belongs to the restore or the update: no exit backups, no settings.
        _close_spot_tools(false);
        event->accept();
        return;
    }
    ShutdownSteps steps;
    // The radio manager is stopped first here once the window has one.
    steps.close_repository = [this] { return repo->close(); };
    steps.save_settings = [this] { persist_settings(); };
    const std::optional<ShutdownFailure> failure = run_shutdown(steps);
    if (failure) {
        const bool leave = failure->stage == ShutdownStage::settings && ask_close_without_settings(failure->message);
        if (failure->stage != ShutdownStage::settings) warning_box(this, CLOSE_SAVE_TITLE, failure->message);
        if (!leave) {
            event->ignore();
            return;
        }
    }
    _close_spot_tools(true);
    event->accept();
}

void Window::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    QTimer::singleShot(0, this, [this] { apply_native_titlebar(this); });
    placement_->shown();
}

void Window::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && placement_ != nullptr) placement_->state_changed();
}

}  // namespace kavlo::app
