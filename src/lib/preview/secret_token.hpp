#pragma once
// Names that stand in for a secret: a URL that carries one is as good as a
// key to what it names, so it must not be guessable by another local user.
#include <string>

#include "lib/base/result.hpp"

namespace kv {

// 128 bits from the kernel's random source, as 32 lower-case hex digits; the
// system's error when that source cannot be read.
Result<std::string> secret_token();

}  // namespace kv
