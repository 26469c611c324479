#pragma once
// `kaynak`: a URL from which the preview plays a file the page loaded, read
// from disk (see MediaServer for why not the page's own object URL).
//
// Takes {"source": {name, size, lastModified}} and answers {"url": "http://127.0.0.1:…"}.
// A file this window never saw is a `source_unknown` error, and the page then
// keeps its own object URL.
#include <string>
#include <string_view>

#include "lib/base/host.hpp"
#include "lib/preview/media_server.hpp"

namespace kv {

struct CommandContext;

inline constexpr std::string_view kSourceUrlCommand = "kaynak";

// Answers on the calling thread: the lookup is a stat and a table entry.
void start_source_url_command(const CommandContext& context, const json& args, Responder respond);

}  // namespace kv
