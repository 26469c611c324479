#pragma once
// The page's fixed grant list: which bridge operations the window `main` may call.
#include <string>
#include <string_view>
#include <vector>

namespace kv {

enum class ScopeKind { None, Files, OpenPath, OpenLink };

struct Grant {
    std::string_view group;
    std::string_view operation;
    ScopeKind scope;
};

struct PermissionSet {
    std::string window;  // the one window the grants are bound to
    std::vector<Grant> grants;

    const Grant* find(std::string_view operation) const;
    bool allows(std::string_view window_label, std::string_view operation) const;
};

PermissionSet builtin_permissions();

// The refusal for an operation that is not granted (or unknown).
std::string not_allowed_text(std::string_view operation);

}  // namespace kv
