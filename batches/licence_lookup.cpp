/*
 * Asks the Japanese licence service where a station is located, and completes a contact's QTH and
 * code from the location master. request_location runs the HTTP request on its own thread and
 * waits for it up to a deadline; location_options turns the JSON answer into one option per
 * address, each with a master row or an error text. supplied_location works separately, from a
 * code already chosen. The slot for a single running request and its thread list are shared by the
 * whole process, and cancel_pending_transfers stops and joins what is still running.
 */
#include "batches/licence_lookup.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "batches/jccjcg_batch.h"
#include "batches/master_index.h"
#include "net/http_client.h"
#include "platform/tcp_stream.h"
#include "store/kit/diagnostics.h"
#include "store/kit/json_text.h"
#include "store/kit/regex.h"
#include "store/kit/text.h"
#include "store/logfile/input_normalization.h"
#include "store/refdata/locations.h"

namespace kavlo::batches {

namespace {

namespace text = store::kit::text;
using nlohmann::ordered_json;
using store::kit::Regex;
using store::kit::StorageError;
using store::kit::json_text::member_text;
using SteadyClock = std::chrono::steady_clock;
// How long a wait for the transfer lasts at most before the service's clock is read again: the clock
// may be one other than the steady clock (a test's).
constexpr SteadyClock::duration DEADLINE_CHECK = std::chrono::milliseconds(100);

// ---- the one slot and the transfers ------------------------------------------------------------------

// What a transfer hands back; shared by the transfer thread and the caller, so that either may go first.
struct Transfer {
    // Guards done, body and failure. cancel is atomic instead, because the request reads it while
    // running without this lock.
    std::mutex mutex;
    std::condition_variable arrived;
    // Tested in a loop by the waiting caller, so neither a spurious wake-up nor a result that
    // arrives before the wait begins is misread.
    bool done = false;
    std::string body;
    std::exception_ptr failure;
    std::atomic<bool> cancel{false};
};

// The process-wide slot and the transfer threads, which are joined (never detached): a finished one when
// the next starts, every one at the end of the program.
class Transfers {
  public:
    // libcurl and OpenSSL set up first: their clean-up at exit then comes after this object's end, which
    // stops and joins the transfers. The other way round, a transfer still running (or still ending)
    // when the program ends would find OpenSSL torn down under it.
    Transfers() {
        try {
            net::initialise();
        } catch (const std::runtime_error&) {
            // Every request reports it.
        }
    }
    ~Transfers() { cancel_all(); }

    // Returns false at once when a request is running; it does not queue. After true, release()
    // must follow, from the transfer thread or from the caller if that thread could not start.
    bool try_take() {
        std::vector<std::thread> finished;
        {
            std::lock_guard lock(mutex_);
            if (busy_) return false;
            busy_ = true;
            // The slot was free, so every thread listed has handed back its result and is ending.
            for (auto& entry : running_) finished.push_back(std::move(entry.first));
            running_.clear();
        }
        // A listed thread may still be on its way out after freeing the slot, so join can wait a
        // moment. It happens outside the mutex so that other callers are not held up.
        for (std::thread& t : finished) t.join();
        return true;
    }

    void release() {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }

    // The transfer is kept beside its thread so that cancel_all can reach its cancel flag.
    void add(std::thread thread, std::shared_ptr<Transfer> transfer) {
        std::lock_guard lock(mutex_);
        running_.emplace_back(std::move(thread), std::move(transfer));
    }

    void cancel_all() {
        std::vector<std::pair<std::thread, std::shared_ptr<Transfer>>> all;
        {
            std::lock_guard lock(mutex_);
            // The list is taken out under the lock but joined without it: a running transfer needs
            // this mutex in release() before it can end, so joining under the lock would deadlock.
            all.swap(running_);
        }
        // Every flag is set before the first join, so the transfers wind down together and not one
        // after another.
        for (auto& [thread, transfer] : all) transfer->cancel = true;
        for (auto& [thread, transfer] : all) {
            if (thread.joinable()) thread.join();
        }
    }

  private:
    std::mutex mutex_;
    bool busy_ = false;
    std::vector<std::pair<std::thread, std::shared_ptr<Transfer>>> running_;
};

// Set once the slot exists, that is once a look-up has begun: the end of the program has nothing to
// cancel before that, and building the slot there would load and set up libcurl on the way out.
std::atomic<Transfers*> made_transfers{nullptr};

// The local static is built once even if several threads arrive together. The pointer is stored
// after construction, so cancel_pending_transfers cannot see a half-built slot.
Transfers& transfers() {
    static Transfers instance;
    made_transfers.store(&instance);
    return instance;
}

std::string one_decimal(SteadyClock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
    return buffer;
}

// The failure's class as the diagnostic log names it.
std::string class_name(const std::exception& e) {
    // The tests run in order, so an InternetError keeps its own name whichever standard class it
    // derives from.
    if (dynamic_cast<const net::InternetError*>(&e) != nullptr) return "InternetError";
    if (dynamic_cast<const std::invalid_argument*>(&e) != nullptr) return "ValueError";
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return "MemoryError";
    return "RuntimeError";
}

// What the user reads of a failed transfer: in Japanese, what went wrong and where; the client's and
// the network library's own words (class names, host-resolution texts) go to the diagnostic log only.
std::string failure_summary(const std::exception& e) {
    const auto* internet = dynamic_cast<const net::InternetError*>(&e);
    if (internet == nullptr) return "総務省APIへの照会に失敗しました。";
    // An HTTP status means the service did answer, so it is reported as such before the message
    // text is looked at.
    if (internet->status)
        return "総務省APIがエラーを返しました（HTTP " + std::to_string(*internet->status) + "）。";
    const std::string message = e.what();
    const std::string first = message.substr(0, message.find('\n'));
    // The oversized answer is recognised by the opening words of the client's message. If that
    // wording changes, the case falls through to the connection message below.
    if (first.starts_with("応答サイズ")) return "総務省APIの応答が大きすぎます（" + first + "）";
    return "総務省APIに接続できませんでした（" + first + "）。インターネット接続を確認してください。";
}

// Decides between StopLookup and StorageError in request_location. Without a status no answer
// came, so the next call would probably fail too. Of the statuses, 403, 429 and 503 stop the
// batch, while a 404 or 500 fails this callsign alone.
bool stops_batch(const std::exception& e) {
    const auto* failure = dynamic_cast<const net::InternetError*>(&e);
    if (failure == nullptr || !failure->status) return true;
    const int status = *failure->status;
    return status == 403 || status == 429 || status == 503;
}

// ---- the answer ------------------------------------------------------------------------------------

[[noreturn]] void shape_failure(const std::string& where) {
    throw StorageError(std::string(SHAPE_MESSAGE) + "\n" + where);
}

// A part of a record: an object, or nothing for a missing or null part.
const ordered_json* part_of(const ordered_json& record, const char* key) {
    // Missing and null are treated alike, but another type is an error. The pointer returned
    // points into the record and is valid while the answer lives.
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return nullptr;
    if (!it->is_object()) shape_failure(std::string(key) + " がオブジェクトではありません");
    return &*it;
}

// The text of a key of a part; empty for a missing part, key or null.
std::string text_of(const ordered_json* part, const char* key) {
    if (part == nullptr) return {};
    const auto it = part->find(key);
    if (it == part->end() || it->is_null()) return {};
    // A value of the wrong type is reported, not read as blank, so a changed answer format does
    // not pass as missing data.
    if (!it->is_string()) shape_failure(std::string(key) + " が文字列ではありません");
    return it->get<std::string>();
}

// The first non-empty text among the keys given.
std::string first_text(std::initializer_list<std::pair<const ordered_json*, const char*>> keys) {
    // The order given is the preference. Keys after the first non-empty text are not read, so
    // their type is not checked either.
    for (const auto& [part, key] : keys) {
        std::string value = text_of(part, key);
        if (!value.empty()) return value;
    }
    return {};
}

// null, false, 0, "", [] and {} count as no error. A non-empty text is true whatever it says, so
// "0" counts as an error.
bool truthy(const ordered_json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_integer() || value.is_number_unsigned()) return value.get<long long>() != 0;
    if (value.is_number_float()) return value.get<double>() != 0.0;
    if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
    return true;
}

// totalCount as an integer: a JSON integer or a text of digits.
long long total_count(const ordered_json& value) {
    if (value.is_number_integer() || value.is_number_unsigned()) return value.get<long long>();
    if (value.is_string()) {
        const std::string_view s = text::trim(value.get_ref<const std::string&>());
        long long n = 0;
        const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), n);
        // The whole text must be consumed: "12" gives 12, while "12a", "1,000" and empty text
        // fail.
        if (error == std::errc() && end == s.data() + s.size() && !s.empty()) return n;
    }
    shape_failure("totalCount が整数ではありません");
}

// "/" belongs to a call, so a portable form does not match its base call. Plain ASCII ranges keep
// this independent of the locale, and the bytes of Japanese text act as separators.
bool call_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/';
}

// The callsign as a whole token of the identity text, never beside a letter, digit or "/".
bool names_call(const std::string& identity, const std::string& call) {
    // find() reports empty text at every position, so an empty call is refused first.
    if (call.empty()) return false;
    // A rejected hit does not end the search. For "AB1" in "AB12 AB1", the hit at 0 fails on the
    // "2" after it, and the search from 1 finds the one at 5.
    for (std::size_t at = identity.find(call); at != std::string::npos; at = identity.find(call, at + 1)) {
        const std::size_t end = at + call.size();
        const bool left = at == 0 || !call_char(identity[at - 1]);
        const bool right = end == identity.size() || !call_char(identity[end]);
        if (left && right) return true;
    }
    return false;
}

// The master row of an address: the longest municipality names that begin it, exactly one with a QTH.
void match_row(LocationOption& option, const ordered_json& master) {
    // Names of equal byte length that begin the same address are the same text, so this holds
    // several rows only when the master repeats a name.
    std::vector<const ordered_json*> longest;
    std::size_t length = 0;
    if (!option.address.empty() && master.is_object() && master.contains("rows") &&
        master["rows"].is_array()) {
        for (const auto& row : master["rows"]) {
            if (!row.is_object()) continue;
            const std::string name = member_text(row, "name");
            if (name.empty() || !option.address.starts_with(name)) continue;
            // A longer name discards the shorter ones, whatever the order of the rows. For
            // 横浜市中区本町, a row 横浜市 gives way to a row 横浜市中区.
            if (name.size() > length) {
                length = name.size();
                longest.clear();
            }
            if (name.size() == length) longest.push_back(&row);
        }
    }
    if (longest.empty()) {
        // The failure is stored in the option, not thrown, so the other addresses of the answer
        // remain usable.
        option.error = std::string(NO_MUNICIPALITY_MESSAGE) +
                       (option.address.empty() ? std::string(NO_ADDRESS_TEXT) : option.address);
    } else if (longest.size() > 1 || _row_qth(*longest.front()).empty()) {
        // Reached for several rows of the same name and also for a single row that yields no QTH.
        option.error = std::string(NOT_UNIQUE_MESSAGE);
    } else {
        // The row is copied, so the option stays valid after the master is gone.
        option.row = std::make_shared<const ordered_json>(*longest.front());
    }
}

}  // namespace

LicenceService licence_service(std::string api, const std::string& ca_file) {
    LicenceService service;
    service.api = std::move(api);
    // Shared ownership matters: the transfer thread holds its own reference, so the client
    // survives a caller that gave up at the deadline.
    service.opener = std::make_shared<net::HttpsClient>(ca_file);
    return service;
}

bool domestic_call(std::string_view call) {
    static const Regex pattern{DOMESTIC};
    // The call is upper-cased first, so lower-case input is accepted.
    return pattern.matches(text::ascii_upper(call));
}

std::string location_url(std::string_view callsign, std::string_view api) {
    // The callsign is checked against DOMESTIC before any query, so it needs no escaping beyond "_".
    std::string ma;
    for (const char c : text::ascii_upper(callsign)) {
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.') {
            ma += c;
        } else {
            char hex[4];
            // The cast keeps bytes from 0x80 up from being sign-extended into a longer number. "/"
            // becomes "%2F", which with the closing zero fills the four bytes exactly.
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            ma += hex;
        }
    }
    return std::string(api) + "?ST=1&OF=2&DA=0&OW=AT&SK=2&DC=1&SC=1&MC=1&MA=" + ma;
}

// Checks the call, takes the slot, starts the transfer thread, waits for its result and parses it.
// A call the pattern rejects gives invalid_argument, a failure of this callsign alone gives
// StorageError, and one that should end a batch gives StopLookup.
ordered_json request_location(std::string_view callsign, const LicenceService& service) {
    const std::string call = text::ascii_upper(callsign);
    if (call.find('/') != std::string::npos || !domestic_call(call))
        throw std::invalid_argument(std::string(NOT_DOMESTIC_MESSAGE));
    const std::string url = location_url(call, service.api);
    const std::string where = "URL: " + url;
    // The clock starts before the slot is taken and the thread is made, so the deadline covers the
    // whole look-up.
    const SteadyClock::time_point started = service.now();

    Transfers& slot = transfers();
    if (!slot.try_take()) throw StopLookup(std::string(SLOT_TAKEN_MESSAGE) + "\n" + where);
    // Owned by both sides: after a timeout the caller leaves, and the thread can still store its
    // result here.
    auto transfer = std::make_shared<Transfer>();
    net::HttpHeaders headers;
    if (!service.referer.empty()) headers.emplace_back("Referer", service.referer);
    headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    try {
        // Everything is captured by value or shared pointer because the thread may outlive this
        // call.
        std::thread thread([transfer, url, headers, opener = service.opener] {
            platform::set_current_thread_name(TRANSFER_THREAD_NAME);
            std::string body;
            std::exception_ptr failure;
            try {
                // An exception leaving a thread function would end the program, so it is caught
                // below and carried to the caller as an exception_ptr.
                body = net::request_bytes(url, "application/json", opener.get(), net::DEFAULT_TIMEOUT,
                                          headers, &transfer->cancel);
            } catch (...) {
                failure = std::current_exception();
            }
            // Free before the result is handed over, so that a caller may ask again at once.
            transfers().release();
            {
                std::lock_guard lock(transfer->mutex);
                transfer->body = std::move(body);
                transfer->failure = failure;
                transfer->done = true;
            }
            transfer->arrived.notify_all();
        });
        slot.add(std::move(thread), transfer);
    } catch (...) {
        // Without a running thread nothing else would free the slot, and every later look-up would
        // find it taken.
        slot.release();
        throw;
    }

    std::string body;
    std::exception_ptr failure;
    {
        std::unique_lock lock(transfer->mutex);
        const SteadyClock::time_point deadline = started + service.deadline;
        // The result is tested before the clock, so an answer already there when the caller wakes
        // is used even if the deadline has just passed.
        while (!transfer->done) {
            const SteadyClock::time_point now = service.now();
            if (now >= deadline) {
                // Leaving here does not set the cancel flag. The transfer keeps the slot until its
                // request returns, and look-ups tried meanwhile fail at try_take().
                throw StopLookup(
                    "総務省API 照会全体の制限時間超過（" + net::seconds_text(service.deadline) +
                    "秒）\n経過: " + one_decimal(now - started) + "秒\n" + where +
                    "\nDNS・接続・応答のどの段階で停滞したかは未確定です。取得結果は破棄します。");
            }
            // The wait releases the mutex so the thread can store its result. With 3 s left it
            // lasts at most 100 ms, with 40 ms left at most 40 ms.
            transfer->arrived.wait_for(lock, std::min<SteadyClock::duration>(deadline - now, DEADLINE_CHECK));
        }
        body = std::move(transfer->body);
        failure = transfer->failure;
    }
    if (failure) {
        const std::string elapsed = "経過: " + one_decimal(service.now() - started) + "秒\n" + where;
        try {
            // Rethrown here, on the caller's thread, so that the handlers can sort it by type. The
            // client's own words go to the log, the summary to the user.
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            store::kit::log_warning("総務省API " + elapsed + "\n" + class_name(e) + ": " + e.what());
            const std::string message =
                failure_summary(e) + "\n" + elapsed + "\n詳細は診断ログに記録しました。";
            if (stops_batch(e)) throw StopLookup(message);
            throw StorageError(message);
        } catch (...) {
            throw StopLookup("総務省APIへの照会に失敗しました。\n" + elapsed);
        }
    }

    std::string_view json = body;
    // The view skips a byte order mark while body stays whole for the excerpt in error messages.
    if (json.starts_with("\xEF\xBB\xBF")) json.remove_prefix(3);
    const auto unreadable = [&](const std::string& cause) {
        return StopLookup("総務省API応答解析エラー\n" + where + "\n" + cause +
                          "\n応答冒頭: " + net::excerpt(body));
    };
    // Checked before parsing, so wrongly encoded bytes get their own message and not a JSON error.
    if (!text::valid_utf8(json)) throw unreadable("応答がUTF-8として読めません。");
    try {
        return ordered_json::parse(json);
    } catch (const nlohmann::json::exception& e) {
        store::kit::log_warning("総務省API応答解析エラー\n" + where + "\nJSONDecodeError: " + e.what());
        throw unreadable("応答がJSONとして読めません。");
    }
}

void cancel_pending_transfers() {
    // The pointer is null until a look-up has begun. The cancelled threads free the slot as they
    // end, so later look-ups remain possible.
    if (Transfers* made = made_transfers.load()) made->cancel_all();
}

// Returns the first valid date in the text, or the last one if asked, as YYYY-MM-DD so that plain
// text comparison orders by time; empty if there is none. With last, "2021/4/1から2026/3/31まで" gives
// "2026-03-31".
std::string license_day(std::string_view value, bool last) {
    static const Regex date{
        "(令和|平成|昭和|R|H|S)?\\s*(元|[0-9]{1,4})(?:年|/|\\.|-)\\s*([0-9]{1,2})(?:月|/"
        "|\\.|-)\\s*([0-9]{1,2})日?"};
    // NFKC turns full-width digits and separators into the ASCII forms the pattern expects.
    const std::string normalized = text::nfkc(value);
    std::string found;
    for (const auto& m : date.find_all(normalized)) {
        const std::string_view era = m[1];
        const std::string_view year_text = m[2];
        int year = 1;
        // 元 keeps the preset year 1, so 令和元年 becomes 1 + 2018 = 2019; 令和5年4月1日 becomes 2023-04-01.
        if (year_text != "元") std::from_chars(year_text.data(), year_text.data() + year_text.size(), year);
        if (era == "令和" || era == "R") {
            year += 2018;
        } else if (era == "平成" || era == "H") {
            year += 1988;
        } else if (era == "昭和" || era == "S") {
            year += 1925;
        } else if (year < 1000) {
            // A year below 1000 without an era cannot be placed, so "5/4/1" is skipped and the
            // search goes on.
            continue;
        }
        unsigned month = 0, day = 0;
        std::from_chars(m[3].data(), m[3].data() + m[3].size(), month);
        std::from_chars(m[4].data(), m[4].data() + m[4].size(), day);
        const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{month},
                                              std::chrono::day{day}};
        // Impossible days such as 2023-02-30 are skipped too, so they neither end the search nor
        // replace an earlier valid date.
        if (!ymd.ok()) continue;
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", year % 10000, month % 100u, day % 100u);
        found = buffer;
        if (!last) break;
    }
    return found;
}

// Refuses an error answer, a wrong shape or a cut-off list before reading any record. Then it
// keeps the records that name the call, merges them by address and sorts them newest first. The
// result is never empty: no matching record throws.
std::vector<LocationOption> location_options(const ordered_json& answer, std::string_view callsign,
                                             const ordered_json& master) {
    if (!answer.is_object()) throw StorageError(std::string(SERVICE_ERROR_MESSAGE));
    for (const char* key : {"err", "errs"}) {
        if (const auto it = answer.find(key); it != answer.end() && truthy(*it))
            throw StorageError(std::string(SERVICE_ERROR_MESSAGE));
    }
    const auto musen = answer.find("musen");
    if (musen == answer.end() || !musen->is_array()) throw StorageError(std::string(SHAPE_MESSAGE));
    if (const auto info = answer.find("musenInformation"); info != answer.end() && !info->is_null()) {
        if (!info->is_object()) shape_failure("musenInformation がオブジェクトではありません");
        if (const auto total = info->find("totalCount"); total != info->end() && !total->is_null()) {
            // A total of 12 with 10 records means part of the list is absent, and an address
            // missing there could make the result look unique.
            if (total_count(*total) > static_cast<long long>(musen->size()))
                throw StorageError(std::string(TRUNCATED_MESSAGE));
        }
    }

    const std::string call = text::ascii_upper(callsign);
    std::vector<LocationOption> options;
    // Holds positions, not pointers, because options may reallocate as it grows. It is no longer
    // used once sorting moves the entries.
    std::map<std::string, std::size_t> by_address;
    for (const auto& record : *musen) {
        if (!record.is_object()) shape_failure("musen の要素がオブジェクトではありません");
        const ordered_json* detail = part_of(record, "detailInfo");
        const ordered_json* list = part_of(record, "listInfo");
        const std::string identity = text::ascii_upper(text::trim(first_text(
            {{detail, "identificationSignals"}, {list, "identificationSignals"}, {list, "name"}})));
        // Records whose identity does not contain the exact call as a token are dropped, so a
        // longer call that begins alike contributes no address.
        if (!names_call(identity, call)) continue;
        LocationOption option;
        // The first two keys differ in one letter and both are accepted. NFKC makes width variants
        // of one address equal, both for merging and for matching master names.
        option.address = std::string(text::trim(text::nfkc(first_text(
            {{detail, "radioEuipmentLocation"}, {detail, "radioEquipmentLocation"}, {list, "tdfkCd"}}))));
        option.license_start =
            std::string(text::trim(first_text({{detail, "licenseDate"}, {list, "licenseDate"}})));
        option.license_end =
            std::string(text::trim(first_text({{detail, "validTerms"}, {list, "validTerms"}})));
        option.start_day = license_day(option.license_start);
        // The term may hold two dates, and the last is taken as its end.
        option.end_day = license_day(option.license_end, true);
        match_row(option, master);
        // options.size() is the position the new entry takes if the address is new; for a known
        // address the stored position is left unchanged.
        const auto [it, fresh] = by_address.emplace(option.address, options.size());
        if (fresh) {
            options.push_back(std::move(option));
        } else {
            LocationOption& kept = options[it->second];
            // For one address the later start day wins, then the later end day; a full tie keeps
            // the record met first. An empty day sorts below any date.
            if (std::tie(option.start_day, option.end_day) > std::tie(kept.start_day, kept.end_day))
                kept = std::move(option);
        }
    }
    if (options.empty()) throw StorageError(std::string(NO_STATION_MESSAGE));

    const bool all_start =
        std::all_of(options.begin(), options.end(), [](const auto& o) { return !o.start_day.empty(); });
    const bool all_end =
        std::all_of(options.begin(), options.end(), [](const auto& o) { return !o.end_day.empty(); });
    // Start days are compared if every option has one, otherwise end days if every option has one.
    // In a mixed case each option uses what it has, which gives an order but no sound claim to be
    // the latest.
    const auto basis = [&](const LocationOption& o) -> const std::string& {
        if (all_start) return o.start_day;
        if (all_end) return o.end_day;
        return o.start_day.empty() ? o.end_day : o.start_day;
    };
    std::stable_sort(options.begin(), options.end(), [&](const LocationOption& a, const LocationOption& b) {
        // Descending, with the address as tie-breaker, so the order does not depend on that of the
        // answer.
        return std::tie(basis(a), a.address) > std::tie(basis(b), b.address);
    });
    // The strict comparison leaves latest unset when the two newest dates are equal, and a single
    // option is not marked either.
    if (options.size() >= 2 && (all_start || all_end) && basis(options[0]) > basis(options[1]))
        options[0].latest = true;
    return options;
}

// The strict form for callers that need one answer: several addresses, or one without a unique
// master row, are errors. front() has an element because location_options throws when it finds
// none.
ordered_json location_from_response(const ordered_json& answer, std::string_view callsign,
                                    const ordered_json& master) {
    const std::vector<LocationOption> options = location_options(answer, callsign, master);
    if (options.size() > 1) throw StorageError(std::string(SEVERAL_ADDRESSES_MESSAGE));
    if (!options.front().row) throw StorageError(options.front().error);
    return *options.front().row;
}

namespace {

// The completion once the code's row is known; `prefecture_of` reads the prefecture QTH of remarks.
std::pair<std::optional<store::logfile::QSO>, std::string> supplied_from(
    const std::optional<ordered_json>& row, const std::function<std::string(std::string_view)>& prefecture_of,
    const store::logfile::QSO& qso, std::string_view code) {
    if (!row) return {std::nullopt, std::string(UNRESOLVED_CODE_NOTE)};
    const std::string qth = _row_qth(*row);
    // RTTY contacts skip the prefecture comparison; for other modes the remarks may veto the row.
    if (text::ascii_upper(qso.mode).find("RTTY") == std::string::npos) {
        const std::string expected = prefecture_of(qso.remarks);
        // Remarks without a prefecture veto nothing. Otherwise the QTH must end with it: "A, B"
        // passes for "B" and fails for "C".
        if (!expected.empty() && !qth.ends_with(expected))
            return {std::nullopt, std::string(PREFECTURE_MISMATCH_NOTE)};
    }
    const std::string supplied = text::to_upper(text::trim(code));
    const bool has_code = !text::trim(qso.code).empty();
    // Just the second part of each code is compared, so a difference in the first part alone does
    // not reject the contact.
    if (has_code &&
        store::logfile::jccjcg_parts(qso.code).second != store::logfile::jccjcg_parts(supplied).second)
        return {std::nullopt, std::string(CODE_MISMATCH_NOTE)};
    store::logfile::QSO out = qso;
    const std::string_view his_qth = text::trim(qso.his_qth);
    // What the contact already holds is kept: the QTH is replaced if blank or exactly "Japan", the
    // code if blank.
    if (his_qth.empty() || his_qth == "Japan") out.his_qth = qth;
    if (!has_code) out.code = supplied;
    // An empty note goes with a completed contact; every refusal above returns a note and no
    // contact.
    return {out, {}};
}

bool foreign(const store::logfile::QSO& qso) {
    // The part before the first "/" is tested, so "AB1/2" is judged as "AB1". Without a slash
    // find() gives npos and the whole call is used.
    return !domestic_call(qso.call.substr(0, qso.call.find('/')));
}

}  // namespace

// Loads the master on each call that passes the foreign test. For many contacts, the overload
// taking a SuppliedMaster reuses one loaded master and its index.
std::pair<std::optional<store::logfile::QSO>, std::string> supplied_location(
    const std::filesystem::path& root, const store::logfile::QSO& qso, std::string_view code) {
    if (foreign(qso)) return {std::nullopt, std::string(FOREIGN_NOTE)};
    const ordered_json master = store::refdata::locations::load(root);
    return supplied_from(
        unique_row_for_code(master, code),
        [&master](std::string_view remarks) { return prefecture_qth_from_rmks(master, remarks); }, qso, code);
}

// index and prefectures are built from *data, so data must be declared before them in the class,
// which sets the order of initialisation. On the heap, its address stays the same if this object
// is moved.
SuppliedMaster::SuppliedMaster(nlohmann::ordered_json master)
    : data(std::make_unique<const ordered_json>(std::move(master))),
      index(std::make_unique<const MasterIndex>(*data)),
      prefectures(_prefecture_map(*data)) {}

// Defined here, where MasterIndex is a complete type, as unique_ptr needs in order to delete it.
SuppliedMaster::~SuppliedMaster() = default;

// Follows the same rules as the overload above through supplied_from, but takes the row and the
// prefecture from the prepared index and map.
std::pair<std::optional<store::logfile::QSO>, std::string> supplied_location(const SuppliedMaster& master,
                                                                             const store::logfile::QSO& qso,
                                                                             std::string_view code) {
    if (foreign(qso)) return {std::nullopt, std::string(FOREIGN_NOTE)};
    return supplied_from(
        master.index->unique_row_for_code(code),
        [&master](std::string_view remarks) { return prefecture_qth_from_rmks(master.prefectures, remarks); },
        qso, code);
}

}  // namespace kavlo::batches
