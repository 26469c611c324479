/*
 * Looks up one variable, telling an unset one (nothing) from one set empty.
 */
#include "lib/base/environment.hpp"

#include <cstdlib>

namespace kv {

std::optional<std::string> process_env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace kv
