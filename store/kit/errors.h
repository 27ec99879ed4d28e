#pragma once
// The failure family of the store. Every message is a complete Japanese sentence that callers show
// unchanged. A user action catches StorageError, std::invalid_argument (InputError included) and
// std::system_error / std::filesystem::filesystem_error, shows the text and keeps the user's input.

#include <stdexcept>
#include <string>

namespace kavlo::store::kit {

// Base of every storage and file-store failure. Deliberately not an invalid-value or OS failure.
class StorageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The file was changed, replaced, created or removed by someone else since it was read.
class ExternalChange : public StorageError {
  public:
    using StorageError::StorageError;
};

// Log bytes that are not UTF-8, or a log with uninterpretable lines that is to be written.
class InvalidLog : public StorageError {
  public:
    using StorageError::StorageError;
};

// A value error that names the record field at fault ("date", "call", "remarks", ...).
class InputError : public std::invalid_argument {
  public:
    InputError(std::string field, const std::string& message)
        : std::invalid_argument(message), field(std::move(field)) {}
    std::string field;
};

}  // namespace kavlo::store::kit
