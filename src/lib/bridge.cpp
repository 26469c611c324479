/*
 * Carries out operations a page asks for by name with JSON arguments, and steps file writes
 * through their requests. call picks the branch for the operation and either answers through
 * `respond` or hands `respond` on to a command or desktop service that answers in its place. A
 * write runs through begin_write, append_write and end_write, which find their state in `writes_`
 * by the request's id, so the request marked first has to come before the others.
 */
#include "lib/bridge.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "generated/app_info.hpp"
#include "lib/json_args.hpp"
#include "lib/os_error.hpp"

namespace kv {

Error command_not_found(const std::string& name) {
    return Error{ErrorCode::not_found, "command " + name + " not found"};
}

Bridge::Bridge(PermissionSet permissions, FileScope scope, DesktopServices desktop, CommandDispatchFn commands)
    : permissions_(std::move(permissions)),
      scope_(std::move(scope)),
      desktop_(std::move(desktop)),
      commands_(std::move(commands)) {}

namespace {
// An argument that may be left out; anything but a string counts as left out.
std::string optional_text(const json& args, const char* key) {
    // Arguments that are not an object, such as null, are treated as if nothing had been given.
    if (!args.is_object()) return {};
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Error not_allowed(std::string_view operation) { return Error{ErrorCode::not_allowed, not_allowed_text(operation)}; }

Error unavailable(const std::string& operation, std::string_view why) {
    return Error{ErrorCode::unavailable, operation + std::string(why)};
}
}  // namespace

// The name is resolved against its base folder first and the scope is checked on the result, so
// the path that is returned is the one that was checked.
Result<std::string> Bridge::file_path(const std::string& name, const std::string& base) const {
    auto joined = resolve_base_path(scope_.folders(), base, name);
    if (!joined) return joined;
    return scope_.check(joined.value());
}

// Takes the path and the optional base out of the JSON and goes through the overload above, so
// files.exists and begin_write share one scope check.
Result<std::string> Bridge::file_path(const std::string& op, const json& args) const {
    auto path = ArgumentReader::for_operation(args, op).text("path");
    if (!path) return path.failure();
    return file_path(path.value(), optional_text(args, "base"));
}

void Bridge::call(const std::string& window_label, const std::string& op, const json& args, Responder respond) {
    if (op == "command") {
        const std::string name = optional_text(args, "name");
        json cargs = args.is_object() && args.contains("args") ? args["args"] : json::object();
        // A false return means that no command took the name, and the not-found answer is then
        // given here. After a true return the answer is left to the command.
        if (!commands_ || !commands_(name, cargs, respond)) respond(command_not_found(name));
        return;
    }
    if (op == "files.abortWrite") {
        // Part of a write: the page gives up on one it started.
        if (!permissions_.allows(window_label, "files.write")) return respond(not_allowed("files.write"));
        writes_.abort(optional_text(args, "id"));
        return respond(json(nullptr));
    }
    // The grant is checked before the arguments are looked at, so an operation that is not allowed
    // gets the same refusal whatever it was sent.
    if (!permissions_.allows(window_label, op)) return respond(not_allowed(op));

    // The counter's value is used before it is stepped, so successive calls get successive ids.
    if (op == "events.listen") return respond(json{{"id", next_subscription_++}});
    if (op == "events.unlisten") return respond(json(nullptr));
    if (op == "files.exists") {
        auto path = file_path(op, args);
        if (!path) return respond(path.failure());
        struct stat st;
        // stat follows links, so a link whose target is gone counts as not existing.
        if (::stat(path.value().c_str(), &st) == 0) return respond(json(true));
        // ENOTDIR arises when a middle part of the path is a plain file, as in "/a.txt/b", so
        // nothing can exist there. Other errors, such as a folder that may not be searched, leave
        // the question open and are reported instead of answering false.
        if (errno == ENOENT || errno == ENOTDIR) return respond(json(false));
        return respond(io_error(errno));
    }
    if (op == "dialog.choose") {
        if (!desktop_.choose) return respond(unavailable(op, " is not available"));
        return desktop_.choose(args.is_object() ? args : json::object(), std::move(respond));
    }
    if (op == "desktop.reveal") {
        std::vector<std::string> paths;
        // Both arms of the conditional yield a temporary json, which this reference keeps alive to
        // the end of the block.
        const json& p = args.is_object() && args.contains("path") ? args["path"] : json();
        if (p.is_string())
            paths.push_back(p.get<std::string>());
        else if (p.is_array())
            for (const json& one : p)
                if (one.is_string()) paths.push_back(one.get<std::string>());
        // List items that are not strings have been skipped, so [3] arrives here empty and is
        // refused like a missing path.
        if (paths.empty())
            return respond(ArgumentReader::for_operation(args, op).error("path", "metin ya da metin dizisi olmalı"));
        // All paths are looked up before the service is called, so one missing path means that
        // none is revealed.
        for (const std::string& one : paths) {
            struct stat st;
            if (::stat(one.c_str(), &st) != 0) return respond(io_error(errno));
        }
        if (!desktop_.reveal) return respond(unavailable(op, " is not available"));
        return desktop_.reveal(paths, std::move(respond));
    }
    if (op == "desktop.open") {
        auto st = check_open_path(optional_text(args, "path"));
        return respond(st ? Result<json>(json(nullptr)) : Result<json>(st.failure()));
    }
    if (op == "desktop.openLink") {
        const std::string link = optional_text(args, "url");
        auto st = check_open_link(link);
        if (st && desktop_.open_link) st = desktop_.open_link(link);
        return respond(st ? Result<json>(json(nullptr)) : Result<json>(st.failure()));
    }
    if (op == "app.name") return respond(json(app_info::kName));
    if (op == "app.version") return respond(json(app_info::kVersion));
    // Granted, but this shell offers nothing behind it.
    respond(unavailable(op, " is not available in this shell"));
}

// The grant is checked for every request of a write. Only the first one resolves a path and opens
// the write; a later one must carry an id that is still active, or it is told that the write has
// not started.
Status Bridge::begin_write(const std::string& window_label, const WriteRequest& req) {
    if (!permissions_.allows(window_label, "files.write")) return not_allowed("files.write");
    if (req.first) {
        auto path = file_path(req.path, req.base);
        if (!path) return path.failure();
        return writes_.begin(req.id, path.value());
    }
    if (!writes_.active(req.id)) return write_not_started();
    return ok_status();
}

Status Bridge::append_write(const WriteRequest& req, const char* data, std::size_t size) {
    return writes_.append(req.id, data, size);
}

// Requests before the last are answered with null while the write stays open; the last one
// finishes it, and a failure there becomes the answer.
Result<json> Bridge::end_write(const WriteRequest& req) {
    if (!req.last) return json(nullptr);
    auto st = writes_.finish(req.id);
    if (!st) return st.failure();
    return json(nullptr);
}

void Bridge::abort_write(const std::string& id) { writes_.abort(id); }

}  // namespace kv
