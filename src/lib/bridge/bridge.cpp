/*
 * Answers the operations a page asks for, checking the grant first, then the arguments, then, for
 * file paths and reveals, the folder scope. call wraps route so that a request gets at most one
 * answer and an exception becomes an error answer. route replies itself or passes the responder to
 * a command or desktop service. Writes run beside this through begin_write, append_write and
 * end_write, which share `writes_` with files.abortWrite and find their entry by id.
 */
#include "lib/bridge/bridge.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "generated/app_info.hpp"
#include "lib/base/json_args.hpp"
#include "lib/base/os_error.hpp"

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

Error not_allowed(std::string_view operation) { return Error{ErrorCode::not_allowed, not_allowed_text(operation)}; }

// `why` has to bring its own leading space, as the texts passed in below do.
Error unavailable(const std::string& operation, std::string_view why) {
    return Error{ErrorCode::unavailable, operation + std::string(why)};
}

// A text argument that may be left out ("" then).
Result<std::string> optional_os_text(const ArgumentReader& args, const char* key) {
    // Only a missing argument becomes ""; one that is present has to pass os_text, so a wrong
    // value is reported and not taken as left out.
    if (!args.find(key)) return std::string();
    return args.os_text(key);
}

// `desktop.reveal`'s path: one absolute path or a list of them.
Result<std::vector<std::string>> reveal_paths_of(const ArgumentReader& args) {
    const json* p = args.find("path");
    // Pointers into the caller's JSON, which outlives this function, let a single string and a
    // list share the loop below. An empty list falls through to the error.
    std::vector<const json*> items;
    if (p && p->is_string())
        items.push_back(p);
    else if (p && p->is_array() && !p->empty())
        for (const json& one : *p) items.push_back(&one);
    else
        return args.error("path", "metin ya da metin dizisi olmalı");
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < items.size(); ++k) {
        // The label points at the failing item: for ["/a", 3] the error names path[1].
        const std::string label = p->is_array() ? "path[" + std::to_string(k) + "]" : "path";
        if (!items[k]->is_string()) return args.error(label, "metin olmalı");
        std::string path = items[k]->get<std::string>();
        // System calls read a path only up to its first NUL, so a text holding one could be
        // checked as one path and used as another.
        if (path.find('\0') != std::string::npos) return args.error(label, "NUL karakteri içeremez");
        if (path.empty() || path.front() != '/') return args.error(label, "mutlak bir yol olmalı");
        paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace

// The scope check comes after the base has been applied, because a relative name says nothing
// about where it leads until then.
Result<std::string> Bridge::file_path(const std::string& name, const std::string& base) const {
    auto joined = resolve_base_path(scope_.folders(), base, name);
    if (!joined) return joined;
    return scope_.check(joined.value());
}

Result<std::string> Bridge::file_path(const std::string& op, const json& args) const {
    const ArgumentReader reader = ArgumentReader::for_operation(args, op);
    auto path = reader.os_text("path");
    if (!path) return path.failure();
    // A failed base ends the call here; going on with "" would resolve the name differently from
    // what the page asked.
    auto base = optional_os_text(reader, "base");
    if (!base) return base.failure();
    return file_path(path.value(), base.value());
}

void Bridge::call(const std::string& window_label, const std::string& op, const json& args, Responder respond) {
    // The flag lives on the heap and is shared because the responder is copied: a command or a
    // dialog may keep a copy and answer after call has returned, and all copies have to agree on
    // whether an answer was given.
    auto settled = std::make_shared<std::atomic<bool>>(false);
    Responder once = [settled, respond = std::move(respond)](Result<json> result) {
        // exchange returns the old value, so only the first answer sees false and gets through,
        // even when two threads answer at the same moment. Later ones are dropped silently.
        if (!settled->exchange(true)) respond(std::move(result));
    };
    try {
        // `once` is passed by reference and not moved, so the handlers below can still use it.
        // They cover only what is thrown while route is running, not what a service throws in a
        // later callback.
        route(window_label, op, args, once);
    } catch (const std::exception& e) {
        // If route had already answered before it threw, the flag drops this second answer.
        once(Error{ErrorCode::internal, op + " işlemi beklenmedik biçimde sona erdi: " + e.what()});
    } catch (...) {
        once(Error{ErrorCode::internal, op + " işlemi beklenmedik biçimde sona erdi"});
    }
}

void Bridge::route(const std::string& window_label, const std::string& op, const json& args, const Responder& respond) {
    // Giving up on a write is part of writing.
    std::string_view granted = op;
    // The grant is looked up under files.write, while a refusal still names the operation the page
    // called.
    if (op == "files.abortWrite") granted = "files.write";
    if (!permissions_.allows(window_label, granted)) return respond(not_allowed(op));

    const ArgumentReader reader = ArgumentReader::for_operation(args, op);
    if (op == "command.call") {
        auto name = reader.text("name");
        if (!name) return respond(name.failure());
        const json* command_args = reader.find("args");
        // False from the dispatcher means that no command has this name. A command called without
        // "args" receives an empty object.
        if (!commands_ || !commands_(name.value(), command_args ? *command_args : json::object(), scope_, respond))
            respond(command_not_found(name.value()));
        return;
    }
    if (op == "files.abortWrite") {
        auto id = reader.text("id");
        if (!id) return respond(id.failure());
        writes_.abort(id.value());
        return respond(json(nullptr));
    }
    if (op == "events.listen") {
        // The event name must be there as text, but the id does not depend on it: it comes from
        // one counter shared by all events.
        if (auto event = reader.text("event"); !event) return respond(event.failure());
        return respond(json{{"id", next_subscription_++}});
    }
    if (op == "events.unlisten") {
        if (auto event = reader.text("event"); !event) return respond(event.failure());
        if (auto id = reader.integer("id"); !id) return respond(id.failure());
        return respond(json(nullptr));
    }
    if (op == "files.exists") {
        auto path = file_path(op, args);
        if (!path) return respond(path.failure());
        struct stat st;
        if (::stat(path.value().c_str(), &st) == 0) return respond(json(true));
        // ENOTDIR means that a middle part of the path is not a folder, so the file cannot exist.
        // An error such as EACCES proves neither answer and is passed on as a failure.
        if (errno == ENOENT || errno == ENOTDIR) return respond(json(false));
        return respond(io_error(errno));
    }
    if (op == "dialog.choose") {
        auto options = read_choose_options(args);
        // Options are checked before the service is, so a badly formed request gets the same error
        // whether or not a dialog is available.
        if (!options) return respond(options.failure());
        if (!desktop_.choose) return respond(unavailable(op, " is not available"));
        return desktop_.choose(options.value(), respond);
    }
    if (op == "desktop.reveal") {
        auto paths = reveal_paths_of(reader);
        if (!paths) return respond(paths.failure());
        // Whether a path lies in the scope is decided before whether it
        // exists, so a refusal never tells whether a file is there.
        for (const std::string& one : paths.value())
            if (auto inside = scope_.check(one); !inside) return respond(inside.failure());
        // Kept apart from the loop above: in a merged loop, a missing path early in the list would
        // be reported before a later path outside the scope was refused. It also makes the request
        // all or nothing, as one failed lookup keeps the service from being called.
        for (const std::string& one : paths.value()) {
            struct stat st;
            if (::stat(one.c_str(), &st) != 0) return respond(io_error(errno));
        }
        if (!desktop_.reveal) return respond(unavailable(op, " is not available"));
        return desktop_.reveal(paths.value(), respond);
    }
    if (op == "desktop.open") {
        auto path = reader.text("path");
        if (!path) return respond(path.failure());
        auto st = check_open_path(path.value());
        return respond(st ? Result<json>(json(nullptr)) : Result<json>(st.failure()));
    }
    if (op == "desktop.openLink") {
        auto link = reader.os_text("url");
        if (!link) return respond(link.failure());
        auto st = check_open_link(link.value());
        // The desktop gets the link only after the check has passed, and its own status then
        // replaces the check's as the answer.
        if (st && desktop_.open_link) st = desktop_.open_link(link.value());
        return respond(st ? Result<json>(json(nullptr)) : Result<json>(st.failure()));
    }
    if (op == "app.name") return respond(json(app_info::kName));
    if (op == "app.version") return respond(json(app_info::kVersion));
    // Granted, but this shell offers nothing behind it.
    respond(unavailable(op, " is not available in this shell"));
}

Status Bridge::begin_write(const std::string& window_label, const WriteRequest& req) {
    if (!permissions_.allows(window_label, "files.write")) return not_allowed("files.write");
    // Only the first request of a write carries a path that is used; it is resolved and checked
    // against the scope once, and later requests reach the file through their id alone.
    if (req.first) {
        auto path = file_path(req.path, req.base);
        if (!path) return path.failure();
        return writes_.begin(req.id, path.value());
    }
    // Catches a request whose write was never begun, or has been finished or aborted in the
    // meantime, before any data is appended.
    if (!writes_.active(req.id)) return write_not_started();
    return ok_status();
}

Status Bridge::append_write(const WriteRequest& req, const char* data, std::size_t size) {
    return writes_.append(req.id, data, size);
}

Result<json> Bridge::end_write(const WriteRequest& req) {
    // Null here only acknowledges the request. Whether the whole write succeeded is known from the
    // answer to the last one, which carries the result of finish.
    if (!req.last) return json(nullptr);
    auto st = writes_.finish(req.id);
    if (!st) return st.failure();
    return json(nullptr);
}

void Bridge::abort_write(const std::string& id) { writes_.abort(id); }

}  // namespace kv
