/*
 * Looks a request path up in a map of stored files and hands back the bytes to serve. The serving
 * step first resolves the path to a key that exists, then copies the data out, decoding it if it
 * is Brotli. Keys carry a leading slash, and the built-in store holds the single key
 * "/index.html".
 */
#include "lib/app/assets.hpp"

#include <brotli/decode.h>

#include "lib/app/embedded.hpp"

namespace kv {

void AssetStore::add(std::string key, StoredAsset asset) { assets_.insert_or_assign(std::move(key), std::move(asset)); }

const StoredAsset* AssetStore::find(const std::string& key) const {
    auto it = assets_.find(key);
    return it == assets_.end() ? nullptr : &it->second;
}

std::optional<std::string> AssetStore::resolve_key(std::string_view request_path) const {
    std::string path(request_path);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";
    // With "/about" the keys tried are "/about", "/about.html" and "/about/index.html", and the
    // first one stored wins.
    for (const std::string& candidate : {"/" + path, "/" + path + ".html", "/" + path + "/index.html"}) {
        if (find(candidate)) return candidate;
    }
    // Unknown paths end at the page, so "not found" arises only in a store without "/index.html".
    if (find("/index.html")) return std::string("/index.html");
    return std::nullopt;
}

Result<ServedAsset> AssetStore::serve(std::string_view request_path) const {
    auto key = resolve_key(request_path);
    if (!key) return Error{ErrorCode::not_found, "asset not found: " + std::string(request_path)};
    // The dereference relies on resolve_key returning only keys that find has just confirmed.
    const StoredAsset& a = *find(*key);
    ServedAsset out{*key, a.mime, {}};
    if (a.brotli) {
        auto decoded = brotli_decode(a.data, a.size, a.raw_size);
        if (!decoded) return decoded.failure();
        out.bytes = std::move(decoded.value());
    } else {
        out.bytes.assign(reinterpret_cast<const char*>(a.data), a.size);
    }
    return out;
}

Result<std::string> brotli_decode(const unsigned char* data, std::size_t size, std::size_t size_hint) {
    std::string out(size_hint, '\0');
    size_t decoded = out.size();
    if (BrotliDecoderDecompress(size, data, &decoded, reinterpret_cast<uint8_t*>(out.data())) ==
        BROTLI_DECODER_RESULT_SUCCESS) {
        // Cuts the zero padding left when the hint was larger than the decoded text.
        out.resize(decoded);
        return out;
    }
    // The hint was wrong or the data is damaged: stream it without a size limit.
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return Error{ErrorCode::internal, "brotli: out of memory"};
    // Drops whatever the one-shot attempt wrote, as the stream starts again from the first input
    // byte.
    out.clear();
    size_t avail_in = size;
    const uint8_t* next_in = data;
    BrotliDecoderResult r;
    do {
        uint8_t buf[65536];
        size_t avail_out = sizeof buf;
        uint8_t* next_out = buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // What the decoder left free is subtracted, so 150000 decoded bytes arrive as at most
        // 65536 a round. Truncated input ends the loop asking for more input, which counts as
        // damaged below.
        out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return Error{ErrorCode::internal, "brotli: damaged data"};
    return out;
}

AssetStore builtin_assets() {
    AssetStore store;
    store.add("/index.html", StoredAsset{embedded::page_index_html, embedded::page_index_html_size,
                                         embedded::page_index_html_raw_size, true, "text/html"});
    return store;
}

}  // namespace kv
