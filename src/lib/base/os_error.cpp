#include "lib/base/os_error.hpp"

#include <cstring>

namespace kv {
namespace {

// strerror_r comes in two shapes depending on the C library's feature macros.
[[maybe_unused]] const char* error_message(const char* gnu_result, const char*) { return gnu_result; }
[[maybe_unused]] const char* error_message(int xsi_result, const char* buffer) {
    return xsi_result == 0 ? buffer : "Unknown error";
}

}  // namespace

std::string os_error_text(int err) {
    char buffer[256] = {0};
    const char* message = error_message(strerror_r(err, buffer, sizeof buffer), buffer);
    return std::string(message) + " (os error " + std::to_string(err) + ")";
}

Error io_error(int err) { return Error{ErrorCode::io, os_error_text(err)}; }

}  // namespace kv
