/*
 * Gives each ErrorCode the fixed text by which the page tells failures apart, so changing a string
 * here changes what the page sees.
 */
#include "lib/base/result.hpp"

namespace kv {

std::string_view error_code_name(ErrorCode code) {
    // There is no default label, so a compiler with switch warnings on can point out an enumerator
    // that has no text yet.
    switch (code) {
        case ErrorCode::invalid_argument:
            return "invalid-argument";
        case ErrorCode::not_allowed:
            return "not-allowed";
        case ErrorCode::not_found:
            return "not-found";
        case ErrorCode::unavailable:
            return "unavailable";
        case ErrorCode::source_unknown:
            return "source-unknown";
        case ErrorCode::source_gone:
            return "source-gone";
        case ErrorCode::source_unreadable:
            return "source-unreadable";
        case ErrorCode::no_free_name:
            return "no-free-name";
        case ErrorCode::environment:
            return "environment";
        case ErrorCode::io:
            return "io";
        case ErrorCode::start_failed:
            return "start-failed";
        case ErrorCode::program_failed:
            return "program-failed";
        case ErrorCode::stopped:
            return "stopped";
        case ErrorCode::stalled:
            return "stalled";
        case ErrorCode::internal:
            return "internal";
    }
    // Reached only by a value outside the enumerators, which a cast can produce.
    return "internal";
}

}  // namespace kv
