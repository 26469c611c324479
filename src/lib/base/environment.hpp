#pragma once
// Reading the environment through a function, so that what depends on it can
// be tried with environments of a test's own.
#include <functional>
#include <optional>
#include <string>

namespace kv {

using GetEnvFn = std::function<std::optional<std::string>(const std::string&)>;

// This process's environment.
std::optional<std::string> process_env(const std::string& name);

}  // namespace kv
