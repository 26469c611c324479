/*
 * Builds the PATH value for the pipeline's child programs, with the most specific folders first so
 * that their programs win over the system's. The executable's location and the environment come in
 * as arguments, and running_executable can supply the former.
 */
#include "lib/dub/program_path.hpp"

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "lib/base/paths.hpp"
#include "lib/process/fixed_path.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> own_program_folders(const std::string& executable, const GetEnvFn& env) {
    if (auto chosen = env("KAVRINVIDEO_PROGRAM_DIR")) {
        // Set but empty means no program folder at all; the folders near the executable are not
        // tried.
        if (chosen->empty()) return {};
        return {*chosen};
    }
    if (executable.empty()) return {};
    const fs::path folder = fs::path(executable).parent_path();
    std::vector<std::string> found;
    for (const fs::path& candidate : {folder / ".." / "lib" / "kavrinvideo", folder / "lib" / "kavrinvideo"}) {
        const std::string path = candidate.lexically_normal().string();
        if (is_directory(path)) found.push_back(path);
    }
    return found;
}

}  // namespace

std::string dubbing_program_path(const std::string& executable, const GetEnvFn& env) {
    std::vector<std::string> folders = own_program_folders(executable, env);
    const std::string home = env("HOME").value_or("");
    // A relative home would make the lookup depend on the current directory.
    if (!home.empty() && home.front() == '/') folders.push_back(join_path(home, ".local/bin"));
    std::string path;
    for (const std::string& folder : folders) {
        // An empty entry in a PATH stands for the current directory, so it is skipped too.
        if (folder.empty() || folder.find(':') != std::string::npos) continue;
        path += folder;
        path += ':';
    }
    return path + std::string(kFixedProgramPath);
}

std::string running_executable() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

}  // namespace kv
