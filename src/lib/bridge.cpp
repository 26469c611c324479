#include "lib/bridge.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "lib/child_process.hpp"

namespace kv {

std::string command_not_found_text(const std::string& name) { return "command " + name + " not found"; }

Bridge::Bridge(PermissionSet permissions, FileScope scope, DesktopServices desktop, CommandDispatchFn commands)
    : permissions_(std::move(permissions)),
      scope_(std::move(scope)),
      desktop_(std::move(desktop)),
      commands_(std::move(commands)) {}

namespace {
std::string string_arg(const json& args, const char* key) {
    if (!args.is_object()) return {};
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

Result<std::string> Bridge::file_path(const std::string& name, const std::string& base) const {
    auto joined = resolve_base_path(scope_.folders(), base, name);
    if (!joined) return joined;
    return scope_.check(joined.value());
}

Result<std::string> Bridge::file_path(const json& args) const {
    if (!args.is_object() || !args.contains("path") || !args["path"].is_string())
        return Error{"missing required argument `path`"};
    return file_path(args["path"].get<std::string>(), string_arg(args, "base"));
}

void Bridge::call(const std::string& window_label, const std::string& op, const json& args, Responder respond) {
    if (op == "command") {
        const std::string name = string_arg(args, "name");
        json cargs = args.is_object() && args.contains("args") ? args["args"] : json::object();
        if (!commands_ || !commands_(name, cargs, respond)) respond(Error{command_not_found_text(name)});
        return;
    }
    if (op == "files.abortWrite") {
        // Part of a write: the page gives up on one it started.
        if (!permissions_.allows(window_label, "files.write")) return respond(Error{not_allowed_text("files.write")});
        writes_.abort(string_arg(args, "id"));
        return respond(json(nullptr));
    }
    if (!permissions_.allows(window_label, op)) return respond(Error{not_allowed_text(op)});

    if (op == "events.listen") return respond(json{{"id", next_subscription_++}});
    if (op == "events.unlisten") return respond(json(nullptr));
    if (op == "files.exists") {
        auto path = file_path(args);
        if (!path) return respond(Error{path.error()});
        struct stat st;
        if (::stat(path.value().c_str(), &st) == 0) return respond(json(true));
        if (errno == ENOENT || errno == ENOTDIR) return respond(json(false));
        return respond(Error{os_error_text(errno)});
    }
    if (op == "dialog.choose") {
        if (!desktop_.choose) return respond(Error{"dialog.choose is not available"});
        return desktop_.choose(args.is_object() ? args : json::object(), std::move(respond));
    }
    if (op == "desktop.reveal") {
        std::vector<std::string> paths;
        const json& p = args.is_object() && args.contains("path") ? args["path"] : json();
        if (p.is_string()) paths.push_back(p.get<std::string>());
        else if (p.is_array())
            for (const json& one : p)
                if (one.is_string()) paths.push_back(one.get<std::string>());
        if (paths.empty()) return respond(Error{"missing required argument `path`"});
        for (const std::string& one : paths) {
            struct stat st;
            if (::stat(one.c_str(), &st) != 0) return respond(Error{os_error_text(errno)});
        }
        if (!desktop_.reveal) return respond(Error{"desktop.reveal is not available"});
        return desktop_.reveal(paths, std::move(respond));
    }
    if (op == "desktop.open") {
        auto st = check_open_path(string_arg(args, "path"));
        return respond(st ? Result<json>(json(nullptr)) : Result<json>(Error{st.error()}));
    }
    if (op == "desktop.openLink") {
        const std::string link = string_arg(args, "url");
        auto st = check_open_link(link);
        if (st && desktop_.open_link) st = desktop_.open_link(link);
        return respond(st ? Result<json>(json(nullptr)) : Result<json>(Error{st.error()}));
    }
    if (op == "app.name") return respond(json("KavrinVideo"));
    if (op == "app.version") return respond(json("0.3.5"));
    // Granted, but this shell offers nothing behind it.
    respond(Error{op + " is not available in this shell"});
}

Status Bridge::begin_write(const std::string& window_label, const WriteRequest& req) {
    if (!permissions_.allows(window_label, "files.write")) return Error{not_allowed_text("files.write")};
    if (req.first) {
        auto path = file_path(req.path, req.base);
        if (!path) return Error{path.error()};
        return writes_.begin(req.id, path.value());
    }
    if (!writes_.active(req.id)) return Error{"write was not started or has already ended"};
    return ok_status();
}

Status Bridge::append_write(const WriteRequest& req, const char* data, std::size_t size) {
    return writes_.append(req.id, data, size);
}

Result<json> Bridge::end_write(const WriteRequest& req) {
    if (!req.last) return json(nullptr);
    auto st = writes_.finish(req.id);
    if (!st) return Error{st.error()};
    return json(nullptr);
}

void Bridge::abort_write(const std::string& id) { writes_.abort(id); }

}  // namespace kv
