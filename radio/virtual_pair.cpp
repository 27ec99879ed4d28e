/*
 * Creates, checks and removes one persistent com0com pair of virtual serial ports, recorded in a
 * state file below the data root. Creation picks two free COM numbers, runs a generated PowerShell
 * script elevated, reads the pair id from an answer file, records it and then waits until the
 * system lists the ports. Removal starts from the recorded id, runs setupc elevated and forgets
 * the record only once the ports are gone. Both rest on the same visibility check, which joins the
 * serial port list with setupc's own listing. Failures travel as exceptions carrying the text for
 * the user; status() and the stale check turn them into plain strings.
 */
#include "radio/virtual_pair.h"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "net/http_client.h"
#include "platform/elevation.h"
#include "platform/files.h"
#include "platform/process.h"
#include "store/kit/dates.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/storage/guarded_file.h"

namespace kavlo::radio {

namespace fs = std::filesystem;
namespace text = store::kit::text;
namespace dates = store::kit::dates;
namespace json_text = store::kit::json_text;
using Clock = std::chrono::steady_clock;

namespace {

using store::kit::is_file;

constexpr std::string_view NO_SETUPC =
    "com0com setupc.exe が見つかりません。無線機設定で場所を指定してください。";
constexpr std::string_view NEED_SETUPC = "仮想COMにはcom0comが必要です。setupc.exeを指定してください。";
constexpr std::string_view NOT_LISTED =
    "保存されているKavlo仮想COMをWindowsで確認できません。「仮想COMを削除」してから作り直してください。";
// Ends in a colon because trusted_tool() appends the refused path.
constexpr std::string_view UNTRUSTED_TOOL =
    "管理者権限で実行できるのは、無線機設定で指定したsetupc.exeかProgram Files内のcom0comだけです：";

std::string trimmed(std::string_view value) { return std::string(text::trim(value)); }

// Looks through the PATH folders in order and returns the first one holding a file of that name.
// Empty entries are skipped, so the current folder is not searched by way of them. An unset PATH
// or no hit gives an empty string.
std::string which(const std::string& name) {
    const char* search = std::getenv("PATH");
    if (search == nullptr) return {};
    const char separator = platform::is_windows() ? ';' : ':';
    std::string_view rest(search);
    while (true) {
        const auto end = rest.find(separator);
        const std::string_view folder = rest.substr(0, end);
        if (!folder.empty() && is_file(fs::path(folder) / name)) return (fs::path(folder) / name).string();
        if (end == std::string_view::npos) return {};
        rest.remove_prefix(end + 1);
    }
}

// Compares the paths after resolving links and dot segments, so two spellings of one place match.
// The error overload keeps a failed lookup from throwing; such a path counts as different.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::weakly_canonical(a, error) == fs::weakly_canonical(b, error) && !error;
}

// Finds a name only where no letter, digit or underscore touches it, ignoring case. Looking for
// CNCB1 in "CNCB12 CNCB1", the first hit is followed by 2 and rejected, and the search goes on to
// the second. A plain substring search would take pair 12 for pair 1.
bool contains_word(std::string_view haystack, std::string_view word) {
    const std::string folded = text::to_upper(haystack);
    const std::string wanted = text::to_upper(word);
    const auto is_word = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    for (std::size_t at = folded.find(wanted); at != std::string::npos; at = folded.find(wanted, at + 1)) {
        const bool starts = at == 0 || !is_word(folded[at - 1]);
        const std::size_t after = at + wanted.size();
        if (starts && (after == folded.size() || !is_word(folded[after]))) return true;
    }
    return false;
}

// Appends one 16-bit unit, low byte first: 'A' becomes 41 00. Code points above U+FFFF have to be
// split into surrogates by the caller, as higher bits are cut off here.
void append_utf16le(std::string& out, char32_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>((unit >> 8) & 0xFF);
}

}  // namespace

// Windows opens COM10 and above, and names such as CNCB3, only through the device prefix, so
// COM204 becomes \\.\COM204. A name starting with a slash is already a full device path and stays
// as it is.
std::string VirtualPair::internal_path() const {
    if (internal_name.starts_with('/')) return internal_name;
    return "\\\\.\\" + internal_name;
}

VirtualComSystem VirtualComSystem::current() {
    VirtualComSystem system;
    system.windows = platform::is_windows();
    system.serial = qt_serial_backend();
    system.elevator = platform::system_elevator();
    if (system.windows) {
        // Both variables are read because a 32-bit and a 64-bit installation lie in different
        // folders. Outside Windows the list stays empty, and neither find_setupc() nor
        // trusted_tool() then has an installation folder to accept.
        for (const char* root : {"ProgramFiles", "ProgramFiles(x86)"}) {
            if (const char* value = std::getenv(root); value != nullptr && *value != '\0') {
                system.program_files.emplace_back(value);
            }
        }
    }
    system.system_folder = platform::system_folder();
    std::error_code error;
    system.temp_folder = fs::temp_directory_path(error);
    return system;
}

// Tries the given path, then PATH, then the com0com folder below each Program Files root; an empty
// string means not found. A given path that is no longer a file falls through without an error.
// The result is good enough for listing pairs, while running it elevated is decided separately in
// trusted_tool().
std::string find_setupc(const std::string& configured, const VirtualComSystem& system) {
    if (!configured.empty() && is_file(configured)) return configured;
    for (const char* name : {"setupc", "setupc.exe"}) {
        if (std::string found = which(name); !found.empty()) return found;
    }
    for (const fs::path& root : system.program_files) {
        const fs::path candidate = root / "com0com" / "setupc.exe";
        if (is_file(candidate)) return candidate.string();
    }
    return {};
}

std::optional<int> com_number(std::string_view port) {
    const std::string name = text::to_upper(text::trim(port));
    // The length bounds ask for at least one digit and allow at most nine, so the largest value,
    // 999,999,999, fits an int and leaves room for the offset added by preferred_virtual_com().
    if (name.size() < 4 || name.size() > 12 || !name.starts_with("COM")) return std::nullopt;
    int number = 0;
    for (const char c : std::string_view(name).substr(3)) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number;
}

int preferred_virtual_com(std::string_view physical, const std::set<int>& busy) {
    // Starts 200 above the physical port and climbs in hundreds, which keeps the last two digits
    // recognisable: COM7 gives 207, or 307 when 207 is taken. A name that is no COM port counts as
    // 0 and starts at 200.
    int external = com_number(physical).value_or(0) + 200;
    while (busy.contains(external)) external += 100;
    return external;
}

std::pair<int, int> preferred_virtual_pair(std::string_view physical, const std::set<int>& busy) {
    // Both numbers of the pair must be free together. For COM7 with 208 in use, 207 alone would
    // do, but the pair moves on to 307 and 308.
    int external = preferred_virtual_com(physical, busy);
    while (busy.contains(external) || busy.contains(external + 1)) external += 100;
    return {external, external + 1};
}

// Turns a timeout and a failed start into ordinary results, so callers need to look at the exit
// code alone. A timeout gives 124 with a note added to the error text; a std::system_error gives
// its own code, or 1 where that code is 0, so that it cannot be mistaken for success.
ToolRun run_tool(const std::vector<std::string>& argv, std::chrono::seconds timeout, const fs::path& folder) {
    try {
        const platform::ProcessResult done = platform::run_process(argv, {}, timeout, folder.string());
        if (done.timed_out) {
            return {124, text::utf8_lossy(done.out),
                    trimmed(text::utf8_lossy(done.err) + " " + std::to_string(timeout.count()) +
                            "秒でタイムアウトしました。")};
        }
        return {done.exit_code, text::utf8_lossy(done.out), text::utf8_lossy(done.err)};
    } catch (const std::system_error& failure) {
        return {failure.code().value() != 0 ? failure.code().value() : 1, {}, failure.what()};
    }
}

// Returns both output streams joined, since pair_visible() searches the text for a name wherever
// setupc printed it. No tool gives an empty text, whereas a tool that fails throws: the caller
// must be able to tell "not listed" from "could not ask".
std::string setupc_list(const std::string& setupc, std::chrono::seconds timeout) {
    if (setupc.empty()) return {};
    const ToolRun run = run_tool({setupc, "list"}, timeout, fs::path(setupc).parent_path());
    if (run.exit_code != 0) {
        throw VirtualPortError("com0comの状態確認に失敗しました。" + trimmed(run.out + " " + run.err));
    }
    return run.out + "\n" + run.err;
}

// Builds a single-quoted PowerShell literal, in which nothing is expanded and only the quote
// itself needs doubling: a'b becomes 'a''b'. PowerShell also takes the curly quotes U+2018 to
// U+201B as closing quotes, so they are doubled too. The text is walked by code point so that such
// a multi-byte character is repeated whole.
std::string ps_quote(std::string_view value) {
    std::string out = "'";
    std::size_t at = 0;
    while (at < value.size()) {
        const std::size_t start = at;
        const char32_t cp = text::next_code_point(value, at);
        const std::string_view piece = value.substr(start, at - start);
        out += piece;
        if (cp == U'\'' || (cp >= U'\u2018' && cp <= U'\u201B')) out += piece;
    }
    return out + "'";
}

// The script notes the pair ids before installing, then polls the list up to 40 times, 250 ms
// apart, for an id that was not there: {0, 1} before and {0, 1, 2} after gives 2, and of several
// new ids the highest is taken. It then gives end A the external name and end B the internal one;
// if either change fails, the new pair is removed again so that no half-named pair stays behind.
// The answer file gets "OK|2" or "ERROR|" with the reason, and the exit code agrees with it.
std::string creation_script(const std::string& setupc, const fs::path& answer, const std::string& external,
                            const std::string& internal) {
    // Native tools write to standard error freely; failures are decided by exit codes alone.
    return "$ErrorActionPreference = 'Continue'\n"
           "$setupc = " +
           ps_quote(setupc) +
           "\n"
           "$answer = " +
           ps_quote(answer.string()) +
           "\n"
           "$external = " +
           ps_quote(external) +
           "\n"
           "$internal = " +
           ps_quote(internal) +
           "\n"
           "function Write-Answer([string]$text) {\n"
           "  [System.IO.File]::WriteAllText($answer, $text, (New-Object System.Text.UTF8Encoding($false)))\n"
           "}\n"
           "function Join-Output($lines) { return ((@($lines) | ForEach-Object { \"$_\" }) -join ' ') }\n"
           "function Get-PairIds($lines) {\n"
           "  $ids = @{}\n"
           "  foreach ($line in @($lines)) {\n"
           "    foreach ($m in [regex]::Matches(\"$line\", 'CNC[AB]([0-9]+)')) { "
           "$ids[[int]$m.Groups[1].Value] = $true }\n"
           "  }\n"
           "  return $ids\n"
           "}\n"
           "try {\n"
           "  Set-Location -LiteralPath (Split-Path -Parent $setupc) -ErrorAction Stop\n"
           "  $out = & $setupc list 2>&1\n"
           "  if ($LASTEXITCODE -ne 0) { throw ('setupc list(before) failed: ' + (Join-Output $out)) }\n"
           "  $before = Get-PairIds $out\n"
           "  $out = & $setupc install 'PortName=COM#' 'PortName=COM#' 2>&1\n"
           "  if ($LASTEXITCODE -ne 0) { throw ('setupc install failed: ' + (Join-Output $out)) }\n"
           "  $id = $null\n"
           "  for ($i = 0; $i -lt 40; $i++) {\n"
           "    Start-Sleep -Milliseconds 250\n"
           "    $out = & $setupc list 2>&1\n"
           "    if ($LASTEXITCODE -eq 0) {\n"
           "      $new = @((Get-PairIds $out).Keys | Where-Object { -not $before.ContainsKey($_) })\n"
           "      if ($new.Count -gt 0) { $id = ($new | Measure-Object -Maximum).Maximum; break }\n"
           "    }\n"
           "  }\n"
           "  if ($null -eq $id) { throw 'new com0com pair id was not detected' }\n"
           "  $out = & $setupc change ('CNCA' + $id) ('RealPortName=' + $external) 2>&1\n"
           "  if ($LASTEXITCODE -ne 0) {\n"
           "    & $setupc remove $id 2>&1 | Out-Null\n"
           "    throw ('setupc change A failed: ' + (Join-Output $out))\n"
           "  }\n"
           "  $out = & $setupc change ('CNCB' + $id) ('RealPortName=' + $internal) 2>&1\n"
           "  if ($LASTEXITCODE -ne 0) {\n"
           "    & $setupc remove $id 2>&1 | Out-Null\n"
           "    throw ('setupc change B failed: ' + (Join-Output $out))\n"
           "  }\n"
           "  Write-Answer ('OK|' + $id)\n"
           "  exit 0\n"
           "} catch {\n"
           "  Write-Answer ('ERROR|' + $_.Exception.Message)\n"
           "  exit 1\n"
           "}\n";
}

// PowerShell's -EncodedCommand expects Base64 over UTF-16LE, not UTF-8. In this form the script's
// quotes and line breaks need no escaping on the command line.
std::string encoded_command(std::string_view script) {
    std::string bytes;
    for (const char32_t cp : text::to_u32(script)) {
        // Splits a code point beyond 16 bits into a surrogate pair: U+1F600 minus 0x10000 is
        // 0xF600, whose upper ten bits give D83D and lower ten DE00.
        if (cp >= 0x10000) {
            append_utf16le(bytes, 0xD800 + ((cp - 0x10000) >> 10));
            append_utf16le(bytes, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            append_utf16le(bytes, cp);
        }
    }
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Takes three bytes at a time and fills a short last group with zero bits. Of n real bytes, n
    // + 1 characters carry data and the others become '=': the two bytes of 'A', 41 00, give
    // "QQA=".
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t block = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            block = block << 8 | (i < n ? static_cast<unsigned char>(bytes[at + i]) : 0u);
        }
        for (std::size_t i = 0; i < 4; ++i) {
            out += i <= n ? ALPHABET[(block >> (18 - 6 * i)) & 0x3F] : '=';
        }
    }
    return out;
}

// ---- the provider -----------------------------------------------------------------------------------

VirtualPortProvider::VirtualPortProvider(fs::path data_root, std::string setupc, VirtualComSystem system)
    : data_root_(std::move(data_root)),
      state_path_(data_root_ / "config" / VIRTUAL_STATE_FILE),
      configured_(std::move(setupc)),
      system_(std::move(system)) {
    // The path as configured is kept beside the one found, because trusted_tool() has to tell a
    // tool the user named from one that merely turned up on PATH.
    setupc_ = find_setupc(configured_, system_);
}

// No state file means no pair. Anything unreadable in it, be it broken JSON, a missing id or a
// field of the wrong type, ends in one and the same message, while a missing setupc is reported
// separately after the try block.
std::optional<VirtualPair> VirtualPortProvider::read_pair() const {
    if (!fs::exists(state_path_)) return std::nullopt;
    VirtualPair pair;
    std::string recorded_tool;
    try {
        const store::storage::Snapshot read = store::storage::Snapshot::read(state_path_);
        if (!read.data) return std::nullopt;
        const nlohmann::ordered_json value = json_text::parse(*read.data);
        const auto& id = value.at("pair_id");
        if (!id.is_number_integer()) throw std::invalid_argument("pair_id");
        // Read in the wide type and checked before narrowing, so that a huge number in the file is
        // refused instead of wrapping into some other pair's id, which removal would then pass to
        // setupc.
        const auto wide = id.get<long long>();
        if (wide < 0 || wide > 1'000'000) throw std::invalid_argument("pair_id");
        pair.pair_id = static_cast<int>(wide);
        const auto field = [&](const char* key) {
            return value.contains(key) ? trimmed(value.at(key).get<std::string>()) : std::string();
        };
        pair.external_port = field("external_port");
        pair.internal_name = field("internal_name");
        // A record without an internal name means the B end under com0com's own name: id 3 gives
        // CNCB3. pair_visible() then looks for it in setupc's listing instead of among the COM
        // ports.
        if (pair.internal_name.empty()) pair.internal_name = "CNCB" + std::to_string(pair.pair_id);
        recorded_tool = value.contains("setupc") ? value.at("setupc").get<std::string>() : std::string();
    } catch (const std::exception&) {
        throw VirtualPortError(std::string(VIRTUAL_STATE_UNREADABLE));
    }
    // A recorded tool that has since moved is looked for again on PATH and below Program Files, so
    // the pair stays usable after com0com was installed elsewhere.
    pair.setupc = recorded_tool.empty() ? setupc_ : find_setupc(recorded_tool, system_);
    if (pair.setupc.empty()) throw VirtualPortError(std::string(NO_SETUPC));
    return pair;
}

// The "verified" key is written only when false; a second call with true writes the record without
// it.
void VirtualPortProvider::save(const VirtualPair& pair, bool verified) const {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["persistent"] = true;
    value["pair_id"] = pair.pair_id;
    value["external_port"] = pair.external_port;
    value["internal_name"] = pair.internal_name;
    value["setupc"] = pair.setupc;
    // Written as soon as com0com names the pair, before the system lists it: the user can still remove a
    // pair whose listing never came.
    if (!verified) value["verified"] = false;
    const std::string bytes = json_text::dump(value, json_text::INDENTED);
    // The snapshot is taken inside the lock right before replacing, so this write goes over
    // whatever state the file is in by then. The record is wholly owned by this class, and there
    // are no foreign edits to merge.
    store::storage::operation_lock(state_path_.parent_path(), [&] {
        const store::storage::Snapshot current = store::storage::Snapshot::read(state_path_);
        store::storage::replace_bytes(state_path_, bytes, current);
    });
}

// Called after the pair is gone, which is why a failure to delete the record does not turn the
// finished removal into an error.
void VirtualPortProvider::clear_state() const {
    try {
        store::storage::operation_lock(state_path_.parent_path(),
                                       [&] { (void)platform::remove_file(state_path_); });
    } catch (const std::exception&) {
        // A state file that cannot be removed now is found again by the next status.
    }
}

// Names are upper-cased here and by pair_visible(), so the comparison ignores case. If the listing
// throws partway, the names gathered so far are dropped.
std::vector<std::string> VirtualPortProvider::port_names() const {
    std::vector<std::string> names;
    try {
        if (!system_.serial.list) return names;
        for (const PortInfo& info : system_.serial.list()) names.push_back(text::to_upper(info.name));
    } catch (const std::exception&) {
        names.clear();
    }
    return names;
}

// The external port must be in the system's list. An internal COM name is looked up in the same
// list without starting a process; any other name, such as CNCB3, needs a run of setupc. The
// result has three values because callers wait for opposite things: creation for visible, removal
// for not_visible, and unknown must satisfy neither.
VirtualPortProvider::Visibility VirtualPortProvider::pair_visible(const VirtualPair& pair,
                                                                  std::string* why) const {
    const std::vector<std::string> names = port_names();
    const auto listed = [&](const std::string& name) {
        return std::find(names.begin(), names.end(), text::to_upper(name)) != names.end();
    };
    if (!listed(pair.external_port)) return Visibility::not_visible;
    const std::string internal = text::to_upper(pair.internal_name);
    if (internal.starts_with("COM")) return listed(internal) ? Visibility::visible : Visibility::not_visible;
    try {
        return contains_word(setupc_list(pair.setupc), pair.internal_name) ? Visibility::visible
                                                                           : Visibility::not_visible;
    } catch (const VirtualPortError& failure) {
        // A failed listing proves nothing either way.
        if (why != nullptr) *why = failure.what();
        return Visibility::unknown;
    }
}

// With `verify` false the record is returned unchecked; removal relies on that to get at a pair
// Windows no longer lists. With `verify` true a recorded pair is either visible or an exception,
// so an empty result always means that none is recorded.
std::optional<VirtualPair> VirtualPortProvider::load_existing(bool verify) const {
    std::optional<VirtualPair> pair = read_pair();
    if (!pair || !verify) return pair;
    std::string why;
    switch (pair_visible(*pair, &why)) {
        case Visibility::visible:
            return pair;
        case Visibility::unknown:
            throw VirtualPortError("Kavlo仮想COM " + pair->internal_name + " を確認できません：" + why);
        case Visibility::not_visible:
            break;
    }
    throw VirtualPortError(std::string(NOT_LISTED));
}

// Gives the pair with its description, or no pair with the reason as text. Callers showing a
// status line therefore need no exception handling of their own.
std::pair<std::optional<VirtualPair>, std::string> VirtualPortProvider::status() const {
    try {
        const std::optional<VirtualPair> pair = load_existing(true);
        if (!pair) return {std::nullopt, std::string(VIRTUAL_NOT_CREATED)};
        return {pair, "常設：" + pair->external_port + " ⇔ " + pair->internal_name};
    } catch (const std::exception& failure) {
        return {std::nullopt, failure.what()};
    }
}

std::string VirtualPortProvider::trusted_tool(const std::string& setupc) const {
    // Only a tool the user named or the one installed below Program Files is run elevated: a tool found
    // on the search path, or a path read back from the user-writable state file, could be anyone's.
    const fs::path tool(setupc);
    // A relative path is refused outright, as what it names depends on the current folder.
    // Comparing through same_file() lets another spelling or a link to an accepted place pass, and
    // the path is returned as it was given.
    if (tool.is_absolute() && is_file(tool)) {
        if (!configured_.empty() && fs::path(configured_).is_absolute() && same_file(tool, configured_)) {
            return setupc;
        }
        for (const fs::path& root : system_.program_files) {
            if (same_file(tool, root / "com0com" / "setupc.exe")) return setupc;
        }
    }
    throw VirtualPortError(std::string(UNTRUSTED_TOOL) + setupc);
}

// Returns only when the elevated program ran to its end; the exit code, zero or not, is left for
// the caller to judge. Every other outcome throws with its own text, so a declined prompt is not
// reported as a com0com failure.
int VirtualPortProvider::run_elevated(const fs::path& program, std::vector<std::string> arguments,
                                      const fs::path& folder, const std::string& shown) {
    if (!system_.windows || !system_.elevator) {
        throw VirtualPortError("管理者権限を使う仮想COM操作はWindows版だけで使用できます。");
    }
    // Comes before the elevator runs, so that the user can be told what is about to ask for
    // administrator rights.
    if (system_.before_prompt) system_.before_prompt(shown);
    const platform::ElevatedResult result =
        system_.elevator->run({program, std::move(arguments), folder, std::chrono::seconds{120}});
    using Outcome = platform::ElevatedResult::Outcome;
    switch (result.outcome) {
        case Outcome::finished:
            return result.exit_code;
        case Outcome::declined:
            throw VirtualPortError("管理者権限の確認がキャンセルされました。");
        case Outcome::failed:
            throw VirtualPortError("管理者権限で操作を開始できませんでした。[WinError " +
                                   std::to_string(result.error_code) + "]");
        case Outcome::timed_out:
            throw VirtualPortError("管理者権限での仮想COM操作が120秒でタイムアウトしました。");
        case Outcome::unavailable:
            break;
    }
    throw VirtualPortError("管理者権限を使う仮想COM操作はWindows版だけで使用できます。");
}

VirtualPair VirtualPortProvider::create_persistent(const std::string& physical_port) {
    if (!system_.windows) throw VirtualPortError(std::string(VIRTUAL_WINDOWS_ONLY));
    if (setupc_.empty()) throw VirtualPortError(std::string(NEED_SETUPC));
    // A recorded pair that is visible is returned as it is, which makes a repeated call harmless.
    // One that cannot be confirmed throws from load_existing() and stops creation, so a second
    // pair is not made while the first is still on record. Only a file that vanished after the
    // check lets the code go on.
    if (fs::exists(state_path_)) {
        if (std::optional<VirtualPair> pair = load_existing(true)) return *pair;
    }
    const std::string tool = trusted_tool(setupc_);
    // Names that are not COM ports are left out, as they cannot collide with a COM number. For a
    // physical COM3 and nothing else above it, the pair becomes COM203 and COM204.
    std::set<int> busy;
    for (const std::string& name : port_names()) {
        if (const auto number = com_number(name)) busy.insert(*number);
    }
    const auto [external_number, internal_number] = preferred_virtual_pair(physical_port, busy);
    // The id 0 only fills the field until the script has reported the real one; nothing is saved
    // before that.
    VirtualPair pair{0, "COM" + std::to_string(external_number), "COM" + std::to_string(internal_number),
                     tool};

    // The random part keeps the answers of two runs apart.
    const fs::path answer =
        system_.temp_folder / ("kavlo_com0com_result_" + store::storage::random_hex(16) + ".txt");
    std::string reply;
    int exit_code = 1;
    // The block exists so that the answer file is deleted on both ways out, also when the prompt
    // is declined or times out.
    try {
        platform::File::create_new(answer).close();
        const fs::path powershell = system_.system_folder / "WindowsPowerShell" / "v1.0" / "powershell.exe";
        exit_code = run_elevated(
            powershell,
            {"-NoProfile", "-ExecutionPolicy", "Bypass", "-EncodedCommand",
             encoded_command(creation_script(tool, answer, pair.external_port, pair.internal_name))},
            fs::path(tool).parent_path(), powershell.string() + " → " + tool);
        // Read whatever the exit code was, because the script puts its reason there when it fails.
        // A file that cannot be opened leaves the reply empty, which the checks below treat as a
        // failure.
        if (auto file = platform::File::open_read(answer)) {
            std::string bytes = file->read_all();
            if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
            reply = trimmed(text::utf8_lossy(bytes));
        }
    } catch (...) {
        (void)platform::remove_file(answer);
        throw;
    }
    (void)platform::remove_file(answer);

    std::optional<int> id;
    if (reply.starts_with("OK|")) {
        const std::string digits = reply.substr(3);
        // Six digits at most keep std::stoi within range, and the largest, 999999, is still
        // accepted by read_pair() when the record is loaded again.
        if (digits.size() <= 6 && dates::is_digits(digits)) {
            id = std::stoi(digits);
        }
    }
    // Success needs both the zero exit code and a usable id. Otherwise the text after "ERROR|" is
    // shown, or the whole reply if it has another form; an empty reply means the script left no
    // reason, and a general hint takes its place.
    if (exit_code != 0 || !id) {
        std::string reason = reply.starts_with("ERROR|") ? reply.substr(6) : reply;
        reason = trimmed(reason);
        if (reason.empty()) {
            throw VirtualPortError("仮想COMを作成できませんでした。 com0comと管理者権限を確認してください。");
        }
        throw VirtualPortError("仮想COMを作成できませんでした。 " + reason);
    }
    pair.pair_id = *id;
    // The pair exists in com0com from here on, so its id is recorded before the wait. If the wait
    // runs out, the record stays and remove_persistent() can still find the pair.
    save(pair, false);
    const auto deadline = Clock::now() + system_.created_wait;
    while (true) {
        // Checked before the deadline, so even a wait of zero gets one look. An unknown result
        // counts as not there yet and is tried again.
        if (pair_visible(pair) == Visibility::visible) {
            save(pair, true);
            return pair;
        }
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(system_.check_every);
    }
    throw VirtualPortError("仮想COM " + pair.external_port + " ⇔ " + pair.internal_name + " のWindows登録を" +
                           net::seconds_text(system_.created_wait) +
                           "秒以内に確認できませんでした。デバイスマネージャーを確認してください。");
}

std::pair<bool, std::string> VirtualPortProvider::remove_persistent() {
    // Loaded without the visibility check, since a pair that Windows does not show is one the user
    // may well want to remove.
    const std::optional<VirtualPair> pair = load_existing(false);
    if (!pair) return {false, "Kavloの仮想COMは作成されていません。"};
    // The path comes from the state file or a search, so it has to pass the check before it is run
    // with administrator rights.
    const std::string tool = trusted_tool(pair->setupc);
    const int exit_code =
        run_elevated(tool, {"remove", std::to_string(pair->pair_id)}, fs::path(tool).parent_path(), tool);
    if (exit_code != 0) {
        throw VirtualPortError("仮想COMを削除できませんでした。com0comと管理者権限を確認してください。");
    }
    const auto deadline = Clock::now() + system_.removed_wait;
    while (true) {
        // Only a definite absence ends the wait; a failed setupc listing gives unknown and is
        // asked again. The record is cleared after that and not before, so if the ports linger,
        // the id is still there for another attempt.
        if (pair_visible(*pair) == Visibility::not_visible) {
            clear_state();
            return {true, pair->external_port + " ⇔ " + pair->internal_name + " を削除しました。"};
        }
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(system_.check_every);
    }
    throw VirtualPortError(
        "仮想COMの削除後もWindowsにポートが残っています。デバイスマネージャーを確認してください。");
}

// Removes nothing itself: it checks the recorded pair and returns a warning with the reason if the
// pair cannot be confirmed. An empty string means that the pair is visible or that none is
// recorded.
std::string cleanup_stale_virtual(const fs::path& data_root, VirtualComSystem system) {
    try {
        VirtualPortProvider provider(data_root, {}, std::move(system));
        provider.load_existing(true);
        return {};
    } catch (const std::exception& failure) {
        return std::string(VIRTUAL_STALE_WARNING) + "\n" + failure.what();
    }
}

}  // namespace kavlo::radio
