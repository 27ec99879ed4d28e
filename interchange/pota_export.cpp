/*
 * Turns chosen log contacts into ADIF text, one group per park and UTC date, and writes each group
 * as a new file. Both ways in check the typed callsigns, parks and state first; `prepare` then
 * selects and filters rows and hands its cleaned inputs to `prepare_selected`, which builds all
 * files in memory. A contact that cannot be written therefore stops the export before anything is
 * on disk. The plan carries the sessions along, so that `save_files` can compare the source logs
 * with their snapshots again before each file.
 */
#include "interchange/pota_export.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "store/kit/dates.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/logfile/adif_modes.h"
#include "store/logfile/model.h"
#include "store/storage/repository.h"

namespace kavlo::interchange::pota_export {
namespace fs = std::filesystem;
using namespace store::kit;

namespace {

constexpr std::string_view BAD_PARK =
    "公園番号は JA-1222 のように入力してください。複数は空白・カンマ区切りです。";
constexpr std::string_view NO_MATCH = "条件に一致する交信がありません。";
constexpr std::string_view UNREADABLE_LINES =
    "要確認行があります。原本を確認・修正してから出力してください。";
constexpr std::string_view MODE_NOTE = "モードの補足表記はPOTA用の基本MODE・SUBMODEへ変換しました。";
// The fields of the normal export that a POTA record keeps, in the order the translation gives them.
constexpr std::array<std::string_view, 9> KEPT = {
    "QSO_DATE", "TIME_ON", "CALL", "STATION_CALLSIGN", "BAND", "MODE", "SUBMODE", "RST_SENT", "RST_RCVD"};

// Accepts one to four capital letters, a hyphen and at least four digits up to the end. "JA-1222"
// gives letters = 2 and digits "1222"; "JA-122" has too few digits, and "ja-1222" stops at letters
// = 0, so the text must be normalized before it comes here.
bool is_park(std::string_view s) {
    std::size_t letters = 0;
    while (letters < s.size() && s[letters] >= 'A' && s[letters] <= 'Z') ++letters;
    // The size test has to stand before `s[letters]`: for "JA" the loop ends at the end of the
    // view, where there is no character to read.
    if (letters < 1 || letters > 4 || letters == s.size() || s[letters] != '-') return false;
    const std::string_view digits = s.substr(letters + 1);
    return digits.size() >= 4 && dates::is_digits(digits);
}

std::string station(std::string_view call) { return store::logfile::validate_station(normalize(call), ""); }

std::string checked_state(std::string_view text) {
    std::string state = normalize(text);
    // `all_of` holds for an empty text, so an empty state passes; it means that no MY_STATE field
    // is written.
    if (!std::all_of(state.begin(), state.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; })) {
        throw std::invalid_argument("MY_STATEは半角英数字・ハイフンで指定してください。");
    }
    return state;
}

struct Inputs {
    std::string source, operating, operator_call;
    std::vector<std::string> parks;
    std::string state;
};

// `prepare` sends its results through here a second time by way of `prepare_selected`, so each
// value returned must be accepted again and come out the same.
Inputs checked_inputs(std::string_view source_own, std::string_view operating, std::string_view operator_call,
                      std::string_view parks, std::string_view state) {
    Inputs in;
    in.source = station(source_own);
    in.operating = station(operating);
    in.operator_call = station(operator_call);
    in.parks = park_numbers(parks);
    in.state = checked_state(state);
    return in;
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
    out += '<';
    out += name;
    out += ':';
    // The length counts bytes: CALL with JE7QWX becomes <CALL:6>JE7QWX. Record values are held to
    // printable ASCII by `prepare_selected`, so bytes and characters agree there.
    out += std::to_string(value.size());
    out += '>';
    out += value;
}

std::string header() {
    std::string out = "Kavlo POTA export\r\n";
    append_field(out, "ADIF_VER", store::logfile::adif_modes::ADIF_VERSION);
    // The 5 and 4 are the lengths of KAVLO and 1.00, written by hand; a changed text needs its
    // number changed too, or a reader cuts the value in the wrong place.
    out += "<PROGRAMID:5>KAVLO<PROGRAMVERSION:4>1.00<EOH>\r\n";
    return out;
}

}  // namespace

std::string normalize(std::string_view value) { return text::to_upper(text::trim(text::nfkc(value))); }

std::vector<std::string> park_numbers(std::string_view typed) {
    // NFKC comes before the splitting because it turns full-width commas, semicolons and spaces
    // into the plain ones tested below.
    const std::string value = text::nfkc(typed);
    std::vector<std::string> parks;
    std::string piece;
    const auto flush = [&] {
        // Empty pieces are dropped, so the comma and the blank in "JA-1222, JA-1223" separate two
        // parks without making a third, empty one.
        if (!piece.empty()) parks.push_back(normalize(piece));
        piece.clear();
    };
    for (std::size_t pos = 0; pos < value.size();) {
        const std::size_t from = pos;
        const char32_t cp = text::next_code_point(value, pos);
        if (cp == U',' || cp == U';' || text::is_space(cp)) {
            flush();
        } else {
            // `next_code_point` has moved `pos` past the character, so `from` to `pos` covers its
            // bytes, and a multi-byte character is copied whole.
            piece.append(value, from, pos - from);
        }
    }
    flush();
    if (parks.empty() ||
        !std::all_of(parks.begin(), parks.end(), [](const std::string& p) { return is_park(p); }))
        throw std::invalid_argument(std::string(BAD_PARK));
    // Compared after normalizing, so "ja-1222 JA-1222" counts as a repeat. A repeated park would
    // put each contact into the same file twice.
    if (std::set<std::string>(parks.begin(), parks.end()).size() != parks.size())
        throw std::invalid_argument("公園番号が重複しています。");
    return parks;
}

void refuse_unreadable_lines(const Sessions& sessions) {
    for (const auto& session : sessions) {
        if (session && !session->log.issues().empty()) {
            throw InvalidLog(path_utf8(session->path.filename()) + ":" +
                             std::to_string(session->log.issues().front().line) + " " +
                             std::string(UNREADABLE_LINES));
        }
    }
}

PotaPlan prepare_selected(Sessions sessions, const std::vector<LogRow>& rows, std::string_view source_own,
                          std::string_view operating, std::string_view operator_call, std::string_view parks,
                          std::string_view state) {
    const Inputs in = checked_inputs(source_own, operating, operator_call, parks, state);
    refuse_unreadable_lines(sessions);
    if (std::any_of(rows.begin(), rows.end(), [&](const LogRow& r) { return r.own() != in.source; })) {
        throw std::invalid_argument(
            "検索結果に複数の自局コールが含まれています。POTA用は1つの運用コールに絞ってください。");
    }
    // An empty list passes the own-callsign check above, since `any_of` is false for it, and gets
    // its own message here.
    if (rows.empty()) throw std::invalid_argument(std::string(NO_MATCH));

    // (park index, UTC date) -> the record lines, in the order of the rows.
    std::map<std::pair<std::string, std::string>, std::string> groups;
    exporting::Warnings warnings;
    bool qualified_mode = false;
    for (const LogRow& row : rows) {
        std::string record;
        std::string date;
        // Value errors raised while one record is built are raised again with the log's file name
        // and line, so the user can find the contact. Other kinds of error pass unchanged.
        try {
            const store::logfile::QSO qso = row.qso();
            // The result is dropped; the call is made for the error it raises on a callsign that
            // does not validate.
            station(qso.call);
            exporting::Warnings found;
            const AdifFields fields = exporting::adif_fields(in.operating, qso, found);
            qualified_mode = qualified_mode || found.count(std::string(exporting::MODE_WARNING)) > 0;
            AdifFields kept;
            for (const auto& [name, value] : fields) {
                if (std::find(KEPT.begin(), KEPT.end(), name) == KEPT.end()) continue;
                kept.emplace_back(name, name == "CALL" ? text::to_upper(value) : value);
                // The group takes the translated date and not `qso.date`: a contact at 08:30 JST
                // on the 17th is 23:30 UTC on the 16th and belongs in the file of the 16th.
                if (name == "QSO_DATE") date = value;
            }
            kept.emplace_back("OPERATOR", in.operator_call);
            kept.emplace_back("MY_SIG", "POTA");
            if (!in.state.empty()) kept.emplace_back("MY_STATE", in.state);
            for (const auto& [name, value] : kept) {
                // Runs over the finished field list, so OPERATOR and MY_STATE are covered as well.
                // The cast makes the range test independent of whether `char` is signed; a tab (9)
                // and a UTF-8 lead byte such as 227 are both refused.
                if (!std::all_of(value.begin(), value.end(), [](char c) {
                        const auto u = static_cast<unsigned char>(c);
                        return u >= 32 && u <= 126;
                    })) {
                    throw std::invalid_argument(name + "に半角以外の文字・制御文字があります。");
                }
                append_field(record, name, value);
            }
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(path_utf8(row.path().filename()) + ":" + std::to_string(row.line()) +
                                        " " + e.what());
        }
        // The record was left without MY_SIG_INFO and <EOR>, so one text serves all parks. Three
        // contacts on one UTC date with two parks give two files of three records each.
        for (const std::string& park : in.parks) {
            std::string& lines = groups[{park, date}];
            lines += record;
            append_field(lines, "MY_SIG_INFO", park);
            lines += "<EOR>\r\n";
        }
    }

    PotaPlan plan;
    plan.sessions = std::move(sessions);
    plan.qsos = rows.size();
    std::string own_part = in.operating;
    // A slash would act as a folder separator in the file name. JE7QWX/P at JA-1222 on 20260916
    // becomes "JE7QWX-P@JA-1222-20260916.adi"; `in.operating` itself keeps the slash.
    std::replace(own_part.begin(), own_part.end(), '/', '-');
    for (auto& [key, lines] : groups) {
        plan.files.emplace_back(own_part + "@" + key.first + "-" + key.second + ".adi", header() + lines);
    }
    if (qualified_mode) plan.warnings.emplace_back(MODE_NOTE);
    return plan;
}

PotaPlan prepare(store::storage::Repository& repo, const std::vector<fs::path>& paths,
                 std::string_view source_own, std::string_view operating, std::string_view operator_call,
                 std::string_view parks, std::string_view start, std::string_view end,
                 std::string_view remarks, std::string_view state) {
    const Inputs in = checked_inputs(source_own, operating, operator_call, parks, state);
    auto [sessions, rows] = exporting::select_rows(repo, paths, start, end);
    // The remarks filter removes rows only. A session whose rows all go stays in the plan, so its
    // unreadable lines still refuse the export and its snapshot is still checked on saving.
    if (!remarks.empty()) {
        const std::string needle = text::casefold(remarks);
        std::erase_if(rows, [&](const LogRow& row) {
            return text::casefold(row.field(store::logfile::QsoField::remarks)).find(needle) ==
                   std::string::npos;
        });
    }
    // `prepare_selected` takes the parks as typed text, so the list is joined with blanks
    // ("JA-1222 JA-1223") and split there into the same list.
    std::string joined;
    for (const std::string& park : in.parks) joined += (joined.empty() ? "" : " ") + park;
    return prepare_selected(std::move(sessions), rows, in.source, in.operating, in.operator_call, joined,
                            in.state);
}

std::vector<fs::path> save_files(const Sessions& sessions, const Files& files, std::string_view folder) {
    if (text::trim(folder).empty()) throw std::invalid_argument("保存先フォルダーを指定してください。");
    std::error_code error;
    const fs::path dir = fs::absolute(utf8_path(folder), error);
    if (error || !fs::is_directory(dir, error))
        throw std::invalid_argument("存在する保存先フォルダーを指定してください。");
    // Outside the try block on purpose of its error type: a log already changed here raises the
    // snapshot's own error, as no file has been written yet.
    for (const auto& session : sessions) session->snapshot.check(session->path);

    std::vector<fs::path> saved;
    // Always throws. `saved` grows only after a file was created, so the count and the list leave
    // out the file that failed.
    const auto stop = [&](const std::string& why) {
        throw PotaSaveFailure(
            "出力を停止しました。作成済み " + std::to_string(saved.size()) + "ファイル。\n" + why, saved);
    };
    for (const auto& [name, data] : files) {
        try {
            // Repeated for each file, because a source log can change while the earlier ones are
            // being written.
            for (const auto& session : sessions) session->snapshot.check(session->path);
            const std::string_view whole = name;
            const std::size_t dot = whole.rfind('.');
            // The counter goes between stem and extension, so the name is split at its last dot.
            // Without a dot, `substr(0, npos)` takes the whole name as the stem and the extension
            // stays empty.
            const std::string_view stem = whole.substr(0, dot);
            const std::string_view extension = dot == std::string_view::npos ? "" : whole.substr(dot + 1);
            saved.push_back(
                exporting::create_numbered(dir, stem, extension, data, "出力名の連番上限に達しました。"));
        } catch (const StorageError& e) {
            stop(e.what());
        } catch (const std::system_error& e) {
            stop(e.what());
        }
    }
    return saved;
}

std::vector<fs::path> save(const PotaPlan& plan, std::string_view folder) {
    return save_files(plan.sessions, plan.files, folder);
}

}  // namespace kavlo::interchange::pota_export
