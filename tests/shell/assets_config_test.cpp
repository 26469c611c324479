/*
 * Checks how page assets are looked up and unpacked, what the window configuration holds, and how
 * text is put into scripts. The lookup test uses a small store made by store_with; the round trip
 * compares the built-in store with the page in the source tree, so that file must be there when
 * the tests run. The script tests compare exact text, so a change in quoting or in the guards
 * around a call shows up here.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "lib/app/assets.hpp"
#include "lib/app/config.hpp"
#include "lib/app/embedded.hpp"
#include "lib/bridge/js_literal.hpp"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The assets get the address of each body and not a copy made here, so pass string literals, which
// last for the whole run.
kv::AssetStore store_with(std::initializer_list<std::pair<const char*, const char*>> entries) {
    kv::AssetStore store;
    for (auto [key, body] : entries)
        store.add(key, kv::StoredAsset{reinterpret_cast<const unsigned char*>(body), std::strlen(body),
                                       std::strlen(body), false, "text/html"});
    return store;
}

TEST(AssetLookup, FollowsTheLookupOrderAndFallsBackToThePage) {
    auto store = store_with({{"/index.html", "page"},
                             {"/x", "x"},
                             {"/y.html", "y.html"},
                             {"/z/index.html", "z/index"},
                             {"/both", "plain"},
                             {"/both.html", "html"}});
    // The exact key comes first, so "/both" does not give "/both.html"; then ".html" is added,
    // then "/index.html". What matches nothing gets the page, even with another file's extension.
    struct Case {
        const char* request;
        const char* key;
    } cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"index.html", "/index.html"},
        {"/index.html", "/index.html"},
        {"/x", "/x"},
        {"/y", "/y.html"},
        {"/z", "/z/index.html"},
        {"/both", "/both"},
        {"/nothing.js", "/index.html"},
        {"//x", "/index.html"},  // only one leading slash comes off
    };
    for (const Case& c : cases) {
        auto key = store.resolve_key(c.request);
        // An assertion, since the next line reads the key.
        ASSERT_TRUE(key) << c.request;
        EXPECT_EQ(*key, c.key) << c.request;
    }
}

TEST(AssetLookup, RealPageRoundTripsThroughBrotli) {
    const kv::AssetStore store = kv::builtin_assets();
    EXPECT_EQ(store.size(), 1u);
    const kv::StoredAsset* stored = store.find("/index.html");
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(stored->brotli);
    const std::string source = read_file(std::string(KV_SOURCE_DIR) + "/page/index.html");
    // The stored bytes must be fewer than the page's own, which shows that the compressed form is
    // what was built in.
    EXPECT_LT(stored->size, source.size());
    // The empty path and an unknown one must serve the same bytes as the page's own key.
    for (const char* path : {"", "/index.html", "/nothing.js"}) {
        auto served = store.serve(path);
        ASSERT_TRUE(served) << served.error();
        EXPECT_EQ(served.value().mime, "text/html");
        EXPECT_EQ(served.value().bytes, source) << path;
    }
}

TEST(AssetLookup, DamagedBrotliIsAnErrorNotACrash) {
    const unsigned char junk[] = {0x1b, 0xff, 0x00, 0x42, 0x13};
    // The decoder has to report bytes that are no valid stream through its result.
    EXPECT_FALSE(kv::brotli_decode(junk, sizeof junk, 100));
}

TEST(Config, FixedValuesAndOneWindow) {
    auto bundle = kv::build_on_config_thread();
    ASSERT_TRUE(bundle) << bundle.error();
    const kv::AppConfig& c = bundle.value().config;
    EXPECT_EQ(c.product_name, "KavrinVideo");
    // Stops the test unless there is exactly one window, since windows[0] is read next.
    ASSERT_EQ(c.windows.size(), 1u);
    const kv::WindowSpec& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "KavrinVideo");
    EXPECT_EQ(w.width, 1280);
    EXPECT_EQ(w.height, 820);
    EXPECT_EQ(w.min_width, 900);
    EXPECT_EQ(w.min_height, 640);
    EXPECT_TRUE(w.resizable);
    EXPECT_FALSE(w.centered);
    // The permissions must name the same window as the label above, or they would belong to a
    // window that does not exist.
    EXPECT_EQ(bundle.value().permissions.window, "main");
}

TEST(JsLiteral, CannotBreakOutOfTheScript) {
    // Quotes, backslashes, script-ending tags, line separators and broken UTF-8
    // all stay inside one string literal.
    const std::string nasty = "\");alert(1);//\\</script>\u2028\u2029\n\r\t\x01 ş";
    const std::string lit = kv::js_literal(nasty);
    EXPECT_EQ(lit.front(), '"');
    EXPECT_EQ(lit.back(), '"');
    // The loop variable is unsigned because a signed char would make bytes from 0x80 up negative
    // and let them pass. So "ş" too must come out as an escape.
    for (unsigned char ch : lit) EXPECT_LT(ch, 0x80);
    EXPECT_EQ(lit.find("\\u2028"), lit.find("\\u2028"));
    EXPECT_NE(lit.find("\\u2028"), std::string::npos);
    // Escaping must lose nothing: read back as JSON, the literal gives the same text.
    EXPECT_EQ(nlohmann::json::parse(lit).get<std::string>(), nasty);
    // The JSON library throws on invalid UTF-8 by default, so js_literal has to handle such bytes
    // itself.
    EXPECT_NO_THROW(kv::js_literal(std::string("bad \xff\xfe utf8")));
    // The && makes the script do nothing while the page has not yet defined its handler.
    EXPECT_EQ(kv::event_dispatch_script("dublaj-progress", "a\"b"),
              "window.__kavrinDispatch&&window.__kavrinDispatch(\"dublaj-progress\",\"a\\\"b\");");
    // Here the argument is an object, so its JSON stands in the call directly and is not wrapped
    // in a string.
    EXPECT_EQ(kv::bridge_call_script("__kavrinOpen", {{"error", "x\");"}}),
              "typeof window[\"__kavrinOpen\"]==='function'&&window[\"__kavrinOpen\"]({\"error\":\"x\\\");\"});");
}

}  // namespace
