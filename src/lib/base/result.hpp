#pragma once
// Errors travel as values with the system's own text; nothing throws across
// the GTK boundary. Beside its text every error carries a short code, so that
// the page can tell one kind of failure from another without reading words
// meant for the user.
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kv {

enum class ErrorCode {
    invalid_argument,   // a call's arguments are missing, mistyped or out of bounds
    not_allowed,        // outside the permission set or a scope, or a caller we do not serve
    not_found,          // no such command, bridge path, write or handed-out file
    unavailable,        // granted, but nothing behind it in this shell
    source_unknown,     // a file this window never saw loaded
    source_gone,        // a file it saw that has moved, changed or gone since
    source_unreadable,  // a source that is not a video we can read
    no_free_name,       // every numbered name is taken
    environment,        // HOME missing or not text
    io,                 // the system refused a file, folder or pipe operation
    start_failed,       // an outside program could not be started
    program_failed,     // an outside program ran and failed
    stopped,            // a job stopped on request, or refused because the window is closing
    stalled,            // an outside program that made no progress for too long, stopped
    internal,           // a worker that could not start or ended abnormally
};

// The code as it travels to the page: "invalid-argument", "source-unknown", …
std::string_view error_code_name(ErrorCode code);

struct Error {
    ErrorCode code;
    std::string text;

    // The same failure told with more context in front of the text.
    Error prefixed(std::string_view prefix) const { return Error{code, std::string(prefix) + text}; }
};

template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error e) : v_(std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    const Error& failure() const { return std::get<1>(v_); }
    const std::string& error() const { return failure().text; }
    ErrorCode error_code() const { return failure().code; }

private:
    std::variant<T, Error> v_;
};

// For operations that produce nothing but may fail.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace kv
