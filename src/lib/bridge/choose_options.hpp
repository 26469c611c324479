#pragma once
// The options of `dialog.choose`, read and checked before any dialog opens:
// a malformed option from the page is refused with a text naming it.
//
//   multiple   boolean, optional (false): several files
//   directory  boolean, optional (false): folders instead of files
//   filters    array, optional: [{"name": string, "extensions": [string, ...]}]
#include <string>
#include <vector>

#include "lib/base/host.hpp"
#include "lib/base/result.hpp"

namespace kv {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct ChooseOptions {
    bool multiple = false;
    bool directory = false;
    std::vector<FileFilter> filters;
};

Result<ChooseOptions> read_choose_options(const json& options);

}  // namespace kv
