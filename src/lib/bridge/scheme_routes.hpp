#pragma once
// What the private URL scheme does with a request, decided from plain facts
// about it: the window layer gathers the facts and carries out the decision.
//
// The bridge's paths ("/__bridge/call", "/__bridge/write") and the frames of
// the timeline's strip ("/__kare/…", see preview/frame_cache.hpp) are served
// only to the page of the window `main` loaded from our own scheme;
// everything else under the scheme is the asset store's.
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/result.hpp"

namespace kv {

inline constexpr std::string_view kBridgePrefix = "/__bridge/";

// The header of a refused bridge call that carries the error's code beside
// its text in the body.
inline constexpr std::string_view kErrorCodeHeader = "X-Kavrin-Error";

struct SchemeRequestFacts {
    std::string path;                   // the request's path, "/__bridge/call"
    std::string method;                 // "POST"; empty when unknown
    bool from_main_view = false;        // made by the web view of the window `main`
    std::string page_uri;               // the page shown in that view; empty when none
    std::optional<std::string> origin;  // the request's Origin header, when it has one
};

enum class SchemeRoute { asset, bridge_call, bridge_write, frame, refused };

struct SchemeDecision {
    SchemeRoute route = SchemeRoute::asset;
    int status = 200;                             // the HTTP status of a refusal
    std::optional<Error> refusal = std::nullopt;  // why, for `refused`
};

// `own_origin`: "kavrin://localhost".
SchemeDecision route_scheme_request(const SchemeRequestFacts& request, std::string_view own_origin);

}  // namespace kv
