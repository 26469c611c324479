#pragma once
// The shell's side of the host bridge: every call from the page is checked
// against the permission set and the scopes before anything runs.
#include <functional>
#include <string>
#include <vector>

#include "lib/base/host.hpp"
#include "lib/bridge/choose_options.hpp"
#include "lib/bridge/file_writer.hpp"
#include "lib/bridge/permissions.hpp"
#include "lib/bridge/scope.hpp"

namespace kv {

// What the window layer provides. Each settles its responder exactly once.
struct DesktopServices {
    // The native open dialog; resolves with null, a path, or an array of paths.
    std::function<void(const ChooseOptions& options, Responder respond)> choose;
    std::function<void(const std::vector<std::string>& paths, Responder respond)> reveal;
    std::function<Status(const std::string& link)> open_link;
};

// Takes a program command; false when the name is not one of ours. Path
// arguments are checked against `scope` before anything runs.
using CommandDispatchFn =
    std::function<bool(const std::string& name, const json& args, const FileScope& scope, Responder respond)>;

// One piece of a write whose bytes come in the request body.
struct WriteRequest {
    std::string id;    // identifies one write across its pieces
    std::string path;  // name relative to `base`
    std::string base;
    bool first = false;
    bool last = false;
};

class Bridge {
public:
    Bridge(PermissionSet permissions, FileScope scope, DesktopServices desktop, CommandDispatchFn commands);

    // A JSON call: {"op": name, "args": {...}} for bridge operations, among
    // them "command.call" with {"name", "args"} for the program's commands.
    // Every call passes the one permission check, and every argument is
    // checked before anything runs; `respond` is called exactly once, and
    // nothing the page sends ends the process: a fault on the way settles
    // the call with an `internal` error instead.
    void call(const std::string& window_label, const std::string& op, const json& args, Responder respond);

    // Writes: begin_write checks the operation and the path, then the body's
    // bytes go to append_write, and end_write settles the piece.
    Status begin_write(const std::string& window_label, const WriteRequest& req);
    Status append_write(const WriteRequest& req, const char* data, std::size_t size);
    Result<json> end_write(const WriteRequest& req);
    void abort_write(const std::string& id);

    // The open dialog's picks join the file scope until the application ends.
    void add_picked(const std::string& path, bool is_directory) { scope_.allow_picked(path, is_directory); }
    const FileScope& scope() const { return scope_; }

private:
    void route(const std::string& window_label, const std::string& op, const json& args, const Responder& respond);
    Result<std::string> file_path(const std::string& op, const json& args) const;
    Result<std::string> file_path(const std::string& name, const std::string& base) const;

    PermissionSet permissions_;
    FileScope scope_;
    DesktopServices desktop_;
    CommandDispatchFn commands_;
    PendingWrites writes_;
    int next_subscription_ = 1;
};

Error command_not_found(const std::string& name);

}  // namespace kv
