/*
 * Reads named values out of a JSON object and words the error when one is missing or of the wrong
 * type. The required reads go through one presence check before testing the type, and failures
 * share one message builder. Readers and the pointers they return refer to the caller's JSON,
 * which must outlive them.
 */
#include "lib/base/json_args.hpp"

#include <cmath>
#include <limits>

namespace kv {

ArgumentReader ArgumentReader::for_command(const json& args, std::string_view name) {
    return ArgumentReader(args, std::string(name) + " komutu", "");
}

ArgumentReader ArgumentReader::for_operation(const json& args, std::string_view name) {
    return ArgumentReader(args, std::string(name) + " işlemi", "");
}

// Prefixes add up: a reader made here for "crop" has the prefix "crop.", so a problem with its "x"
// is reported as `crop.x`. The caller passes the member already fetched; it is not looked up here.
ArgumentReader ArgumentReader::member_object(const json& object, std::string_view key) const {
    return ArgumentReader(object, owner_, prefix_ + std::string(key) + ".");
}

Error ArgumentReader::error(std::string_view key, std::string_view problem) const {
    return Error{ErrorCode::invalid_argument,
                 owner_ + ": `" + prefix_ + std::string(key) + "` argümanı " + std::string(problem)};
}

// A key holding JSON null still counts as found, so it fails later as a wrong type rather than as
// missing.
const json* ArgumentReader::find(const char* key) const {
    if (!args_.is_object()) return nullptr;
    const auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

Result<const json*> ArgumentReader::present(const char* key) const {
    const json* value = find(key);
    if (value == nullptr) return error(key, "eksik");
    return value;
}

Result<std::string> ArgumentReader::text(const char* key) const {
    auto value = present(key);
    if (!value) return value.failure();
    if (!value.value()->is_string()) return error(key, "metin olmalı");
    return value.value()->get<std::string>();
}

Result<std::string> ArgumentReader::os_text(const char* key) const {
    auto value = text(key);
    // A JSON string can carry NUL as an escape, so passing the text check is not enough.
    if (value && value.value().find('\0') != std::string::npos) return error(key, "NUL karakteri içeremez");
    return value;
}

Result<bool> ArgumentReader::boolean(const char* key) const {
    auto value = present(key);
    if (!value) return value.failure();
    if (!value.value()->is_boolean()) return error(key, "true ya da false olmalı");
    return value.value()->get<bool>();
}

Result<bool> ArgumentReader::optional_boolean(const char* key) const {
    // Only absence gives false; an explicit null goes on to the strict read and is an error.
    if (!find(key)) return false;
    return boolean(key);
}

Result<double> ArgumentReader::number(const char* key) const {
    auto value = present(key);
    if (!value) return value.failure();
    if (!value.value()->is_number()) return error(key, "sayı olmalı");
    return value.value()->get<double>();
}

Result<std::int64_t> ArgumentReader::integer(const char* key) const {
    auto value = present(key);
    if (!value) return value.failure();
    const auto n = integer_value(*value.value());
    if (!n) return error(key, "tam sayı olmalı");
    return *n;
}

Result<const json*> ArgumentReader::object(const char* key, std::string_view shape) const {
    auto value = present(key);
    // A missing key keeps its own error; `shape` is used only when the value is there but of
    // another type.
    if (value && !value.value()->is_object()) return error(key, shape);
    return value;
}

Result<const json*> ArgumentReader::array(const char* key, std::string_view shape) const {
    auto value = present(key);
    if (value && !value.value()->is_array()) return error(key, shape);
    return value;
}

std::optional<std::int64_t> integer_value(const json& value) {
    constexpr double kLimit = 9007199254740992.0;  // 2^53: beyond it JSON numbers lose integers
    // Must come before the signed case: the library's integer test is also true for unsigned
    // values, and one above the signed maximum, such as 9223372036854775808, would turn negative
    // there.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 3.0 gives 3, while 3.5 gives nothing. The limit, itself accepted, also keeps the cast
        // below within range. It binds only floats: whole numbers stored as integers passed above
        // with the full 64-bit range.
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > kLimit) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

}  // namespace kv
