#pragma once
// The typed arguments of the program's commands. Each command's row declares
// them (name, JSON type, optional or not, limits); they are read and refused
// here, in one place, with the one argument error
//   "kaydet komutu: `crop.x` argümanı tam sayı olmalı"
// before any handler runs, and a handler then reads values that are known to
// be there and of their type.
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/host.hpp"
#include "lib/base/result.hpp"
#include "lib/bridge/permissions.hpp"

namespace kv {

enum class ArgType {
    text,     // a string; one holding a NUL is refused, as the system would cut it there
    path,     // a text that is an absolute path, inside the scope its ArgSpec names
    boolean,  // true or false
    integer,  // a whole number (JavaScript may send it as 12.0)
    number,   // any JSON number
    object,   // an object with the members declared in `members`
    list,     // an array whose items all follow `members[0]`
};

inline constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

struct ArgSpec {
    std::string_view name;
    ArgType type = ArgType::text;
    bool optional = false;
    // Inclusive limits: an integer's value, a text's bytes, a list's items.
    std::int64_t min = -kNoLimit;
    std::int64_t max = kNoLimit;
    // For an object or a list: what it must be, said when it is not
    // ("{x, y, w, h} nesnesi olmalı"), and its members or its items' spec.
    std::string_view shape = {};
    std::span<const ArgSpec> members = {};
    // For a path: the scope it must lie in, checked before the handler runs
    // (ScopeKind::Files: the rule of the bridge's file operations).
    ScopeKind scope = ScopeKind::None;
};

// One call's arguments, read against their specs. Asking for a name that the
// specs do not declare (or an optional one left out, other than a flag) is a
// fault of the handler, and throws.
class CommandArgs {
public:
    CommandArgs() = default;
    explicit CommandArgs(json values) : values_(std::move(values)) {}

    bool has(std::string_view name) const;
    const std::string& text(std::string_view name) const;  // a text or a path
    bool flag(std::string_view name) const;                // false when left out
    std::int64_t integer(std::string_view name) const;
    double number(std::string_view name) const;
    std::vector<std::string> texts(std::string_view name) const;  // a list of texts
    CommandArgs member(std::string_view name) const;              // an object
    const json& items(std::string_view name) const;               // a list, as read

private:
    const json& at(std::string_view name) const;
    json values_ = json::object();
};

// Reads `args` against `specs`, in their order: the first argument missing,
// of the wrong type or outside its limits is named in the refusal
// (`invalid_argument`). Arguments the specs do not declare are dropped.
Result<CommandArgs> read_arguments(std::string_view command, std::span<const ArgSpec> specs, const json& args);

// The path arguments present in `args` with the scope each must lie in.
struct PathArgument {
    std::string path;
    ScopeKind scope;
};
std::vector<PathArgument> path_arguments(std::span<const ArgSpec> specs, const CommandArgs& args);

}  // namespace kv
