// The private URL scheme: serves the page from the asset store and carries the
// host bridge's calls. Bridge calls are answered only for the window `main`
// showing a page of this scheme.
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "gtk/gobject.hpp"
#include "gtk/window_state.hpp"

namespace kv::gtk {
namespace {

constexpr const char* kBridgePrefix = "/__bridge/";
constexpr const char* kDroppedPrefix = "/__dropped/";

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

// Reads a request body piece by piece without blocking the main loop: WebKit
// may still be fetching a Blob body from another process, so a blocking read
// here would wait on the very loop that has to deliver it.
struct BodyReader {
    GRef<GInputStream> stream;
    std::function<Status(const char*, size_t)> on_piece;
    std::function<void(Status)> on_end;

    static void start(GInputStream* stream, std::function<Status(const char*, size_t)> on_piece,
                      std::function<void(Status)> on_end) {
        if (!stream) return on_end(ok_status());
        auto* r = new BodyReader{GRef<GInputStream>::adopt(stream), std::move(on_piece), std::move(on_end)};
        r->next();
    }

    void next() {
        g_input_stream_read_bytes_async(stream.get(), 1 << 20, G_PRIORITY_DEFAULT, nullptr, &BodyReader::ready, this);
    }

    static void ready(GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<BodyReader*>(data);
        GErrorHolder err;
        GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), res, err.out());
        if (!bytes) return r->end(Error{ErrorCode::io, err.message()});
        gsize size = 0;
        const char* piece = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        Status st = size ? r->on_piece(piece, size) : ok_status();
        g_bytes_unref(bytes);
        if (!st || size == 0) return r->end(st);
        r->next();
    }

    void end(Status st) {
        std::unique_ptr<BodyReader> self(this);
        on_end(std::move(st));
    }
};

// Settles a JSON call; owns one reference to `request`.
void dispatch_call(Shell& shell, WebKitURISchemeRequest* request, const std::string& body) {
    json message = json::parse(body, nullptr, false);
    if (!message.is_object() || !message.contains("op") || !message["op"].is_string()) {
        finish(request, 400, "text/plain; charset=utf-8", "malformed bridge call");
        g_object_unref(request);
        return;
    }
    const std::string op = message["op"].get<std::string>();
    json args = message.contains("args") ? message["args"] : json::object();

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

void handle_call(Shell& shell, WebKitURISchemeRequest* request) {
    auto body = std::make_shared<std::string>();
    g_object_ref(request);
    Shell* sh = &shell;
    BodyReader::start(
        webkit_uri_scheme_request_get_http_body(request),
        [body](const char* data, size_t size) {
            body->append(data, size);
            return ok_status();
        },
        [sh, request, body](Status st) {
            if (!st) {
                finish(request, 400, "text/plain; charset=utf-8", st.error());
                g_object_unref(request);
                return;
            }
            dispatch_call(*sh, request, *body);
        });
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

    g_object_ref(request);
    Shell* sh = &shell;
    BodyReader::start(
        webkit_uri_scheme_request_get_http_body(request),
        [sh, req](const char* data, size_t size) { return sh->bridge->append_write(req, data, size); },
        [sh, request, req](Status st) {
            if (!st) {
                sh->bridge->abort_write(req.id);
                finish(request, 400, "text/plain; charset=utf-8", st.error());
            } else {
                finish_result(request, sh->bridge->end_write(req));
            }
            g_object_unref(request);
        });
}

// Streams a file dropped on the window to the page, straight from disk.
void serve_dropped(Shell& shell, WebKitURISchemeRequest* request, const std::string& token) {
    const std::string* path = dropped_file(shell, token);
    if (!path) return finish(request, 404, "text/plain; charset=utf-8", "unknown dropped file");
    GRef<GFile> file = GRef<GFile>::adopt(g_file_new_for_path(path->c_str()));
    GErrorHolder err;
    GRef<GFileInputStream> in = GRef<GFileInputStream>::adopt(g_file_read(file.get(), nullptr, err.out()));
    if (!in) return finish(request, 404, "text/plain; charset=utf-8", err.message());
    GRef<GFileInfo> info = GRef<GFileInfo>::adopt(
        g_file_input_stream_query_info(in.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr));
    const gint64 size = info ? g_file_info_get_size(info.get()) : -1;
    GRef<WebKitURISchemeResponse> response =
        GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(G_INPUT_STREAM(in.get()), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), "application/octet-stream");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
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

    if (path.rfind(kDroppedPrefix, 0) == 0) {
        if (!from_main_page(shell, request))
            return finish(request, 403, "text/plain; charset=utf-8", "dropped files are served only to the main window's page");
        return serve_dropped(shell, request, path.substr(std::strlen(kDroppedPrefix)));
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
