#pragma once
// The virtual COM pair that lets another program reach the radio through the CI-V relay: a com0com
// pair (CNCAn, the external end given to the other program; CNCBn, the internal end the relay opens),
// created and removed through com0com's setupc.exe with one elevation each and recorded in
// config/kavlo_virtual_com.json. The pair outlives every radio run; only the user removes it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "radio/serial_port.h"

namespace kavlo::platform {
class Elevator;
}

namespace kavlo::radio {

inline constexpr std::string_view VIRTUAL_STATE_FILE = "kavlo_virtual_com.json";
inline constexpr std::string_view VIRTUAL_WINDOWS_ONLY = "仮想COMはWindows版だけで使用できます。";
inline constexpr std::string_view VIRTUAL_STATE_UNREADABLE =
    "Kavloの仮想COM状態ファイルを解釈できません。削除して作り直してください。";
inline constexpr std::string_view VIRTUAL_NOT_CREATED = "未作成";
inline constexpr std::string_view VIRTUAL_STALE_WARNING =
    "Kavloの常設仮想COMを確認できません。設定 → 無線機設定で確認してください。";

struct VirtualPair {
    int pair_id = 0;
    std::string external_port;  // CNCAn's COM name, such as "COM208"
    std::string internal_name;  // CNCBn's COM name, or "CNCB" and n when none was recorded
    std::string setupc;
    // The device path the relay opens: "\\.\" and the name; a POSIX device path stays as it is.
    std::string internal_path() const;
    bool operator==(const VirtualPair&) const = default;
};

// Every failure here; the text is a complete message for the user.
class VirtualPortError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the pair needs of the computer. current() is the real one; tests give fake tools, a test
// elevator, a listing of their own and short waits.
struct VirtualComSystem {
    bool windows = false;
    SerialBackend serial;
    std::shared_ptr<platform::Elevator> elevator;
    std::vector<std::filesystem::path> program_files;  // %ProgramFiles%, %ProgramFiles(x86)% when set
    std::filesystem::path system_folder;               // where powershell.exe is taken from
    std::filesystem::path temp_folder;                 // the answer file of the elevated creation
    std::chrono::milliseconds created_wait{15000};
    std::chrono::milliseconds removed_wait{12000};
    std::chrono::milliseconds check_every{250};
    // Told the program and the tool path before each elevation prompt, so the user sees what asks.
    std::function<void(const std::string& program)> before_prompt;

    static VirtualComSystem current();
};

// The first that exists: the configured path, "setupc" then "setupc.exe" on the search path, then
// com0com/setupc.exe below each Program Files root. Empty text when none.
std::string find_setupc(const std::string& configured, const VirtualComSystem& system);

// "COM" and digits (trimmed, any case): the number.
std::optional<int> com_number(std::string_view port);
// The physical port's number plus 200 (0 for a name that is not a COM port), raised by 100 while busy.
int preferred_virtual_com(std::string_view physical, const std::set<int>& busy);
// (external, internal): the pair raised by 100 while either number is busy.
std::pair<int, int> preferred_virtual_pair(std::string_view physical, const std::set<int>& busy);

struct ToolRun {
    int exit_code = 0;
    std::string out;
    std::string err;
};
// Runs a program and never throws: exit code 124 with "{n}秒でタイムアウトしました。" after the time-out,
// the system's error number (or 1) when it cannot start.
ToolRun run_tool(const std::vector<std::string>& argv,
                 std::chrono::seconds timeout = std::chrono::seconds{20},
                 const std::filesystem::path& folder = {});
// setupc's "list" in its own folder: standard output, a line feed and standard error; empty text for
// an empty path. VirtualPortError when the run fails.
std::string setupc_list(const std::string& setupc, std::chrono::seconds timeout = std::chrono::seconds{8});

// A PowerShell single-quoted literal. PowerShell also takes U+2018..U+201B as single quotes, so each of
// them is doubled as well as "'".
std::string ps_quote(std::string_view value);
// The PowerShell text that makes the pair with setupc and writes "OK|n" or "ERROR|reason" to the answer
// file.
std::string creation_script(const std::string& setupc, const std::filesystem::path& answer,
                            const std::string& external, const std::string& internal);
// PowerShell's -EncodedCommand form of a script: base64 of its UTF-16LE bytes. No script file is left
// where another user could change it before the elevated run reads it.
std::string encoded_command(std::string_view script);

class VirtualPortProvider {
  public:
    VirtualPortProvider(std::filesystem::path data_root, std::string setupc = {},
                        VirtualComSystem system = VirtualComSystem::current());

    const std::filesystem::path& state_path() const { return state_path_; }
    const std::string& setupc() const { return setupc_; }

    // The saved pair, none without a state file; with `verify` the pair must be listed by the system.
    std::optional<VirtualPair> load_existing(bool verify = true) const;
    // (pair, "常設：COM208 ⇔ COM209"), (none, "未作成") or (none, the failure). Never throws.
    std::pair<std::optional<VirtualPair>, std::string> status() const;
    // Creates the pair for the physical port (one elevation) or returns the saved one.
    VirtualPair create_persistent(const std::string& physical_port);
    // (false, text) without a pair; (true, text) once the system no longer lists it.
    std::pair<bool, std::string> remove_persistent();

  private:
    enum class Visibility { visible, not_visible, unknown };
    std::optional<VirtualPair> read_pair() const;
    void save(const VirtualPair& pair, bool verified) const;
    void clear_state() const;
    std::vector<std::string> port_names() const;
    Visibility pair_visible(const VirtualPair& pair, std::string* why = nullptr) const;
    std::string trusted_tool(const std::string& setupc) const;
    int run_elevated(const std::filesystem::path& program, std::vector<std::string> arguments,
                     const std::filesystem::path& folder, const std::string& shown);

    std::filesystem::path data_root_;
    std::filesystem::path state_path_;
    std::string configured_;
    std::string setupc_;
    VirtualComSystem system_;
};

// The start-up check: empty text when there is no pair or it is listed, otherwise the warning, a line
// feed and the reason. Reads only; never throws.
std::string cleanup_stale_virtual(const std::filesystem::path& data_root,
                                  VirtualComSystem system = VirtualComSystem::current());

}  // namespace kavlo::radio
