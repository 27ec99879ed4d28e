#pragma once
// The transactional core of the updater: the package unpacked beside the installation and proved against
// its digests, the managed top-level names exchanged for the new ones with a rollback folder holding the
// old ones, the result proved again and self-checked, and everything put back on any failure.
//
// The swap survives the updater being killed at any instant: the rollback folder appears together with
// its journal (state "swapping"), every move is recorded there before it is made, kavlo.exe leaves last
// and arrives first, and the next run for the installation settles what it finds (settle_interrupted).

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "backup/update_package.h"

namespace kavlo::updater {

inline constexpr std::string_view STAGE_PREFIX = ".KavloUpdateStage-";
inline constexpr std::string_view STAGED_LABEL = "展開した更新ファイル";
inline constexpr std::string_view INSTALLED_LABEL = "更新後のKavloファイル";
inline constexpr std::string_view KEEP_MARKER_TEXT = "Automatic rollback failed; preserve this directory.";
inline constexpr std::chrono::seconds SELF_CHECK_LIMIT{45};

// A failure the user is shown: its text is a complete Japanese sentence (or several).
class UpdateFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(const std::string& text) { throw UpdateFailure(text); }

// The undo itself failed: the installation may hold a mix of both programs, and the rollback folder,
// marked to be kept, holds what did not go back. Nothing may be started then.
class RollbackKept : public UpdateFailure {
  public:
    RollbackKept(const std::string& text, std::filesystem::path folder)
        : UpdateFailure(text), folder_(std::move(folder)) {}
    const std::filesystem::path& folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
};

// The text of any failure as the user sees it.
std::string failure_text(const std::exception& failure);

// The beginning of the names of this installation's staging folders: STAGE_PREFIX, a digest of the
// resolved installation path (16 hexadecimal digits) and "-"; a random part follows.
std::string staging_prefix(const std::filesystem::path& target);
// A new staging folder beside the installation (owner-only).
std::filesystem::path make_staging_folder(const std::filesystem::path& target);
// Deletes staging folders an earlier run for this installation left behind (errors ignored).
void remove_leftover_staging(const std::filesystem::path& target);

// Unpacks the checked package, member by member from the archive that was checked, into the staging
// folder's subfolder "Kavlo" and verifies it there (label STAGED_LABEL). Returns that subfolder.
std::filesystem::path _extract_verified(const backup::CheckedUpdate& update,
                                        const std::filesystem::path& staging);

// Every listed path must be a regular file under `folder` with the listed SHA-256.
void _verify_tree(const backup::UpdateInfo& info, const std::filesystem::path& folder,
                  std::string_view label);

// Runs "{target}/kavlo.exe --update-self-check" in the installation, killed after `limit`; exit code 0
// is required.
void _runtime_self_check(const std::filesystem::path& target,
                         std::chrono::milliseconds limit = SELF_CHECK_LIMIT);

// Where the swap keeps what it needs besides the installation: the update's token (written into the
// journal) and the staging folder, in which the rollback folder is prepared before it appears.
struct SwapContext {
    std::string token;
    std::filesystem::path staging;
};

// Exchanges the roots and runs `verify` on the installation; on failure undoes and passes the failure
// on, or raises RollbackKept when the undo itself failed.
void _apply_staged(const std::filesystem::path& staged, const std::filesystem::path& target,
                   const std::vector<std::string>& managed_roots, const std::function<void()>& verify,
                   const std::vector<std::string>& remove_roots, const SwapContext& context);

// What an updater killed earlier left for this installation: a rollback folder whose journal says
// "swapping" is undone from its journal (RollbackKept when that fails), one that says "installed" or
// "undone" is deleted, and so is an empty one (garbage of an interrupted deletion). Folders of other
// installations and folders holding the keep marker stay.
void settle_interrupted(const std::filesystem::path& target);

}  // namespace kavlo::updater
