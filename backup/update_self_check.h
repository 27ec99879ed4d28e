#pragma once
// The check the updater runs on a freshly installed program ("--update-self-check"): the update
// machinery must be present and work before the new version is trusted with the installation.

namespace kavlo::backup {

inline constexpr int SELF_CHECK_OK = 0;
inline constexpr int SELF_CHECK_FAILED = 91;

// Exercises the update machinery: the SHA-256 digest every package check relies on, against a known
// vector, then the update-package validation and the updater start. SELF_CHECK_OK only when every part
// is present and gives the expected answer, else SELF_CHECK_FAILED. Never throws, shows nothing.
int update_self_check() noexcept;

}  // namespace kavlo::backup
