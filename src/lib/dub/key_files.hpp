#pragma once
// The services' keys in the user's settings folder, where the pipeline reads
// them: "~/.kavrinvideo/<service>_key", one line. The folder is the user's
// alone (0700) and so is each key file (0600); a key is written whole under a
// part name and renamed into place, so the pipeline never reads half of one.
// The shell writes and removes keys but never reads one back.
#include <cstddef>
#include <string>
#include <string_view>

#include "lib/base/result.hpp"

namespace kv {

inline constexpr std::string_view kSettingsFolder = ".kavrinvideo";
// Far above any service's key; a paste of something else is refused.
inline constexpr std::size_t kMaxKeyBytes = 1024;

// "anthropic" and "elevenlabs": the services that have a key.
bool known_key_service(std::string_view service);

// The key as typed, trimmed of white space at both ends. Refused when
// nothing is left, when it is too long, not UTF-8, or holds a control
// character: the file is one line, and the pipeline hands the key to curl
// as a header line, where a line break would start a header of its own.
Result<std::string> clean_key(std::string_view typed);

// The settings folder under `home`, created when missing; a folder that
// others may read or enter is made the user's alone.
Result<std::string> key_folder(const std::string& home);

std::string key_path(const std::string& home, std::string_view service);

Status save_key(const std::string& home, std::string_view service, std::string_view key);

// Removes the key; one that is not there is removed already.
Status delete_key(const std::string& home, std::string_view service);

}  // namespace kv
