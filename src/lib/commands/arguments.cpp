/*
 * Checks a call's JSON against a list of specs and builds a new object from what passes, which
 * CommandArgs then reads by name. read_members walks the specs and read_value checks one value,
 * and the two call each other to go down into objects and lists. The first refusal ends the walk
 * and is passed up unchanged. Scopes are not judged here: path_arguments gathers the paths for the
 * caller to check.
 */
#include "lib/commands/arguments.hpp"

#include "lib/base/json_args.hpp"

namespace kv {
namespace {

bool within(const ArgSpec& spec, std::int64_t value) { return value >= spec.min && value <= spec.max; }

// Words the limits by which ends are set: min 1 alone gives "en az 1 olmalı", and 1 to 128 with
// the unit " bayt" gives "1 ile 128 bayt arasında olmalı". The unit brings its own leading space.
std::string limit_text(const ArgSpec& spec, std::string_view unit) {
    if (spec.max == kNoLimit) return "en az " + std::to_string(spec.min) + std::string(unit) + " olmalı";
    if (spec.min == -kNoLimit) return "en çok " + std::to_string(spec.max) + std::string(unit) + " olmalı";
    return std::to_string(spec.min) + " ile " + std::to_string(spec.max) + std::string(unit) + " arasında olmalı";
}

Result<json> read_members(const ArgumentReader& reader, std::span<const ArgSpec> specs);

Result<json> read_value(const ArgumentReader& reader, const ArgSpec& spec, const std::string& label,
                        const json& value) {
    switch (spec.type) {
        case ArgType::text:
        case ArgType::path: {
            if (!value.is_string()) return reader.error(label, "metin olmalı");
            const auto& text = value.get_ref<const std::string&>();
            if (text.find('\0') != std::string::npos) return reader.error(label, "NUL karakteri içeremez");
            if (spec.type == ArgType::path && (text.empty() || text.front() != '/'))
                return reader.error(label, "mutlak bir yol olmalı");
            if (!within(spec, static_cast<std::int64_t>(text.size())))
                return reader.error(label, limit_text(spec, " bayt"));
            return value;
        }
        case ArgType::boolean:
            if (!value.is_boolean()) return reader.error(label, "true ya da false olmalı");
            return value;
        case ArgType::integer: {
            const auto n = integer_value(value);
            if (!n) return reader.error(label, "tam sayı olmalı");
            if (!within(spec, *n)) return reader.error(label, limit_text(spec, ""));
            // Stored anew as an integer, so that a value sent as 12.0 is no longer a
            // floating-point number when the handler reads it.
            return json(*n);
        }
        // The spec's min and max are not consulted for this type, so a range is the handler's to
        // check.
        case ArgType::number:
            if (!value.is_number()) return reader.error(label, "sayı olmalı");
            return value;
        case ArgType::object:
            if (!value.is_object()) return reader.error(label, spec.shape);
            return read_members(reader.member_object(value, label), spec.members);
        case ArgType::list: {
            if (!value.is_array() || !within(spec, static_cast<std::int64_t>(value.size())))
                return reader.error(label, spec.shape);
            json items = json::array();
            for (std::size_t k = 0; k < value.size(); ++k) {
                // Items have no names of their own, so a refusal points at the place: the second
                // number of the first segment is `segments[0][1]`. A list's spec must have an
                // entry in `members`, since front() needs one as soon as there is an item.
                auto item = read_value(reader, spec.members.front(), label + "[" + std::to_string(k) + "]", value[k]);
                if (!item) return item;
                items.push_back(std::move(item.value()));
            }
            return items;
        }
    }
    return reader.error(label, "tanınmıyor");
}

Result<json> read_members(const ArgumentReader& reader, std::span<const ArgSpec> specs) {
    json out = json::object();
    for (const ArgSpec& spec : specs) {
        const std::string name(spec.name);
        const json* value = reader.find(name.c_str());
        if (value == nullptr) {
            // No key is written, which is what makes has() false later.
            if (spec.optional) continue;
            return reader.error(name, "eksik");
        }
        auto read = read_value(reader, spec, name, *value);
        if (!read) return read;
        out[name] = std::move(read.value());
    }
    return out;
}

}  // namespace

bool CommandArgs::has(std::string_view name) const { return values_.contains(std::string(name)); }

const json& CommandArgs::at(std::string_view name) const { return values_.at(std::string(name)); }

// The reference points into this object's values and lasts no longer than they do, which matters
// for a temporary returned by member().
const std::string& CommandArgs::text(std::string_view name) const { return at(name).get_ref<const std::string&>(); }

bool CommandArgs::flag(std::string_view name) const { return has(name) && at(name).get<bool>(); }

std::int64_t CommandArgs::integer(std::string_view name) const { return at(name).get<std::int64_t>(); }

double CommandArgs::number(std::string_view name) const { return at(name).get<double>(); }

std::vector<std::string> CommandArgs::texts(std::string_view name) const {
    return at(name).get<std::vector<std::string>>();
}

CommandArgs CommandArgs::member(std::string_view name) const { return CommandArgs(at(name)); }

const json& CommandArgs::items(std::string_view name) const { return at(name); }

Result<CommandArgs> read_arguments(std::string_view command, std::span<const ArgSpec> specs, const json& args) {
    auto values = read_members(ArgumentReader::for_command(args, command), specs);
    if (!values) return values.failure();
    return CommandArgs(std::move(values.value()));
}

// Looks at the top level of the specs only: a path declared inside an object or a list would not
// be returned here, and so would not reach the scope check.
std::vector<PathArgument> path_arguments(std::span<const ArgSpec> specs, const CommandArgs& args) {
    std::vector<PathArgument> paths;
    for (const ArgSpec& spec : specs)
        if (spec.type == ArgType::path && args.has(spec.name)) paths.push_back({args.text(spec.name), spec.scope});
    return paths;
}

}  // namespace kv
