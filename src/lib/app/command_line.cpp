/*
 * Reduces the arguments to one action and at most one video path, in a single pass from left to
 * right. Actions only rise in rank, from run through version and help to usage error, so the order
 * of options does not matter.
 */
#include "lib/app/command_line.hpp"

#include "lib/base/paths.hpp"
#include "lib/base/text.hpp"

namespace kv {

CommandLine parse_command_line(const std::vector<std::string>& args, const std::string& cwd) {
    CommandLine line;
    bool options_end = false;
    for (const std::string& arg : args) {
        // A lone "-" is too short to be an option and is taken as a path, as is "-x" after "--".
        const bool is_option = !options_end && arg.size() > 1 && arg[0] == '-';
        if (is_option && arg == "--") {
            options_end = true;
        } else if (is_option && arg == "--version") {
            if (line.action == CommandLine::Action::run) line.action = CommandLine::Action::version;
        } else if (is_option && (arg == "--help" || arg == "-h")) {
            if (line.action == CommandLine::Action::run || line.action == CommandLine::Action::version)
                line.action = CommandLine::Action::help;
        } else if (is_option) {
            // An unknown option outweighs every other: nothing runs on a line we misread.
            if (line.action != CommandLine::Action::usage_error) line.problem = "bilinmeyen seçenek: " + quote(arg);
            line.action = CommandLine::Action::usage_error;
        } else if (!line.video) {
            // Later paths fall through unused. Without a working directory a relative path stays
            // as given.
            line.video = arg.starts_with('/') || cwd.empty() ? arg : join_path(cwd, arg);
        }
    }
    return line;
}

std::string usage_text() {
    return "Kullanım: kavrinvideo [VİDEO]\n"
           "         kavrinvideo --version | --help\n"
           "\n"
           "VİDEO verilirse uygulama onu düzenleyicide açarak başlar; birden çok yol\n"
           "verilirse ilki açılır.\n";
}

}  // namespace kv
