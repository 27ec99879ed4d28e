#include "app/shell/main_window.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "app/dialogs/blacklist_ui.h"
#include "app/dialogs/help_ui.h"
#include "app/entry/contest/contest_page.h"
#include "app/entry/easy/easy_page.h"
#include "app/entry/entry_context.h"
#include "app/entry/free/free_page.h"
#include "app/entry/standard/standard_page.h"
#include "app/interchange/export_ui.h"
#include "app/interchange/import_ui.h"
#include "app/interchange/log_merge_ui.h"
#include "app/interchange/pota_ui.h"
#include "app/interchange/sota_ui.h"
#include "app/kit/app_paths.h"
#include "app/kit/app_style.h"
#include "app/kit/box_prompter.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"
#include "app/kit/unexpected_failure.h"
#include "app/kit/window_geometry.h"
#include "app/kit/window_placement.h"
#include "app/kit/window_tint.h"
#include "app/logic/failures.h"
#include "app/logic/shutdown.h"
#include "app/logic/window_settings.h"
#include "app/logic/workspace_tabs.h"
#include "app/radio/band_site_ui.h"
#include "app/radio/cluster_monitor_ui.h"
#include "app/radio/radio_box_ui.h"
#include "app/radio/radio_settings_pages.h"
#include "app/records/free_search_ui.h"
#include "app/records/record_dialogs_ui.h"
#include "app/records/search_ui.h"
#include "app/settings/general_pages.h"
#include "app/settings/settings_dialog.h"
#include "app/shell/menu_bar.h"
#include "app/shell/session_tab_bar.h"
#include "app/shell/tab_dialogs.h"
#include "batches/jccjcg_batch.h"
#include "radio/radio_manager.h"
#include "radio/spot_feed.h"
#include "store/freeradio/free_radio.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/kit/version.h"
#include "store/logfile/model.h"
#include "store/storage/app_paths.h"
#include "store/storage/backup_retention.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::app::shell {

namespace fs = std::filesystem;

namespace {

using kit::qt_text;

// The pages of the stack, in this order.
enum Page { STANDARD_PAGE = 0, EASY_PAGE = 1, FREE_PAGE = 2, CONTEST_PAGE = 3 };

Page page_of(const std::string& type) {
    if (type == "easy") return EASY_PAGE;
    if (type == "free") return FREE_PAGE;
    if (type == "contest") return CONTEST_PAGE;
    return STANDARD_PAGE;
}

std::string text_of(const nlohmann::ordered_json& object, const char* key, std::string_view fallback = {}) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

// The slot of a tab when its text form is all digits.
std::optional<int> slot_of(const store::settings::Workspace& tab) {
    const auto it = tab.find("slot");
    if (it == tab.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<int>();
    if (!it->is_string()) return std::nullopt;
    const std::string text = it->get<std::string>();
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoi(text);
}

bool blank(std::string_view text) { return store::kit::text::trim(text).empty(); }

// "YYYYMM" of a "YYYY-MM-DD" date.
std::string year_month(const std::string& date) { return date.substr(0, 4) + date.substr(5, 2); }

}  // namespace

Window::Window(const std::optional<fs::path>& root, WindowOptions options, QWidget* parent)
    : QMainWindow(parent), now(options.clock ? std::move(options.clock) : logic::computer_clock()) {
    _reset_window_on_start = options.reset_window;
    if (options.prompter == nullptr) own_prompter = std::make_unique<kit::BoxPrompter>(this);
    _feed = options.spot_feed;
    prompter = options.prompter != nullptr ? options.prompter : own_prompter.get();
    setWindowTitle(QStringLiteral("Kavlo Ver") + qt_text(store::kit::VERSION));

    // The data root, its two log folders and the repository. These are the only folders made here.
    data_root = store::storage::data_directory(root);
    store::storage::ensure_logbook_directories(data_root);
    repo = std::make_unique<store::storage::Repository>(data_root);

    // The shipped contest rules, contest data and Cabrillo templates are seeded into the data root
    // here once the contest rule store exists; a failure of that seeding becomes asset_sync_warning.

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
    repo->backup_keep = settings["backup_keep"].get<int>();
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
    links.radio_autoset = [this](std::string_view kind, std::string& band, std::string& rmks1,
                                 std::string& rmks2) {
        radio::AutoSetFields fields{band, rmks1, rmks2};
        if (radio_box == nullptr || !radio_box->apply_autoset(kind, fields)) return;
        band = std::move(fields.band);
        rmks1 = std::move(fields.rmks1);
        rmks2 = std::move(fields.rmks2);
    };
    entry_context = std::make_unique<entry::EntryContext>(*repo, settings, now, *prompter, std::move(links));
    entry_context->qth_from_code = [](const std::filesystem::path& root, const std::string& code) {
        return batches::qth_from_code(root, code);
    };
    entry_context->history_detail = std::move(options.history_detail);
    if (!entry_context->history_detail) {
        entry_context->history_detail = [this](const store::search::Hit& hit) {
            interchange::DetailDialog dialog(*repo, hit, *prompter, this);
            kit::exec_dialog(dialog);
            return dialog.saved;
        };
    }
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
    // A blank station is asked for once the window runs.
    if (options.first_start) {
        const std::string type = _active_type();
        if ((type == "standard" || type == "easy") && blank(_active_own_text())) {
            QTimer::singleShot(0, this, kit::guarded([this] { first_start(); }));
        }
    }

    // Geometry: restored on the first show, corrected on screen changes.
    placement_ = new kit::WindowPlacement(this, _reset_window_on_start, [this] {
        const auto it = settings.find("window_geometry");
        return it == settings.end() ? nlohmann::ordered_json() : *it;
    });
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
    radio_links.tab_kind = [this] { return _active_type(); };
    radio_links.show_status = [this](const std::string& text) {
        QLabel* line = status;
        const std::string kind = _active_type();
        if (kind == "easy") line = e_status;
        if (kind == "free") line = f_status;
        if (kind == "contest") line = c_status;
        if (line != nullptr) line->setText(qt_text(text));
    };
    radio_box = new radio::RadioBox(*radio_manager, *prompter, std::move(radio_links));
    radio_box->set_start_warning(radio_start_warning);
    tab_row->addWidget(radio_box, 0, Qt::AlignTop);
    column->addLayout(tab_row);

    page_stack = new QStackedWidget;
    QString standard_status = qt_text(STANDARD_STATUS_TEXT);
    if (!asset_sync_warning.empty()) standard_status += QStringLiteral("\n") + qt_text(asset_sync_warning);
    standard_page = new entry::StandardPage(*entry_context, standard_status);
    status = standard_page->status_label();
    page_stack->addWidget(standard_page);
    QPushButton* show_all = standard_page->show_all_button();
    current_log_buttons.append({show_all, false});
    connect(show_all, &QPushButton::clicked, this, kit::guarded([this] { open_current_log_search(false); }));
    easy_page = new entry::EasyPage(*entry_context);
    e_status = easy_page->status_label();
    page_stack->addWidget(easy_page);
    QPushButton* easy_show_all = easy_page->show_all_button();
    current_log_buttons.append({easy_show_all, false});
    connect(easy_show_all, &QPushButton::clicked, this,
            kit::guarded([this] { open_current_log_search(false); }));
    free_page = new entry::FreePage(*entry_context);
    free_page->history_detail = [this](const store::search::Hit& hit) {
        interchange::FreeEditDialog dialog(hit, *prompter, this);
        kit::exec_dialog(dialog);
        return dialog.saved;
    };
    f_status = free_page->status_label();
    page_stack->addWidget(free_page);
    contest_page = new entry::ContestPage(*entry_context);
    c_status = contest_page->status_label();
    page_stack->addWidget(contest_page);
    QPushButton* contest_show_all = contest_page->show_all_button();
    current_log_buttons.append({contest_show_all, true});
    connect(contest_show_all, &QPushButton::clicked, this,
            kit::guarded([this] { open_current_log_search(true); }));
    column->addWidget(page_stack, 1);
    setCentralWidget(central);
}

store::settings::Workspace* Window::active_tab() {
    if (workspace_sessions.empty()) return nullptr;
    return &workspace_sessions[std::min(active_workspace_index, workspace_sessions.size() - 1)];
}

const store::settings::Workspace& Window::_active_workspace() const {
    // The restore always yields at least one tab, and closing never removes the last one.
    return workspace_sessions.at(std::min(active_workspace_index, workspace_sessions.size() - 1));
}

std::string Window::_active_type() const {
    const store::settings::Workspace& tab = _active_workspace();
    const auto it = tab.find("type");
    return it != tab.end() && it->is_string() ? it->get<std::string>() : std::string("standard");
}

void Window::tick() { clock->setText(QString::fromStdString(logic::clock_text(now()))); }

void Window::reload_logs() {
    const std::string type = _active_type();
    if (type == "standard") standard_page->reload_logs();
    if (type == "easy") easy_page->reload_logs();
    if (type == "free") free_page->reload_logs();
    if (type == "contest") contest_page->reload_logs();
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
    // The EASY, free-radio and contest pages store their fields and contribute their switches here
    // once they exist.
    _save_active_workspace_state();
    logic::PageSettings page = standard_page->page_settings();
    if (radio_box != nullptr) {
        page.radio_autoset_rmks1 = radio_box->rmks1_preference();
        page.radio_autoset_rmks2 = radio_box->rmks2_checked();
        page.radio_autoset_band = radio_box->band_checked();
    }
    std::optional<nlohmann::ordered_json> geometry;
    if (isVisible()) geometry = kit::state(this, placement_->was_maximized());
    return logic::window_settings(settings, workspace_sessions, active_workspace_index,
                                  recent_workspace_sessions, page, geometry);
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
    repo->backup_keep = settings["backup_keep"].get<int>();
    standard_page->apply_preferences(settings);
    // Stops the running worker (at most 3 s) and starts a new one when the radio is enabled.
    radio_manager->configure(settings);
    radio_box->refresh();
}

void Window::build_menus() {
    // The update history is read once, with the menus, and shown unchanged for the whole run.
    dialogs::load_update_history(data_root);
    const auto folder = [this](fs::path path) -> std::function<void()> {
        return [this, path = std::move(path)] { kit::open_folder(*prompter, path); };
    };
    // A spot window that cannot read its settings file's snapshot is not opened; the reason is shown.
    const auto spot_tool = [this](SpotKind kind, std::string_view title) -> std::function<void()> {
        return [this, kind, title = std::string(title)] {
            if (const auto failure = logic::failure_of([&] {
                    show_spot_window(kind, [&]() -> kit::SpotWindow* {
                        radio::SpotWindowOptions options;
                        options.feed = &_spot_feed();
                        if (kind == SpotKind::target_alerts)
                            return new radio::ClusterMonitorDialog(*repo, this, std::move(options));
                        return new radio::BandSiteDialog(*repo, this, std::move(options));
                    });
                })) {
                prompter->tell(kit::Tone::warning, title, failure->message);
            }
        };
    };
    shell::build_menus(menuBar(), this, [&](std::string_view item) -> std::function<void()> {
        if (item == "本体の場所を開く") return folder(data_root);
        if (item == "ログを再読込") return [this] { reload_logs(); };
        if (item == "ログファイルの場所を開く") return folder(repo->book);
        if (item == "出力ファイルの場所を開く") return folder(repo->output);
        if (item == "レポートの場所を開く") return folder(data_root / "reports");
        if (item == "Kavlo再起動") return [this] { restart_kavlo(); };
        if (item == "Kavlo終了") return [this] { close(); };
        if (item == "バックアップ保存先を開く") return folder(repo->bak);
        if (item == "エクスポート") {
            return [this] {
                const std::string own =
                    entry_context->station ? entry_context->station->first : std::string();
                interchange::run_export_dialog(*repo, own, *prompter, this, {}, now);
            };
        }
        if (item == "POTA提出用ADIFファイル") {
            return [this] {
                const std::string own =
                    entry_context->station ? entry_context->station->first : std::string();
                interchange::run_pota_dialog(*repo, own, this);
            };
        }
        if (item == "SOTA提出用CSVファイル") {
            return [this] {
                const std::string own =
                    entry_context->station ? entry_context->station->first : std::string();
                interchange::run_sota_dialog(*repo, own, this);
            };
        }
        if (item == "ブラックリスト管理") return [this] { open_blacklist(); };
        if (item == "設定") return [this] { open_settings(); };
        if (item == "無線機設定") return [this] { open_settings(settings::SETTINGS_TAB_RADIO); };
        for (const std::string_view topic :
             {dialogs::GUIDE_TOPIC, dialogs::FORMAT_TOPIC, dialogs::FLAGS_TOPIC, dialogs::HISTORY_TOPIC,
              dialogs::ABOUT_TOPIC}) {
            if (item == topic) {
                return [this, topic] {
                    dialogs::HelpDialog dialog(qt_text(topic), this);
                    kit::exec_dialog(dialog);
                };
            }
        }
        if (item == "ログ検索・編集") return [this] { open_search(); };
        if (item == "ログファイル統合") return [this] { open_log_merge(); };
        if (item == "インポート") return [this] { open_import(); };
        if (item == "ターゲットアラート") return spot_tool(SpotKind::target_alerts, item);
        if (item == "バンドサイト") return spot_tool(SpotKind::band_site, item);
        if (item == "フリラタブを呼び出す…") return [this] { recall_free_workspace(); };
        if (item == "フリラログ検索・編集") return [this] { open_free_search(); };
        return {};
    });
}

void Window::open_blacklist() {
    {
        dialogs::BlacklistDialog dialog(data_root, *prompter, this);
        kit::exec_dialog(dialog);
    }
    // The list may have changed: the next entry of a listed call warns again.
    entry_context->forget_blacklist_ack();
}

void Window::open_settings(std::string_view tab) {
    // The change message of a settings file another program rewrote sends the user here to save again:
    // this "保存" (or "接続") is that deliberate overwrite, so it is checked against the file as it is
    // now. Any other save still refuses to overwrite a change it has not seen.
    settings::SettingsDialog::Apply apply = [this](const store::storage::Settings& values) {
        const store::storage::Snapshot before = config_snapshot;
        config_snapshot = store::storage::Snapshot::read(config_path);
        const store::storage::Snapshot adopted = config_snapshot;
        try {
            apply_preferences(values);
        } catch (...) {
            if (config_snapshot == adopted) config_snapshot = before;
            throw;
        }
    };
    radio::RadioSettingsLinks links;
    links.radio = radio_manager.get();
    links.saved_settings = [this] { return settings; };
    links.data_root = repo->root;
    links.serial = radio_serial;
    radio::RadioSettingsPages radio_pages = radio::radio_settings_pages(std::move(links));
    settings::SettingsPages pages;
    pages.push_back(std::make_unique<settings::InputPage>());
    pages.push_back(std::move(radio_pages.radio));
    pages.push_back(std::move(radio_pages.relay));
    pages.push_back(std::make_unique<settings::BackupPage>(repo->bak));
    pages.push_back(std::move(radio_pages.sound));
    // The window's own settings: what a failed reading of them says is shown, and nothing opens.
    std::unique_ptr<settings::SettingsDialog> dialog;
    if (const auto failure = logic::failure_of([&] {
            dialog = std::make_unique<settings::SettingsDialog>(current_settings(), std::move(apply),
                                                                std::move(pages), this, tab);
        })) {
        prompter->tell(kit::Tone::warning, "設定", failure->message);
        return;
    }
    kit::exec_dialog(*dialog);
}

void Window::open_log_merge() {
    interchange::LogMergeDialog dialog(*repo, *prompter, this);
    connect(&dialog, &interchange::LogMergeDialog::logs_changed, this,
            kit::guarded([this] { reload_logs(); }));
    kit::exec_dialog(dialog);
}

void Window::open_import() {
    // The callsign set on the standard page, as the export takes it.
    const QString own =
        entry_context->station ? QString::fromStdString(entry_context->station->first) : QString();
    interchange::ImportDialog dialog(*repo, *prompter, own, this);
    connect(&dialog, &interchange::ImportDialog::logs_changed, this, [this] { reload_logs(); });
    kit::exec_dialog(dialog);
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

kit::SpotWindow* Window::show_spot_window(SpotKind kind, const std::function<kit::SpotWindow*()>& make) {
    return (kind == SpotKind::target_alerts ? _target_alert_dialog : _band_site_dialog).show(make);
}

void Window::restart_kavlo() {
    _restart_requested = true;
    if (!close()) _restart_requested = false;
}

std::optional<logic::CurrentLog> Window::_current_log_target(bool contest) const {
    // The own-callsign and date fields are the pages'; otherwise the tab's saved callsign stands for
    // the field and the date is today's.
    const store::settings::Workspace& tab = _active_workspace();
    logic::CurrentLogInput input;
    input.tab_type = _active_type();
    input.station = entry_context->station;
    if (input.tab_type == "standard") {
        input.own_field = standard_page->text("own").toStdString();
        input.date = standard_page->text("date").toStdString();
    } else if (input.tab_type == "easy") {
        input.own_field = easy_page->own_text().toStdString();
        input.date = easy_page->qso_date();
    } else if (input.tab_type == "contest") {
        input.own_field = contest_page->text("own").toStdString();
        input.date = contest_page->text("date").toStdString();
    } else {
        const auto call = tab.find("call");
        if (call != tab.end() && call->is_string()) input.own_field = call->get<std::string>();
    }
    input.today = logic::jst_date(now());
    return logic::current_log_target(*repo, contest, input);
}

void Window::_update_current_log_buttons() {
    for (const auto& [button, contest] : current_log_buttons) {
        if (button) button->setEnabled(_current_log_target(contest).has_value());
    }
}

std::string Window::_search_own() const {
    const std::string type = _active_type();
    if (type != "standard" && type != "easy" && type != "contest") return {};
    if (entry_context->station) return entry_context->station->first;
    if (type == "standard") return standard_page->text("own").toStdString();
    if (type == "contest") return contest_page->text("own").toStdString();
    const store::settings::Workspace& tab = _active_workspace();
    const auto call = tab.find("call");
    return call != tab.end() && call->is_string() ? call->get<std::string>() : std::string();
}

void Window::run_search_dialog(const std::string& own, interchange::SearchOptions options) {
    options.prompter = prompter;
    options.clock = now;
    interchange::SearchDialog dialog(*repo, own, this, std::move(options));
    connect(&dialog, &interchange::SearchDialog::logs_changed, this, kit::guarded([this] { reload_logs(); }));
    kit::exec_dialog(dialog);
}

void Window::open_search() { run_search_dialog(_search_own(), {}); }

void Window::open_free_search() {
    const bool free_tab = _active_type() == "free";
    {
        interchange::FreeSearchDialog dialog(*repo, *prompter,
                                             free_tab ? free_page->own_text().toStdString() : "", this);
        kit::exec_dialog(dialog);
    }
    if (free_tab && free_page->station()) free_page->reload_logs();
}

void Window::open_current_log_search(bool contest) {
    const std::optional<logic::CurrentLog> target = _current_log_target(contest);
    if (!target) return;
    interchange::SearchOptions options;
    options.filename = store::kit::path_utf8(target->path.filename());
    options.autorun = true;
    run_search_dialog(target->call, std::move(options));
}

void Window::_save_active_workspace_state() {
    store::settings::Workspace* tab = active_tab();
    if (tab == nullptr || _loading) return;
    const std::string type = _active_type();
    if (type == "standard") standard_page->store_workspace(*tab);
    if (type == "easy") easy_page->store_workspace(*tab);
    if (type == "free") free_page->store_workspace(*tab);
    if (type == "contest") contest_page->store_workspace(*tab);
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

// ---- the tab row --------------------------------------------------------------------------------

std::string Window::_active_own_text() const {
    if (_active_type() == "standard") return standard_page->text("own").toStdString();
    if (_active_type() == "easy") return easy_page->own_text().toStdString();
    if (_active_type() == "free") return free_page->own_text().toStdString();
    if (_active_type() == "contest") return contest_page->text("own").toStdString();
    return text_of(_active_workspace(), "call");
}

QLabel* Window::_visible_status() const {
    switch (page_of(_active_type())) {
        case EASY_PAGE:
            return e_status;
        case FREE_PAGE:
            return f_status;
        case CONTEST_PAGE:
            return c_status;
        case STANDARD_PAGE:
            break;
    }
    return status;
}

void Window::_rebuild_session_tabs() {
    {
        _switching = true;
        const auto done = qScopeGuard([this] { _switching = false; });
        const QSignalBlocker blocker(session_tabs);
        while (session_tabs->count() > 0) session_tabs->removeTab(0);
        for (const store::settings::Workspace& tab : workspace_sessions) {
            session_tabs->addTab(qt_text(store::settings::session_title(tab)));
        }
        if (!workspace_sessions.empty())
            active_workspace_index = std::min(active_workspace_index, workspace_sessions.size() - 1);
        session_tabs->setCurrentIndex(static_cast<int>(active_workspace_index));
    }
    _update_session_tab_appearance();
}

void Window::_update_session_tab_appearance() {
    session_tabs->setTabsClosable(workspace_sessions.size() > 1);
    const std::map<std::string, store::settings::TabColor> colors =
        store::settings::contest_colors(workspace_sessions);
    QMap<int, store::settings::TabColor> by_index;
    QSet<int> free_tabs;
    for (std::size_t i = 0; i < workspace_sessions.size(); ++i) {
        const store::settings::Workspace& tab = workspace_sessions[i];
        const auto color = colors.find(text_of(tab, "id"));
        if (color != colors.end()) by_index.insert(static_cast<int>(i), color->second);
        if (text_of(tab, "type") == "free") free_tabs.insert(static_cast<int>(i));
    }
    session_tabs->set_contest_colors(by_index);
    session_tabs->set_free_tabs(free_tabs);
    // The contest page frames its groups in its tab's colour.
    const auto active_color = by_index.constFind(static_cast<int>(active_workspace_index));
    if (contest_page != nullptr)
        contest_page->set_tab_color(active_color != by_index.cend()
                                        ? std::optional<store::settings::TabColor>(*active_color)
                                        : std::nullopt);
}

void Window::_load_workspace(std::size_t index, bool initial) {
    if (workspace_sessions.empty())
        workspace_sessions.push_back(store::settings::standard_session(1, settings));
    active_workspace_index = std::min(index, workspace_sessions.size() - 1);
    {
        _loading = true;
        const auto done = qScopeGuard([this] { _loading = false; });
        entry_context->clear_tab_state();
        const std::string type = _active_type();
        page_stack->setCurrentIndex(page_of(type));
        const store::settings::Workspace& tab = _active_workspace();
        if (type == "standard") {
            standard_page->load_workspace(tab, initial);
        } else if (type == "easy") {
            easy_page->load_workspace(tab);
        } else if (type == "free") {
            free_page->load_workspace(tab);
        } else if (type == "contest") {
            contest_page->load_workspace(tab, initial);
        }
    }
    _update_session_tab_appearance();
    _update_current_log_buttons();
}

void Window::_persist_workspace_quiet() {
    if (const auto failure = logic::failure_of([&] { persist_settings(); })) {
        _visible_status()->setText(qt_text(std::string(logic::TAB_SAVE_FAILED) + failure->message));
    }
}

void Window::_show_workspace_limit_message(std::string_view type) {
    prompter->tell(kit::Tone::information, logic::ADD_TAB_TITLE, logic::workspace_limit_message(type));
}

std::optional<std::size_t> Window::_find_open_free_workspace(std::string_view call, std::string_view type,
                                                             std::string_view model) const {
    for (std::size_t i = 0; i < workspace_sessions.size(); ++i) {
        const store::settings::Workspace& tab = workspace_sessions[i];
        if (text_of(tab, "type") == "free" && text_of(tab, "call") == call &&
            text_of(tab, "free_type") == type && text_of(tab, "model") == model)
            return i;
    }
    return std::nullopt;
}

void Window::_change_tab(std::size_t index) {
    _save_active_workspace_state();
    active_workspace_index = index;
    if (session_tabs->currentIndex() != static_cast<int>(index)) {
        _switching = true;
        const auto done = qScopeGuard([this] { _switching = false; });
        const QSignalBlocker blocker(session_tabs);
        session_tabs->setCurrentIndex(static_cast<int>(index));
    }
    _load_workspace(index);
    if (radio_box != nullptr) radio_box->update_for_tab();
    _persist_workspace_quiet();
}

void Window::_tab_changed(int index) {
    if (_switching || index < 0 || static_cast<std::size_t>(index) >= workspace_sessions.size() ||
        static_cast<std::size_t>(index) == active_workspace_index)
        return;
    _change_tab(static_cast<std::size_t>(index));
}

void Window::_tab_moved(int from, int to) {
    const auto size = static_cast<int>(workspace_sessions.size());
    if (_switching || from == to || from < 0 || to < 0 || from >= size || to >= size) return;
    _save_active_workspace_state();
    const std::string active_id = text_of(_active_workspace(), "id");
    store::settings::Workspace moved = std::move(workspace_sessions[static_cast<std::size_t>(from)]);
    workspace_sessions.erase(workspace_sessions.begin() + from);
    workspace_sessions.insert(workspace_sessions.begin() + to, std::move(moved));
    active_workspace_index = static_cast<std::size_t>(std::max(0, session_tabs->currentIndex()));
    for (std::size_t i = 0; i < workspace_sessions.size(); ++i) {
        if (text_of(workspace_sessions[i], "id") == active_id) active_workspace_index = i;
    }
    _update_session_tab_appearance();
    _persist_workspace_quiet();
}

void Window::_close_workspace(int index) {
    const std::size_t before = workspace_sessions.size();
    if (before <= 1 || index < 0 || static_cast<std::size_t>(index) >= before) return;
    const auto closed = static_cast<std::size_t>(index);
    _save_active_workspace_state();
    const std::string active_id = text_of(_active_workspace(), "id");
    const bool active_closed = closed == active_workspace_index;
    store::settings::Workspace tab = std::move(workspace_sessions[closed]);
    workspace_sessions.erase(workspace_sessions.begin() + index);
    recent_workspace_sessions.insert(recent_workspace_sessions.begin(),
                                     store::settings::recent_snapshot(tab, text_of(settings, "own")));
    if (recent_workspace_sessions.size() > store::settings::RECENT_LIMIT)
        recent_workspace_sessions.resize(store::settings::RECENT_LIMIT);
    std::optional<std::size_t> remembered;
    for (std::size_t i = 0; i < workspace_sessions.size(); ++i) {
        if (text_of(workspace_sessions[i], "id") == active_id) remembered = i;
    }
    active_workspace_index = logic::active_after_close(closed, before, active_closed, remembered);
    _rebuild_session_tabs();
    if (active_closed) _load_workspace(active_workspace_index);
    _persist_workspace_quiet();
}

void Window::_open_workspace(store::settings::Workspace tab) {
    // The page's unsaved values belong to the tab that is left: taken before anything else moves.
    _save_active_workspace_state();
    // A tab's id is unique among the open tabs.
    for (const store::settings::Workspace& open : workspace_sessions) {
        if (text_of(open, "id") == text_of(tab, "id")) tab["id"] = store::settings::new_workspace_id();
    }
    workspace_sessions.push_back(std::move(tab));
    _rebuild_session_tabs();
    _change_tab(workspace_sessions.size() - 1);
}

void Window::_show_add_menu() {
    add_session_menu->clear();
    const auto item = [this](QMenu* menu, const QString& text, bool enabled, std::function<void()> run) {
        QAction* action = menu->addAction(text);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, kit::guarded(std::move(run)));
    };
    item(add_session_menu, QStringLiteral("標準タブを追加"), true, [this] { _add_standard_workspace(); });
    item(add_session_menu, QStringLiteral("EASYタブを追加"),
         store::settings::easy_count(workspace_sessions) < store::settings::MAX_EASY,
         [this] { _add_easy_workspace(); });
    item(add_session_menu, QStringLiteral("フリラタブを追加…"),
         store::settings::free_count(workspace_sessions) < store::settings::MAX_FREE,
         [this] { _add_free_workspace(); });
    item(add_session_menu, QStringLiteral("コンテストタブを追加…"), true,
         [this] { _add_contest_workspace(); });
    if (!recent_workspace_sessions.empty()) {
        QMenu* recent = add_session_menu->addMenu(QStringLiteral("最近閉じたタブ20件"));
        for (std::size_t i = 0; i < recent_workspace_sessions.size(); ++i) {
            item(recent, qt_text(logic::recent_menu_text(recent_workspace_sessions[i])), true,
                 [this, i] { _reopen_recent_workspace(i); });
        }
    }
    add_session_menu->popup(add_session_button->mapToGlobal(add_session_button->rect().bottomLeft()));
}

Window::Inherited Window::_inherit_workspace_values() {
    _save_active_workspace_state();
    const store::settings::Workspace& tab = _active_workspace();
    Inherited values;
    if (text_of(tab, "type") != "free") values.call = text_of(tab, "call");
    values.band = text_of(tab, "band", text_of(settings, "band", "7"));
    values.mode = text_of(tab, "mode", text_of(settings, "mode", "CW"));
    values.my_qth = text_of(tab, "my_qth", text_of(settings, "my_qth"));
    return values;
}

void Window::_add_standard_workspace() {
    const std::optional<int> slot = store::settings::next_standard_slot(workspace_sessions);
    if (!slot) {
        _show_workspace_limit_message("standard");
        return;
    }
    const Inherited values = _inherit_workspace_values();
    store::settings::Workspace tab = store::settings::standard_session(*slot, settings);
    tab["call"] = values.call;
    tab["suffix"] = "";
    tab["band"] = "430";
    tab["mode"] = "FM";
    tab["my_qth"] = values.my_qth;
    _open_workspace(std::move(tab));
    if (auto* own = standard_page->findChild<QLineEdit*>(QStringLiteral("own"))) {
        own->setFocus(Qt::OtherFocusReason);
        own->selectAll();
    }
}

void Window::_add_easy_workspace() {
    const std::optional<int> slot = store::settings::next_easy_slot(workspace_sessions);
    if (!slot) {
        _show_workspace_limit_message("easy");
        return;
    }
    const Inherited values = _inherit_workspace_values();
    store::settings::Workspace tab = store::settings::easy_session(*slot, settings);
    tab["call"] = values.call;
    tab["band"] = values.band;
    tab["mode"] = values.mode;
    tab["my_qth"] = values.my_qth;
    _open_workspace(std::move(tab));
    // The EASY page's own-callsign field takes the focus here once the page is built.
}

void Window::_add_free_workspace() {
    if (store::settings::free_count(workspace_sessions) >= store::settings::MAX_FREE) {
        _show_workspace_limit_message("free");
        return;
    }
    QString call;
    QString kind;
    if (_active_type() == "free") {
        _save_active_workspace_state();
        call = qt_text(text_of(_active_workspace(), "call"));
        kind = qt_text(text_of(_active_workspace(), "free_type", "DCR"));
    }
    const std::string today = logic::jst_date(now());
    AddFreeDialog dialog(*repo, *prompter, qt_text(today.substr(0, 4)), call, kind, this);
    if (kit::exec_dialog(dialog) != QDialog::Accepted || !dialog.answer()) return;
    const FreeAnswer& answer = *dialog.answer();
    if (const auto open = _find_open_free_workspace(answer.call, answer.kind, answer.model)) {
        if (*open != active_workspace_index) _change_tab(*open);
        return;
    }
    const std::optional<int> slot = store::settings::next_free_slot(workspace_sessions);
    if (!slot) {
        _show_workspace_limit_message("free");
        return;
    }
    if (const auto failure = logic::failure_of([&] {
            (void)store::freeradio::ensure_free_logbook(*repo, answer.call, answer.kind, answer.model, today);
        })) {
        prompter->tell(kit::Tone::warning, logic::FREE_LOG_CREATE_TITLE, failure->message);
        return;
    }
    _open_workspace(store::settings::free_session(*slot, answer.call, answer.kind, answer.model, ""));
}

void Window::recall_free_workspace() {
    std::vector<store::freeradio::FreeProfile> profiles;
    if (const auto failure = logic::failure_of([&] { profiles = store::freeradio::free_profiles(*repo); })) {
        prompter->tell(kit::Tone::warning, logic::RECALL_FREE_TITLE, failure->message);
        return;
    }
    if (profiles.empty()) {
        prompter->tell(kit::Tone::information, logic::RECALL_FREE_TITLE, logic::RECALL_FREE_NONE);
        return;
    }
    std::vector<std::string> items;
    for (const store::freeradio::FreeProfile& profile : profiles)
        items.push_back(logic::free_profile_text(profile));
    const std::optional<std::size_t> chosen =
        prompter->choose(logic::RECALL_FREE_TITLE, logic::RECALL_FREE_PROMPT, items, 0);
    if (!chosen || *chosen >= profiles.size()) return;
    const store::freeradio::FreeProfile& profile = profiles[*chosen];
    if (const auto open = _find_open_free_workspace(profile.call, profile.kind, profile.model)) {
        if (*open != active_workspace_index) _change_tab(*open);
        return;
    }
    const std::optional<int> slot = store::settings::next_free_slot(workspace_sessions);
    if (store::settings::free_count(workspace_sessions) >= store::settings::MAX_FREE || !slot) {
        _show_workspace_limit_message("free");
        return;
    }
    _open_workspace(store::settings::free_session(*slot, profile.call, profile.kind, profile.model, ""));
}

void Window::_add_contest_workspace() {
    if (store::settings::counts(workspace_sessions).second >= store::settings::MAX_CONTEST) {
        _show_workspace_limit_message("contest");
        return;
    }
    const Inherited values = _inherit_workspace_values();
    QString call = qt_text(values.call);
    QString name;
    QString event_ym = qt_text(year_month(logic::jst_date(now())));
    store::settings::Workspace tab;
    for (;;) {
        AddContestDialog dialog(call, name, event_ym, this);
        if (kit::exec_dialog(dialog) != QDialog::Accepted) return;
        call = dialog.call();
        name = dialog.name();
        event_ym = dialog.event_ym();
        const auto failure = logic::failure_of([&] {
            const std::string station = store::logfile::validate_station(call.toStdString(), "");
            tab = store::settings::contest_session(name.toStdString(), event_ym.toStdString(), station, "7",
                                                   "SSB", values.my_qth);
        });
        if (!failure) break;
        prompter->tell(kit::Tone::warning, logic::CONTEST_INPUT_TITLE, failure->message);
    }
    _open_workspace(std::move(tab));
}

void Window::_reopen_recent_workspace(std::size_t position) {
    if (position >= recent_workspace_sessions.size()) return;
    store::settings::Workspace candidate =
        store::settings::reopen_snapshot(recent_workspace_sessions[position], text_of(settings, "own"));
    const std::string type = text_of(candidate, "type");
    // Whether another open tab of the type uses the slot.
    const auto slot_taken = [this, &type](std::optional<int> slot) {
        if (!slot) return true;
        for (const store::settings::Workspace& tab : workspace_sessions) {
            if (text_of(tab, "type") == type && slot_of(tab) == slot) return true;
        }
        return false;
    };
    std::optional<int> next;
    if (type == "standard" || type == "easy") {
        const bool standard = type == "standard";
        const int open = standard ? store::settings::counts(workspace_sessions).first
                                  : store::settings::easy_count(workspace_sessions);
        if (open >= (standard ? store::settings::MAX_STANDARD : store::settings::MAX_EASY)) {
            _show_workspace_limit_message(type);
            return;
        }
        if (slot_taken(slot_of(candidate))) {
            next = standard ? store::settings::next_standard_slot(workspace_sessions)
                            : store::settings::next_easy_slot(workspace_sessions);
            if (!next) {
                _show_workspace_limit_message(type);
                return;
            }
            candidate["slot"] = *next;
        }
    } else if (type == "free") {
        if (store::settings::free_count(workspace_sessions) >= store::settings::MAX_FREE) {
            _show_workspace_limit_message(type);
            return;
        }
        if (const auto open = _find_open_free_workspace(
                text_of(candidate, "call"), text_of(candidate, "free_type"), text_of(candidate, "model"))) {
            // The entry stays in the list: the logbook is already open.
            if (*open != active_workspace_index) _change_tab(*open);
            return;
        }
        next = store::settings::next_free_slot(workspace_sessions);
        if (!next) {
            _show_workspace_limit_message(type);
            return;
        }
        candidate["slot"] = *next;
    } else if (type == "contest") {
        if (store::settings::counts(workspace_sessions).second >= store::settings::MAX_CONTEST) {
            _show_workspace_limit_message(type);
            return;
        }
    } else {
        return;
    }
    recent_workspace_sessions.erase(recent_workspace_sessions.begin() +
                                    static_cast<std::ptrdiff_t>(position));
    _open_workspace(std::move(candidate));
}

// ---- first start --------------------------------------------------------------------------------

void Window::first_start() {
    if (first_start_dialog) return;
    auto* dialog = new FirstStartDialog(*repo, *prompter, logic::jst_date(now()), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    first_start_dialog = dialog;
    connect(dialog, &QDialog::accepted, this, kit::guarded([this, dialog] { _apply_first_start(*dialog); }));
    // Shown without a nested event loop, so that closing the window also ends the question.
    dialog->open();
}

void Window::_apply_first_start(const FirstStartDialog& dialog) {
    if (!dialog.free_mode()) {
        if (_active_type() == "easy") {
            if (auto* own = easy_page->findChild<QLineEdit*>(QStringLiteral("own"))) {
                own->setText(qt_text(dialog.amateur_call()));
            }
            easy_page->set_station();
            return;
        }
        if (auto* own = standard_page->findChild<QLineEdit*>(QStringLiteral("own"))) {
            own->setText(qt_text(dialog.amateur_call()));
        }
        standard_page->set_station();
        return;
    }
    const FreeAnswer& answer = *dialog.free_answer();
    if (const auto open = _find_open_free_workspace(answer.call, answer.kind, answer.model)) {
        if (*open != active_workspace_index) _change_tab(*open);
        return;
    }
    const std::optional<int> slot = store::settings::next_free_slot(workspace_sessions);
    if (!slot) {
        _show_workspace_limit_message("free");
        return;
    }
    store::settings::Workspace tab =
        store::settings::free_session(*slot, answer.call, answer.kind, answer.model, "");
    const bool replace = workspace_sessions.size() == 1 &&
                         (_active_type() == "standard" || _active_type() == "easy") &&
                         blank(text_of(workspace_sessions.front(), "call"));
    if (replace) {
        workspace_sessions.front() = std::move(tab);
        active_workspace_index = 0;
    } else {
        _save_active_workspace_state();
        workspace_sessions.push_back(std::move(tab));
        active_workspace_index = workspace_sessions.size() - 1;
    }
    _rebuild_session_tabs();
    _load_workspace(active_workspace_index);
    _persist_workspace_quiet();
}

}  // namespace kavlo::app::shell
