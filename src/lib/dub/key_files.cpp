/*
 * Stores each service's key as one file in a settings folder under the user's home. Saving checks
 * the service name, cleans the typed key, prepares the folder, then writes a temporary file and
 * renames it into place; a failure at any step before the rename leaves an earlier key as it was.
 * Deleting needs only the name check and the path.
 */
#include "lib/dub/key_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/base/os_error.hpp"
#include "lib/base/output_files.hpp"
#include "lib/base/paths.hpp"
#include "lib/base/text.hpp"

namespace kv {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kKeyMode = 0600;

// A fixed ASCII set, so trimming does not depend on the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

bool known_key_service(std::string_view service) { return service == "anthropic" || service == "elevenlabs"; }

Result<std::string> clean_key(std::string_view typed) {
    while (!typed.empty() && is_space(typed.front())) typed.remove_prefix(1);
    while (!typed.empty() && is_space(typed.back())) typed.remove_suffix(1);
    if (typed.empty()) return Error{ErrorCode::invalid_argument, "Anahtar boş."};
    // Measured after trimming and in bytes, so white space around a key does not count but a
    // non-ASCII letter counts more than once.
    if (typed.size() > kMaxKeyBytes)
        return Error{ErrorCode::invalid_argument,
                     "Anahtar çok uzun (en çok " + std::to_string(kMaxKeyBytes) + " bayt)."};
    if (!valid_utf8(typed)) return Error{ErrorCode::invalid_argument, "Anahtar geçerli bir metin değil."};
    // The cast keeps bytes from 0x80 up out of the control range where char is signed. Tabs and
    // line breaks inside the key are refused here, as trimming only reached the ends.
    for (const char c : typed)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return Error{ErrorCode::invalid_argument, "Anahtar tek satır olmalı, denetim karakteri içeremez."};
    return std::string(typed);
}

Result<std::string> key_folder(const std::string& home) {
    if (home.empty() || home.front() != '/') return Error{ErrorCode::environment, "HOME klasörü bilinmiyor"};
    const std::string folder = join_path(home, kSettingsFolder);
    // An existing entry is no error yet; what it is gets checked below.
    if (mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) return io_error(errno);
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link in the folder's place is refused with
    // ENOTDIR, even one that leads to a folder.
    if (lstat(folder.c_str(), &st) != 0) return io_error(errno);
    if (!S_ISDIR(st.st_mode)) return io_error(ENOTDIR);
    // All permission bits are compared, the special ones included: a folder found at 0755 is set
    // to 0700, one already at 0700 is left alone.
    if ((st.st_mode & 07777) != kFolderMode && chmod(folder.c_str(), kFolderMode) != 0) return io_error(errno);
    return folder;
}

std::string key_path(const std::string& home, std::string_view service) {
    return join_path(join_path(home, kSettingsFolder), std::string(service) + "_key");
}

Status save_key(const std::string& home, std::string_view service, std::string_view key) {
    // The name becomes part of a file name, so it must be a known one before any path is built
    // from it.
    if (!known_key_service(service)) return Error{ErrorCode::invalid_argument, "bilinmeyen servis: " + quote(service)};
    auto clean = clean_key(key);
    if (!clean) return clean.failure();
    auto folder = key_folder(home);
    if (!folder) return folder.failure().prefixed("anahtar klasörü hazırlanamadı: ");
    // The mode is given at creation, so the key is never written into a file with wider
    // permissions that are narrowed later.
    auto part = TemporaryFile::create(folder.value(), std::string(service) + "_key", kKeyMode);
    if (!part) return part.failure().prefixed("anahtar kaydedilemedi: ");
    if (auto written = part.value().write(clean.value() + "\n"); !written)
        return written.failure().prefixed("anahtar kaydedilemedi: ");
    if (auto placed = part.value().replace(key_path(home, service)); !placed)
        return placed.failure().prefixed("anahtar kaydedilemedi: ");
    return ok_status();
}

Status delete_key(const std::string& home, std::string_view service) {
    if (!known_key_service(service)) return Error{ErrorCode::invalid_argument, "bilinmeyen servis: " + quote(service)};
    // ENOENT covers a missing settings folder as well as a missing key, so deleting twice succeeds
    // both times.
    if (unlink(key_path(home, service).c_str()) != 0 && errno != ENOENT)
        return io_error(errno).prefixed("anahtar silinemedi: ");
    return ok_status();
}

}  // namespace kv
