#pragma once
// Reading ffprobe's JSON, whose objects may lack any member and whose numbers
// come as strings or numbers depending on the field.
#include <nlohmann/json.hpp>

namespace kv {

// The member `key` of `object`, or null when `object` is not an object or
// has no such member.
inline const nlohmann::json* probe_member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace kv
