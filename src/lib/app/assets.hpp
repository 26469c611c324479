#pragma once
// The asset store: the page compiled into the program, Brotli-compressed,
// decoded when it is served.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/result.hpp"

namespace kv {

struct StoredAsset {
    const unsigned char* data;
    std::size_t size;
    std::size_t raw_size;
    bool brotli;
    std::string mime;
};

struct ServedAsset {
    std::string key;
    std::string mime;
    std::string bytes;
};

class AssetStore {
public:
    void add(std::string key, StoredAsset asset);
    // The lookup of a request path: one leading slash off, empty means
    // index.html, then "x", "x.html", "x/index.html", else the page itself.
    std::optional<std::string> resolve_key(std::string_view request_path) const;
    Result<ServedAsset> serve(std::string_view request_path) const;
    const StoredAsset* find(const std::string& key) const;
    std::size_t size() const { return assets_.size(); }

private:
    std::map<std::string, StoredAsset> assets_;
};

Result<std::string> brotli_decode(const unsigned char* data, std::size_t size, std::size_t size_hint);

// The store as compiled into this program: "/index.html" only.
AssetStore builtin_assets();

}  // namespace kv
