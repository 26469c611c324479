#include "lib/preview/sources.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "lib/base/paths.hpp"
#include "lib/base/text.hpp"

namespace kv {
namespace {

std::string base_name(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

struct FileFacts {
    std::uint64_t size;
    std::int64_t mtime_ms;
};

std::optional<FileFacts> regular_file_facts(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileFacts{static_cast<std::uint64_t>(st.st_size), modification_time_ms(st)};
}

}  // namespace

bool same_modification_time(std::int64_t reported_ms, std::int64_t mtime_ms) {
    if (reported_ms >= mtime_ms - 1 && reported_ms <= mtime_ms + 1) return true;
    // Whole seconds, possibly rounded down once more by a clock conversion.
    return reported_ms % 1000 == 0 && reported_ms <= mtime_ms && mtime_ms - reported_ms <= 1000;
}

void SourceRegistry::record(const std::string& path) {
    const auto facts = regular_file_facts(path);
    if (!facts) return;
    Entry entry{path, base_name(path), facts->size, facts->mtime_ms};
    std::lock_guard lock(mu_);
    std::erase_if(entries_, [&](const Entry& e) { return e.path == path; });
    entries_.push_back(std::move(entry));
}

bool SourceRegistry::was_recorded(const SourceKey& key) const {
    std::lock_guard lock(mu_);
    for (const auto& e : entries_)
        if (e.name == key.name && e.size == key.size && same_modification_time(key.last_modified_ms, e.mtime_ms))
            return true;
    return false;
}

std::optional<std::string> SourceRegistry::find(const SourceKey& key) const {
    std::vector<std::string> candidates;
    {
        std::lock_guard lock(mu_);
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            if (it->name == key.name && it->size == key.size &&
                same_modification_time(key.last_modified_ms, it->mtime_ms))
                candidates.push_back(it->path);
        }
    }
    // The file is looked at again outside the lock: it may have changed since
    // the page loaded it, and a stat may be slow on a network folder.
    for (const auto& path : candidates) {
        const auto now = regular_file_facts(path);
        if (now && now->size == key.size && same_modification_time(key.last_modified_ms, now->mtime_ms)) return path;
    }
    return std::nullopt;
}

Result<SourceKey> read_source_argument(const ArgumentReader& args) {
    auto source = args.object("source", "{name, size, lastModified} nesnesi olmalı");
    if (!source) return source.failure();
    const ArgumentReader fields = args.member_object(*source.value(), "source");
    SourceKey key;
    auto name = fields.text("name");
    if (!name) return name.failure();
    key.name = std::move(name.value());
    auto size = fields.integer("size");
    if (!size) return size.failure();
    if (size.value() < 0) return fields.error("size", "negatif olmayan bir tam sayı olmalı");
    key.size = static_cast<std::uint64_t>(size.value());
    auto modified = fields.integer("lastModified");
    if (!modified) return modified.failure();
    key.last_modified_ms = modified.value();
    return key;
}

Result<std::string> locate_source(const SourceRegistry& sources, const SourceKey& key) {
    if (auto path = sources.find(key)) return *path;
    if (sources.was_recorded(key))
        return Error{ErrorCode::source_gone,
                     "kaynak dosya bulunamadı: " + quote(key.name) +
                         " (taşınmış, silinmiş ya da değiştirilmiş olabilir; videoyu yeniden açın)"};
    return Error{ErrorCode::source_unknown, "kaynak dosyanın yeri bilinmiyor: " + quote(key.name) +
                                                " (pencereye dosya seçilerek ya da bırakılarak açılmadı)"};
}

}  // namespace kv
