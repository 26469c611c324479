#pragma once
// `kaynak`: a URL from which the preview plays a file the page loaded, read
// from disk (see MediaServer for why not the page's own object URL).
//
// Answers {"url": "http://127.0.0.1:…"} for the `source` the page names. A
// file this window never saw is a `source_unknown` error, and the page then
// keeps its own object URL.
#include "lib/commands/command.hpp"

namespace kv {

// Answers on the calling thread: the lookup is a stat and a table entry.
Result<json> run_source_url_command(const CommandCall& call);

}  // namespace kv
