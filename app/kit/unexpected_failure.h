#pragma once
// The one report of an exception that no handler expected: written to the diagnostic log and shown to
// the user, and the program goes on. Slots of ours are connected through `guarded`, which hands an
// escaping exception to the report before it can enter Qt's own frames (Qt's widget libraries are
// built without exception support, so unwinding through them skips their clean-up); the application
// object's notify catches whatever still escapes an event handler and reports it the same way.

#include <exception>
#include <type_traits>
#include <utility>

namespace kavlo::app::kit {

class Prompter;

// Logs and shows the failure (message boxes over the active window, or the prompter set below).
// Never throws.
void report_unexpected(const std::exception_ptr& error) noexcept;

// Where report_unexpected shows the failure; message boxes when null. Returns the one it replaces.
Prompter* set_failure_prompter(Prompter* prompter);

// A slot that reports an exception instead of letting it leave: connect(sender, &Signal, context,
// guarded([this] { ... })). The result takes only argument lists the slot takes, so Qt hands it the
// leading signal arguments the slot wants and never the private-signal tag of signals such as
// QThread::finished, which a queued call passes as a null reference.
template <class Slot>
auto guarded(Slot slot) {
    return [slot = std::move(slot)]<class... Args>(
        Args && ... args) mutable requires std::is_invocable_v<Slot&, Args...> {
        try {
            slot(std::forward<Args>(args)...);
        } catch (...) {
            report_unexpected(std::current_exception());
        }
    };
}

}  // namespace kavlo::app::kit
