#pragma once
// The program's command line: `kavrinvideo [VIDEO…]`, `--version`, `--help`.
// A video named there is opened as if the user had picked it; nothing else
// is read from the command line.
#include <optional>
#include <string>
#include <vector>

namespace kv {

struct CommandLine {
    enum class Action { run, version, help, usage_error };
    Action action = Action::run;
    std::optional<std::string> video;  // the first path given, made absolute
    std::string problem;               // for usage_error: what was wrong, in Turkish
};

// `args` without the program's own name; `cwd` makes a relative path absolute.
// Options come before "--"; everything after it is a path.
CommandLine parse_command_line(const std::vector<std::string>& args, const std::string& cwd);

// The short usage, one line per form.
std::string usage_text();

}  // namespace kv
