// The private URL scheme: serves the page from the asset store and carries the
// host bridge's calls. Bridge calls are answered only for the window `main`
// showing a page of this scheme.
#include <cstring>
#include <vector>

#include "gtk/gobject.hpp"
#include "gtk/window_state.hpp"

namespace kv::gtk {
namespace {

constexpr const char* kBridgePrefix = "/__bridge/";

void finish(WebKitURISchemeRequest* request, int status, const char* mime, std::string body) {
    auto* bytes = g_bytes_new(body.data(), body.size());
    GRef<GInputStream> stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GRef<WebKitURISchemeResponse> response =
        GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), body.size()));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), mime);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_result(WebKitURISchemeRequest* request, const Result<json>& result) {
    if (result) finish(request, 200, "application/json", js_literal(result.value()));
    else finish(request, 400, "text/plain; charset=utf-8", result.error());
}

// Is this request from the page of window `main`, loaded from our own scheme?
bool from_main_page(const Shell& shell, WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    if (!view || view != shell.view) return false;
    const char* page = webkit_web_view_get_uri(view);
    const std::string prefix = shell.origin + "/";
    if (!page || std::strncmp(page, prefix.c_str(), prefix.size()) != 0) return false;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        const char* origin = soup_message_headers_get_one(headers, "Origin");
        if (origin && shell.origin != origin) return false;
    }
    return true;
}

std::string query_value(const char* uri, const char* key) {
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_QUERY, nullptr);
    if (!parsed) return {};
    std::string value;
    if (const char* query = g_uri_get_query(parsed)) {
        GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_WWW_FORM, nullptr);
        if (params) {
            if (auto* v = static_cast<const char*>(g_hash_table_lookup(params, key))) value = v;
            g_hash_table_unref(params);
        }
    }
    g_uri_unref(parsed);
    return value;
}

// Reads a small request body (a JSON call) whole.
Result<std::string> read_body(WebKitURISchemeRequest* request) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    std::string out;
    if (!body) return out;
    GRef<GInputStream> owned = GRef<GInputStream>::adopt(body);
    char buf[65536];
    for (;;) {
        GErrorHolder err;
        gssize n = g_input_stream_read(body, buf, sizeof buf, nullptr, err.out());
        if (n < 0) return Error{err.message()};
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

void handle_call(Shell& shell, WebKitURISchemeRequest* request) {
    auto body = read_body(request);
    if (!body) return finish(request, 400, "text/plain; charset=utf-8", body.error());
    json message = json::parse(body.value(), nullptr, false);
    if (!message.is_object() || !message.contains("op") || !message["op"].is_string())
        return finish(request, 400, "text/plain; charset=utf-8", "malformed bridge call");
    const std::string op = message["op"].get<std::string>();
    json args = message.contains("args") ? message["args"] : json::object();

    g_object_ref(request);
    Shell* sh = &shell;
    const bool is_command = op == "command";
    Responder respond = [sh, request, is_command](Result<json> result) {
        run_on_main([sh, request, is_command, result = std::move(result)]() mutable {
            if (!is_command) {
                finish_result(request, result);
                g_object_unref(request);
                return;
            }
            // A command's answer must not overtake the events it emitted.
            after_pending_events(*sh, [request, result = std::move(result)]() {
                finish_result(request, result);
                g_object_unref(request);
            });
        });
    };
    shell.bridge->call("main", op, args, std::move(respond));
}

void handle_write(Shell& shell, WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    WriteRequest req;
    req.id = query_value(uri, "id");
    req.path = query_value(uri, "path");
    req.base = query_value(uri, "base");
    req.first = query_value(uri, "first") == "1";
    req.last = query_value(uri, "last") == "1";
    if (req.id.empty()) return finish(request, 400, "text/plain; charset=utf-8", "malformed write");

    auto begun = shell.bridge->begin_write("main", req);
    if (!begun) return finish(request, 400, "text/plain; charset=utf-8", begun.error());

    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        GRef<GInputStream> owned = GRef<GInputStream>::adopt(body);
        std::vector<char> buf(1 << 20);
        for (;;) {
            GErrorHolder err;
            gssize n = g_input_stream_read(body, buf.data(), buf.size(), nullptr, err.out());
            if (n < 0) {
                shell.bridge->abort_write(req.id);
                return finish(request, 400, "text/plain; charset=utf-8", err.message());
            }
            if (n == 0) break;
            auto st = shell.bridge->append_write(req, buf.data(), static_cast<size_t>(n));
            if (!st) return finish(request, 400, "text/plain; charset=utf-8", st.error());
        }
    }
    finish_result(request, shell.bridge->end_write(req));
}

void handle_request(WebKitURISchemeRequest* request, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    const std::string path = webkit_uri_scheme_request_get_path(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);

    if (path.rfind(kBridgePrefix, 0) == 0) {
        if (!from_main_page(shell, request))
            return finish(request, 403, "text/plain; charset=utf-8", "bridge calls are accepted only from the main window's page");
        if (!method || std::strcmp(method, "POST") != 0)
            return finish(request, 405, "text/plain; charset=utf-8", "bridge calls use POST");
        const std::string what = path.substr(std::strlen(kBridgePrefix));
        if (what == "call") return handle_call(shell, request);
        if (what == "write") return handle_write(shell, request);
        return finish(request, 404, "text/plain; charset=utf-8", "unknown bridge path: " + what);
    }

    auto asset = shell.bundle.assets.serve(path);
    if (!asset) return finish(request, 500, "text/plain; charset=utf-8", asset.error());
    finish(request, 200, asset.value().mime.c_str(), std::move(asset.value().bytes));
}

}  // namespace

void register_scheme(Shell& shell) {
    const char* scheme = shell.bundle.config.scheme.c_str();
    webkit_web_context_register_uri_scheme(shell.context, scheme, handle_request, &shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace kv::gtk
