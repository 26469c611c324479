#pragma once
// The folders every outside program is looked up in when nothing comes
// before them: a Homebrew or /usr/local build wins over the system's.
#include <string_view>

namespace kv {

inline constexpr std::string_view kFixedProgramPath = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";

}  // namespace kv
