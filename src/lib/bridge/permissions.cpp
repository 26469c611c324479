/*
 * Holds the built-in grants and answers whether a window may call an operation.
 * builtin_permissions flattens a table of groups into one Grant per operation, and find searches
 * that flat list by the operation's full name. allows adds the window's label to the test. The
 * scope kind is carried along in each grant but not applied here, so a granted operation may still
 * be refused for its argument.
 */
#include "lib/bridge/permissions.hpp"

#include <array>

namespace kv {
namespace {

struct GroupTable {
    // Copied into each grant of the row; the lookups below do not use it.
    std::string_view group;
    // One kind holds for the whole row, so a group with differing scopes takes several rows, as
    // "desktop" does with three.
    ScopeKind scope;
    // Full names including the prefix, since they are compared whole and the group is not put in
    // front.
    std::vector<std::string_view> operations;
};

// One table, group by group. Most of these the page never calls; they exist so
// that the grant list is complete and every call is checked against it.
std::vector<GroupTable> grant_table() {
    // The views in these rows point at string literals, which live as long as the program. Text
    // built at run time would dangle once the table is gone.
    return {
        {"command", ScopeKind::None, {"command.call"}},
        {"events", ScopeKind::None, {"events.listen", "events.unlisten", "events.emit", "events.emitTo"}},
        {"files", ScopeKind::Files, {"files.exists", "files.write", "files.mkdir", "files.open", "files.writeHandle"}},
        {"dialog", ScopeKind::None, {"dialog.choose", "dialog.save", "dialog.message"}},
        {"desktop", ScopeKind::Files, {"desktop.reveal"}},
        {"desktop", ScopeKind::OpenPath, {"desktop.open"}},
        {"desktop", ScopeKind::OpenLink, {"desktop.openLink"}},
        {"app",
         ScopeKind::None,
         {"app.name", "app.version", "app.identifier", "app.bundleKind", "app.shellVersion", "app.multiWindow",
          "app.addListener", "app.removeListener"}},
        {"window",
         ScopeKind::None,
         {"window.title",
          "window.theme",
          "window.innerSize",
          "window.outerSize",
          "window.innerPosition",
          "window.outerPosition",
          "window.scaleFactor",
          "window.cursorPosition",
          "window.currentMonitor",
          "window.primaryMonitor",
          "window.monitorFromPoint",
          "window.availableMonitors",
          "window.isAlwaysOnTop",
          "window.isClosable",
          "window.isDecorated",
          "window.isEnabled",
          "window.isFocused",
          "window.isFullscreen",
          "window.isMaximizable",
          "window.isMaximized",
          "window.isMinimizable",
          "window.isMinimized",
          "window.isResizable",
          "window.isVisible",
          "window.nativeHandle",
          "window.platformId",
          "window.list",
          "window.toggleMaximize"}},
        {"webview", ScopeKind::None, {"webview.list", "webview.position", "webview.size", "webview.toggleDevtools"}},
        {"menu", ScopeKind::None, {"menu.new",           "menu.append",
                                   "menu.prepend",       "menu.insert",
                                   "menu.remove",        "menu.removeAt",
                                   "menu.items",         "menu.get",
                                   "menu.popup",         "menu.createDefault",
                                   "menu.setAsAppMenu",  "menu.setAsWindowMenu",
                                   "menu.setAsHelpMenu", "menu.text",
                                   "menu.setText",       "menu.isEnabled",
                                   "menu.setEnabled",    "menu.setAccelerator",
                                   "menu.isChecked",     "menu.setChecked",
                                   "menu.setIcon",       "menu.setAsWindowsMenu"}},
        {"tray",
         ScopeKind::None,
         {"tray.new", "tray.getById", "tray.removeById", "tray.setIcon", "tray.setMenu", "tray.setTooltip",
          "tray.setTitle", "tray.setVisible", "tray.setTempDirPath", "tray.setIconAsTemplate",
          "tray.setShowMenuOnLeftClick", "tray.onClick"}},
        {"image", ScopeKind::None, {"image.new", "image.fromBytes", "image.fromPath", "image.size", "image.rgba"}},
        {"path",
         ScopeKind::None,
         {"path.join", "path.normalize", "path.resolve", "path.resolveDirectory", "path.basename", "path.dirname",
          "path.extname", "path.isAbsolute"}},
        {"resources", ScopeKind::None, {"resources.close"}},
    };
}

}  // namespace

// Returns a pointer into `grants`, valid only while the set lives and the list is not changed.
const Grant* PermissionSet::find(std::string_view operation) const {
    for (const Grant& g : grants)
        if (g.operation == operation) return &g;
    // Null stands for an unknown operation as well as one that was left out of the list.
    return nullptr;
}

// Both comparisons are exact: "files.write" from "main" passes with the built-in set, while
// "Files.write", or the same call from another label, does not. True says nothing about the path
// or link in the arguments.
bool PermissionSet::allows(std::string_view window_label, std::string_view operation) const {
    return window_label == window && find(operation) != nullptr;
}

PermissionSet builtin_permissions() {
    PermissionSet set{"main", {}};
    // The temporary table lives until the loop ends; the grants copy only views and the scope
    // kind, and the text behind the views outlasts it.
    for (const GroupTable& t : grant_table())
        for (std::string_view op : t.operations) set.grants.push_back(Grant{t.group, op, t.scope});
    return set;
}

std::string not_allowed_text(std::string_view operation) {
    return std::string(operation) + " not allowed: the operation is not in the page's permission set";
}

}  // namespace kv
