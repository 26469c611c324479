#pragma once
// The operating system's words for an error number, as users of the program
// see them.
#include <string>

#include "lib/base/result.hpp"

namespace kv {

// "No such file or directory (os error 2)".
std::string os_error_text(int err);

// An `io` error with the system's text for `err`.
Error io_error(int err);

}  // namespace kv
