#pragma once
// Where the dubbing pipeline finds the programs it runs (whisper-cli, ffmpeg,
// curl, …): the PATH its job gets.
#include <string>

#include "lib/base/environment.hpp"

namespace kv {

// First the application's own program folder, where its whisper-cli is
// built or installed: "<folder of the executable>/../lib/kavrinvideo" when
// installed, "<folder of the executable>/lib/kavrinvideo" in the build tree,
// each only if it exists; KAVRINVIDEO_PROGRAM_DIR, when set, replaces both.
// Then "$HOME/.local/bin", then the fixed list. A folder whose name holds a
// ':' cannot stand in a PATH and is left out.
std::string dubbing_program_path(const std::string& executable, const GetEnvFn& env);

// The running program's own file, "" when the system does not say.
std::string running_executable();

}  // namespace kv
