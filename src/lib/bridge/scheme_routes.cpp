/*
 * Sorts a request under the private scheme into a bridge call, a bridge write, a frame, an asset
 * or a refusal. It works from the given facts alone and changes nothing. For the two guarded
 * prefixes the sender is checked first, then the method, so a foreign page gets 403 whatever else
 * is wrong with its request.
 */
#include "lib/bridge/scheme_routes.hpp"

#include "lib/bridge/navigation_policy.hpp"
#include "lib/preview/frame_cache.hpp"

namespace kv {
namespace {

// From the page of window `main`, loaded from our own scheme, and (when the
// engine says) sent from that origin.
bool from_own_page(const SchemeRequestFacts& r, std::string_view own_origin) {
    if (!r.from_main_view || !is_own_page(r.page_uri, own_origin)) return false;
    // A missing Origin header passes on the strength of the page check; one that is present must
    // equal the origin exactly, without a path.
    return !r.origin || *r.origin == own_origin;
}

SchemeDecision refuse(int status, ErrorCode code, std::string text) {
    return SchemeDecision{SchemeRoute::refused, status, Error{code, std::move(text)}};
}

}  // namespace

SchemeDecision route_scheme_request(const SchemeRequestFacts& r, std::string_view own_origin) {
    const std::string_view path = r.path;
    if (path.starts_with(kBridgePrefix)) {
        if (!from_own_page(r, own_origin))
            return refuse(403, ErrorCode::not_allowed, "bridge calls are accepted only from the main window's page");
        if (r.method != "POST") return refuse(405, ErrorCode::invalid_argument, "bridge calls use POST");
        // The remainder is matched whole: "/__bridge/call/x" leaves "call/x" and ends in the 404.
        const std::string_view what = path.substr(kBridgePrefix.size());
        if (what == "call") return SchemeDecision{SchemeRoute::bridge_call};
        if (what == "write") return SchemeDecision{SchemeRoute::bridge_write};
        return refuse(404, ErrorCode::not_found, "unknown bridge path: " + std::string(what));
    }
    if (path.starts_with(kFramePrefix)) {
        if (!from_own_page(r, own_origin))
            return refuse(403, ErrorCode::not_allowed, "frames are served only to the main window's page");
        // An unknown (empty) method is let through for frames, whereas the bridge branch answers
        // it with 405.
        if (!r.method.empty() && r.method != "GET")
            return refuse(405, ErrorCode::invalid_argument, "frames are read with GET");
        return SchemeDecision{SchemeRoute::frame};
    }
    return SchemeDecision{SchemeRoute::asset};
}

}  // namespace kv
