#pragma once
// Reading a call's JSON arguments by name and exact JSON type, with the one
// text for an argument that is missing or wrong:
//   "kaydet komutu: `crop.x` argümanı tam sayı olmalı"
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/result.hpp"

namespace kv {

using json = nlohmann::json;

class ArgumentReader {
public:
    // Arguments of the program command `name` ("dublaj komutu: …").
    static ArgumentReader for_command(const json& args, std::string_view name);
    // Arguments of the bridge operation `name` ("files.exists işlemi: …").
    static ArgumentReader for_operation(const json& args, std::string_view name);

    // The member `key` of an object argument, read with labels under it
    // ("source.name").
    ArgumentReader member_object(const json& object, std::string_view key) const;

    // Each reads `key` and insists on its JSON type. An integer may arrive as
    // a number with a zero fraction, as JavaScript has only the one number type.
    Result<std::string> text(const char* key) const;
    // A text the operating system takes (a path, a program's argument), which
    // would silently end it at a NUL character: one with a NUL is refused.
    Result<std::string> os_text(const char* key) const;
    Result<bool> boolean(const char* key) const;
    // false when absent, and of the exact type when present.
    Result<bool> optional_boolean(const char* key) const;
    Result<double> number(const char* key) const;
    Result<std::int64_t> integer(const char* key) const;
    // An object or an array; `shape` says what it must be when it is not.
    Result<const json*> object(const char* key, std::string_view shape) const;
    Result<const json*> array(const char* key, std::string_view shape) const;

    // Nothing when `key` is absent (or the arguments are not an object).
    const json* find(const char* key) const;

    // The argument error for `key` (or any label below this reader's).
    Error error(std::string_view key, std::string_view problem) const;

private:
    ArgumentReader(const json& args, std::string owner, std::string prefix)
        : args_(args), owner_(std::move(owner)), prefix_(std::move(prefix)) {}
    Result<const json*> present(const char* key) const;

    const json& args_;
    std::string owner_;
    std::string prefix_;
};

// An integer that a JSON number stands for exactly, if any.
std::optional<std::int64_t> integer_value(const json& value);

}  // namespace kv
