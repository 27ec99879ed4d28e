#include "app/shell/main_window.h"

#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "app/entry/contest/contest_page.h"
#include "app/entry/easy/easy_page.h"
#include "app/entry/entry_context.h"
#include "app/entry/free/free_page.h"
#include "app/entry/page_helpers.h"
#include "app/entry/standard/standard_page.h"
#include "app/kit/app_style.h"
#include "app/kit/box_prompter.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/file_chooser.h"
#include "app/kit/input_guard.h"
#include "app/kit/open_folder.h"
#include "app/kit/plain_text.h"
#include "app/kit/unexpected_failure.h"
#include "app/kit/window_geometry.h"
#include "app/kit/window_placement.h"
#include "app/kit/window_tint.h"
#include "app/logic/failures.h"
#include "app/logic/main_window_settings.h"
#include "app/logic/shutdown.h"
#include "app/radio/radio_box_ui.h"
#include "app/records/free_search_ui.h"
#include "app/records/record_dialogs_ui.h"
#include "app/shell/session_tab_bar.h"
#include "app/shell/tab_dialogs.h"
#include "batches/jccjcg_batch.h"
#include "batches/licence_lookup.h"
#include "contest/rules/rule_store.h"
#include "contest/rules/template_store.h"
#include "radio/radio_manager.h"
#include "radio/spot_feed.h"
#include "store/kit/text.h"
#include "store/kit/version.h"
#include "store/storage/app_paths.h"
#include "store/storage/backup_retention.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::app::shell {

namespace fs = std::filesystem;

namespace {

using kit::qt_text;
using store::settings::TabKind;

using store::kit::text::is_blank;

}  // namespace

Window::Window(const std::optional<fs::path>& root, WindowOptions options, QWidget* parent)
    : QMainWindow(parent), now(options.clock ? std::move(options.clock) : logic::computer_clock()) {
    _reset_window_on_start = options.reset_window;
    if (options.prompter == nullptr) own_prompter = std::make_unique<kit::BoxPrompter>(this);
    _feed = options.spot_feed;
    update_keys_ = options.update_keys ? std::move(*options.update_keys) : backup::built_in_update_keys();
    full_backup_ = options.full_backup ? std::move(options.full_backup) : [this] { return full_backup(); };
    prompter = options.prompter != nullptr ? options.prompter : own_prompter.get();
    setWindowTitle(QStringLiteral("Kavlo Ver") + qt_text(store::kit::VERSION));

    // The data root, its two log folders and the repository. These are the only folders made here.
    data_root = store::storage::data_directory(root);
    store::storage::ensure_logbook_directories(data_root);
    repo = std::make_unique<store::storage::Repository>(data_root);

    // The shipped contest rules, contest data and Cabrillo templates are seeded into the data root by
    // building their stores once; a failure is only a warning, and one store's failure does not keep
    // the other from seeding.
    const auto seed = [this](auto build) {
        if (const auto failure = logic::failure_of(build)) {
            if (!asset_sync_warning.empty()) asset_sync_warning += "\n";
            asset_sync_warning += "公式定義データの更新を完了できませんでした: " + failure->message;
        }
    };
    seed([&] { contest::RuleStore seeded(data_root); });
    seed([&] { contest::TemplateStore seeded(data_root); });

    // The settings, exactly as read; any failure ends the start.
    read_settings();

    // The radio manager, and the check of the saved virtual pair, which only reads and warns.
    radio::SerialBackend serial =
        options.radio_serial ? std::move(*options.radio_serial) : radio::qt_serial_backend();
    {
        radio::VirtualComSystem system = radio::VirtualComSystem::current();
        system.serial = serial;
        radio_start_warning = radio::cleanup_stale_virtual(data_root, std::move(system));
    }
    radio_serial = serial;
    radio_manager = std::make_unique<radio::RadioManager>(data_root, std::move(serial));

    // Backups kept per log, and the retention run; its problems are shown, they do not stop the start.
    repo->backup_keep =
        static_cast<int>(store::settings::number(settings, store::settings::Number::backup_keep));
    std::vector<std::string> retention_errors;
    if (const auto failure = logic::failure_of([&] {
            retention_errors = store::storage::backup_retention::maintain(data_root, repo->backup_keep);
        })) {
        retention_errors.push_back(failure->message);
    }
    if (!retention_errors.empty()) {
        asset_sync_warning += "\nバックアップ整理: ";
        for (std::size_t i = 0; i < retention_errors.size(); ++i) {
            asset_sync_warning += (i > 0 ? " / " : "") + retention_errors[i];
        }
    }

    // The workspace tabs as saved.
    store::settings::RestoredWorkspaces restored =
        store::settings::restore(settings, store::logfile::to_jst(now()));
    workspace_sessions = std::move(restored.sessions);
    active_workspace_index = restored.active;
    recent_workspace_sessions = std::move(restored.recent);

    // What the entry pages share of the window, and the first size (the saved geometry is applied when
    // first shown).
    entry::ShellLinks links;
    links.active_tab = [this] { return active_tab(); };
    links.retitle_active_tab = [this] {
        if (session_tabs == nullptr || workspace_sessions.empty()) return;
        session_tabs->setTabText(static_cast<int>(active_workspace_index),
                                 qt_text(store::settings::session_title(_active_workspace())));
    };
    links.save_settings = [this] { persist_settings(); };
    links.current_log_changed = [this] { _update_current_log_buttons(); };
    links.radio_autoset = [this](TabKind kind, std::string& band, std::string& rmks1, std::string& rmks2) {
        radio::AutoSetFields fields{band, rmks1, rmks2};
        if (radio_box == nullptr || !radio_box->apply_autoset(store::settings::type_text(kind), fields))
            return;
        band = std::move(fields.band);
        rmks1 = std::move(fields.rmks1);
        rmks2 = std::move(fields.rmks2);
    };
    entry::EntryServices services;
    services.qth_from_code = [](const std::filesystem::path& root, const std::string& code) {
        return batches::qth_from_code(root, code);
    };
    services.history_detail = std::move(options.history_detail);
    if (!services.history_detail) {
        services.history_detail = [this](const store::search::Hit& hit) {
            interchange::DetailDialog dialog(*repo, hit, *prompter, this);
            kit::exec_dialog(dialog);
            return dialog.saved;
        };
    }
    services.free_history_detail = [this](const store::search::Hit& hit) {
        interchange::FreeEditDialog dialog(hit, *prompter, this);
        kit::exec_dialog(dialog);
        return dialog.saved;
    };
    entry_context = std::make_unique<entry::EntryContext>(*repo, settings, now, *prompter, std::move(links),
                                                          std::move(services));
    resize(kit::DEFAULT_SIZE);

    // The input guard first, so that every widget built from here on is polished under it.
    kit::install_input_guard();
    setStyleSheet(kit::app_style_sheet());
    build_menus();
    clock = new QLabel(this);
    clock->setObjectName(QStringLiteral("clock"));
    clock->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    clock->ensurePolished();
    clock->setMinimumWidth(clock->fontMetrics().horizontalAdvance(qt_text(logic::CLOCK_TEMPLATE)) + 20);
    // The bar gives a corner widget its own height from the top; as tall as the bar, the text is centred
    // on the menu titles.
    clock->setMinimumHeight(menuBar()->sizeHint().height());
    menuBar()->setCornerWidget(clock, Qt::TopRightCorner);
    timer = new QTimer(this);
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, &Window::tick);
    timer->start();
    tick();

    // Accent strip, tab row and pages; the active tab is loaded into its page.
    build_frame();
    _rebuild_session_tabs();
    _load_workspace(active_workspace_index, true);
    // The start's lock entries may have finished an interrupted change over another program's edit.
    show_recovery_note();
    // A blank station is asked for once the window runs.
    if (options.first_start) {
        if (store::settings::kind_row(_active_kind()).primary &&
            is_blank(active_page().own_text().toStdString())) {
            QTimer::singleShot(0, this, kit::guarded([this] { first_start(); }));
        }
    }

    // Geometry: restored on the first show, corrected on screen changes.
    placement_ = new kit::WindowPlacement(this, _reset_window_on_start,
                                          [this] { return store::settings::window_geometry(settings); });
    // The radio starts when the settings enable it; the boxes follow the active tab.
    radio_manager->configure(settings);
    radio_box->update_for_tab();
}

Window::~Window() {
    // The box reads the manager: it goes first. The manager then waits for its worker.
    delete radio_box;
    radio_box = nullptr;
    radio_manager.reset();
}

Window::RadioBoxFirst::~RadioBoxFirst() {
    delete window->radio_box;
    window->radio_box = nullptr;
}

void Window::read_settings() {
    config_path = store::storage::settings_path(data_root);
    // The snapshot kept is the one of exactly the bytes loaded; a file changed between the reads stops
    // the start instead of being taken for the one that was validated.
    const store::storage::Snapshot before = store::storage::Snapshot::read(config_path);
    store::storage::Snapshot loaded;
    const store::storage::Settings values = store::storage::load_settings(data_root, &loaded);
    if (loaded.data != before.data)
        throw store::kit::ExternalChange(std::string(store::storage::CHANGED_MESSAGE));
    store::storage::Settings validated = store::settings::validate(values);
    loaded.check(config_path);
    config_snapshot = std::move(loaded);
    settings = std::move(validated);
    // The choosers' folders of the last run.
    const auto folders = settings.find(std::string(kit::LAST_FOLDERS_KEY));
    kit::set_last_folders(folders != settings.end() ? *folders : nlohmann::ordered_json());
}

void Window::build_frame() {
    // The window owns the frame from the start: a page that cannot be built must not leave widgets
    // (the radio box with its timer) behind the window that failed.
    auto* central = new QWidget;
    setCentralWidget(central);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* accent = new QWidget;
    accent->setObjectName(QStringLiteral("menuAccent"));
    accent->setAttribute(Qt::WA_StyledBackground, true);
    accent->setFixedHeight(3);
    column->addWidget(accent);

    auto* tab_row = new QHBoxLayout;
    column->addLayout(tab_row);
    tab_row->setContentsMargins(8, 4, 8, 2);
    tab_row->setSpacing(4);
    session_tabs = new SessionTabBar;
    session_tabs->setObjectName(QStringLiteral("sessionTabs"));
    connect(session_tabs, &QTabBar::currentChanged, this,
            kit::guarded([this](int index) { _tab_changed(index); }));
    connect(session_tabs, &QTabBar::tabMoved, this,
            kit::guarded([this](int from, int to) { _tab_moved(from, to); }));
    connect(session_tabs, &QTabBar::tabCloseRequested, this,
            kit::guarded([this](int index) { _close_workspace(index); }));
    connect(session_tabs, &SessionTabBar::middleCloseRequested, this,
            kit::guarded([this](int index) { _close_workspace(index); }));
    tab_row->addWidget(session_tabs, 1);
    add_session_button = kit::primary_button(QStringLiteral("＋タブ"), [this] { _show_add_menu(); });
    add_session_button->setToolTip(QStringLiteral("タブを追加・再開"));
    add_session_button->setFixedWidth(76);
    tab_row->addWidget(add_session_button, 0, Qt::AlignTop);
    add_session_menu = new QMenu(this);
    add_session_menu->setObjectName(QStringLiteral("addTabMenu"));
    radio::RadioBoxLinks radio_links;
    radio_links.settings = [this]() -> const store::storage::Settings& { return settings; };
    radio_links.save_settings = [this] { persist_settings(); };
    radio_links.loading = [this] { return _loading; };
    radio_links.tab_kind = [this] { return std::string(store::settings::type_text(_active_kind())); };
    radio_links.show_status = [this](const std::string& text) {
        if (pages_[0] != nullptr) active_page().status_label()->setText(qt_text(text));
    };
    radio_box = new radio::RadioBox(*radio_manager, *prompter, std::move(radio_links));
    radio_box->set_start_warning(radio_start_warning);
    tab_row->addWidget(radio_box, 0, Qt::AlignTop);

    page_stack = new QStackedWidget(central);
    for (const store::settings::TabKindRow& row : store::settings::TAB_KINDS) {
        entry::EntryPage* made = make_page(row.kind);
        pages_[static_cast<std::size_t>(row.kind)] = made;
        page_stack->addWidget(made);
        if (QPushButton* show_all = made->show_all_button()) {
            const bool contest = row.kind == TabKind::contest;
            current_log_buttons.append({show_all, contest});
            connect(show_all, &QPushButton::clicked, this,
                    kit::guarded([this, contest] { open_current_log_search(contest); }));
        }
    }
    column->addWidget(page_stack, 1);
}

entry::EntryPage* Window::make_page(TabKind kind) {
    switch (kind) {
        case TabKind::standard: {
            QString status = qt_text(STANDARD_STATUS_TEXT);
            if (!asset_sync_warning.empty()) status += QStringLiteral("\n") + qt_text(asset_sync_warning);
            return new entry::StandardPage(*entry_context, status);
        }
        case TabKind::easy:
            return new entry::EasyPage(*entry_context);
        case TabKind::free:
            return new entry::FreePage(*entry_context);
        case TabKind::contest:
            break;
    }
    return new entry::ContestPage(*entry_context);
}

entry::EntryPage& Window::page(TabKind kind) const { return *pages_[static_cast<std::size_t>(kind)]; }

entry::EntryPage& Window::active_page() const { return page(_active_kind()); }

store::settings::Workspace* Window::active_tab() {
    if (workspace_sessions.empty()) return nullptr;
    return &workspace_sessions[std::min(active_workspace_index, workspace_sessions.size() - 1)];
}

const store::settings::Workspace& Window::_active_workspace() const {
    // The restore always yields at least one tab, and closing never removes the last one.
    return workspace_sessions.at(std::min(active_workspace_index, workspace_sessions.size() - 1));
}

TabKind Window::_active_kind() const { return _active_workspace().kind; }

void Window::tick() { clock->setText(QString::fromStdString(logic::clock_text(now()))); }

void Window::reload_logs() {
    active_page().reload_logs();
    show_recovery_note();
}

// What the page's own reload did not show: a roll-forward that ran where no page reloaded (the start's
// retention run, a page without a station).
void Window::show_recovery_note() {
    entry::add_status_note(*active_page().status_label(), entry_context->take_recovery_note());
}

void Window::_close_spot_tools(bool save) {
    _target_alert_dialog.close(save);
    _band_site_dialog.close(save);
}

radio::SpotFeed& Window::_spot_feed() {
    if (_feed == nullptr) {
        _feed = &radio::get_feed(*repo);
        _shared_feed = true;
    }
    return *_feed;
}

void Window::_join_spot_feed() {
    if (_feed == nullptr) return;
    _feed->shutdown();
    // A shut feed starts nothing again; a later window on the same data root gets a new one.
    if (_shared_feed) _feed->deleteLater();
    _feed = nullptr;
}

store::storage::Settings Window::current_settings() {
    _save_active_workspace_state();
    logic::PageSettings page;
    for (const entry::EntryPage* each : pages_) each->page_settings(page);
    if (radio_box != nullptr) {
        page.radio_autoset_rmks1 = radio_box->rmks1_preference();
        page.radio_autoset_rmks2 = radio_box->rmks2_checked();
        page.radio_autoset_band = radio_box->band_checked();
    }
    std::optional<nlohmann::ordered_json> geometry;
    if (isVisible()) geometry = kit::state(this, placement_->was_maximized());
    store::storage::Settings values = logic::window_settings(
        settings, workspace_sessions, active_workspace_index, recent_workspace_sessions, page, geometry);
    // Once a chooser was used; a file that never had the key keeps its bytes.
    if (nlohmann::ordered_json folders = kit::last_folders(); !folders.empty())
        values[std::string(kit::LAST_FOLDERS_KEY)] = std::move(folders);
    return values;
}

void Window::persist_settings(const store::storage::Settings& values) {
    store::storage::Settings next = current_settings();
    for (const auto& [key, value] : values.items()) next[key] = value;
    store::storage::Settings validated = store::settings::validate(next);
    store::storage::save_settings(data_root, validated, config_snapshot);
    // The expectation for the next save is exactly what was written: a change another program makes
    // right after this write is then found, never adopted.
    config_snapshot =
        store::storage::Snapshot{store::storage::settings_bytes(validated), platform::stamp_of(config_path)};
    settings = std::move(validated);
}

void Window::apply_preferences(const store::storage::Settings& values) {
    persist_settings(values);
    repo->backup_keep =
        static_cast<int>(store::settings::number(settings, store::settings::Number::backup_keep));
    for (entry::EntryPage* each : pages_) each->apply_preferences(settings);
    // Stops the running worker (at most 3 s) and starts a new one when the radio is enabled.
    radio_manager->configure(settings);
    radio_box->refresh();
}

bool Window::close_after_full_restore() {
    _full_restore_exit = true;
    // The radio before anything else: the restored data and the port are no longer the run's.
    radio_manager->request_stop();
    return close();
}

bool Window::close_for_update() {
    _update_exit = true;
    radio_manager->request_stop();
    return close();
}

void Window::restart_kavlo() {
    _restart_requested = true;
    if (!close()) _restart_requested = false;
}

std::optional<logic::CurrentLog> Window::_current_log_target(bool contest) const {
    // The own-callsign and date fields are the page's; a page without a date field enters today.
    logic::CurrentLogInput input;
    input.kind = _active_kind();
    input.station = entry_context->station();
    input.own_field = active_page().own_text().toStdString();
    input.date = active_page().entry_date();
    input.today = logic::jst_date(now());
    return logic::current_log_target(*repo, contest, input);
}

void Window::_update_current_log_buttons() {
    for (const auto& [button, contest] : current_log_buttons) {
        if (button) button->setEnabled(_current_log_target(contest).has_value());
    }
}

void Window::_save_active_workspace_state() {
    store::settings::Workspace* tab = active_tab();
    if (tab == nullptr || _loading) return;
    active_page().store_workspace(*tab);
}

bool Window::ask_close_without_settings(const std::string& message) {
    kit::Question question;
    question.tone = kit::Tone::warning;
    question.title = logic::CLOSE_SAVE_TITLE;
    question.text = message;
    question.informative = logic::CLOSE_WITHOUT_SETTINGS_NOTE;
    question.choices = {{std::string(logic::STAY_OPEN), kit::Choice::Role::reject},
                        {std::string(logic::CLOSE_WITHOUT_SETTINGS), kit::Choice::Role::destructive}};
    question.default_choice = 0;
    question.escape_choice = 0;
    return prompter->ask(question) == 1;
}

void Window::closeEvent(QCloseEvent* event) {
    if (_full_restore_exit || _update_exit) {
        // The data now belongs to the restore or the update: the radio stops first, then no exit
        // backups, no settings. Every worker is asked to stop before any is waited for.
        radio_manager->request_stop();
        if (first_start_dialog) first_start_dialog->reject();
        _close_spot_tools(false);
        radio_manager->stop();
        _join_spot_feed();
        batches::cancel_pending_transfers();
        event->accept();
        return;
    }
    // An unanswered first-start question goes with the window (it returns at the next start).
    if (first_start_dialog) first_start_dialog->reject();
    logic::ShutdownSteps steps;
    steps.request_stops = [this] {
        radio_manager->request_stop();
        // The spot windows save their settings and leave the feed, which asks its workers to stop.
        _close_spot_tools(true);
    };
    steps.stop_radio = [this] { radio_manager->stop(); };
    steps.close_repository = [this] { return repo->close(); };
    steps.save_settings = [this] { persist_settings(); };
    const std::optional<logic::ShutdownFailure> failure = logic::run_shutdown(steps);
    if (failure) {
        const bool leave =
            failure->stage == logic::ShutdownStage::settings && ask_close_without_settings(failure->message);
        if (failure->stage != logic::ShutdownStage::settings) {
            prompter->tell(kit::Tone::warning, logic::CLOSE_SAVE_TITLE, failure->message);
        }
        if (!leave) {
            event->ignore();
            return;
        }
    }
    _join_spot_feed();
    // A licence query still in flight (a look-up window hidden while it runs) ends now.
    batches::cancel_pending_transfers();
    event->accept();
}

void Window::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    QTimer::singleShot(0, this, [this] { kit::apply_native_titlebar(this); });
    placement_->shown();
}

void Window::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && placement_ != nullptr) placement_->state_changed();
}

}  // namespace kavlo::app::shell
