#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>

#include "lib/bridge/bridge.hpp"
#include "lib/bridge/bridge_call.hpp"
#include "lib/bridge/permissions.hpp"
#include "lib/bridge/scope.hpp"

namespace fs = std::filesystem;

namespace {

class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kvscope_XXXXXX";
        root_ = mkdtemp(tmpl);
        home_ = root_ + "/home/ayşe";
        fs::create_directories(home_ + "/Downloads");
        fs::create_directories(home_ + "/Desktop");
        fs::create_directories(root_ + "/outside");
        folders_ = kv::UserFolders{home_, home_ + "/Downloads", home_ + "/Desktop"};
    }
    void TearDown() override { fs::remove_all(root_); }
    void touch(const std::string& p) { std::ofstream(p) << "x"; }

    std::string root_, home_;
    kv::UserFolders folders_;
};

TEST_F(TempHome, UserFoldersFollowXdgSettings) {
    auto env_with = [&](std::optional<std::string> config) {
        return [this, config](const std::string& name) -> std::optional<std::string> {
            if (name == "HOME") return home_;
            if (name == "XDG_CONFIG_HOME") return config;
            return std::nullopt;
        };
    };
    auto plain = kv::user_folders(env_with(std::nullopt));
    EXPECT_EQ(plain.downloads, home_ + "/Downloads");
    EXPECT_EQ(plain.desktop, home_ + "/Desktop");

    fs::create_directories(root_ + "/cfg");
    std::ofstream(root_ + "/cfg/user-dirs.dirs") << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/İndirilenler\"\n"
                                                 << "XDG_DESKTOP_DIR=\"$HOME/\"\n";
    auto xdg = kv::user_folders(env_with(root_ + "/cfg"));
    EXPECT_EQ(xdg.downloads, home_ + "/İndirilenler");
    EXPECT_EQ(xdg.desktop, home_ + "/Desktop");  // set to home itself: treated as unset
}

TEST_F(TempHome, FileScopeTable) {
    touch(home_ + "/Downloads/hero.mp4");
    fs::create_directories(home_ + "/.config/app");
    fs::create_symlink(root_ + "/outside", home_ + "/Downloads/escape");
    fs::create_symlink(home_ + "/Downloads", root_ + "/outside/into-downloads");
    kv::FileScope scope(folders_);
    const std::string dl = home_ + "/Downloads/";
    struct Case {
        std::string path;
        bool inside;
    } cases[] = {
        {dl + "hero.mp4", true},
        {dl + "hero (1).mp4", true},  // need not exist
        {dl + "klip adı şöyle ğ.mp4", true},
        {home_ + "/Downloads", true},
        {home_ + "/Desktop/a/b/c.mp4", true},
        {home_, true},
        {home_ + "/Movies/talk.mov", true},
        {dl + ".mp4 (1)", false},
        {dl + ".hidden.mp4", false},
        {home_ + "/.config/app/x.mp4", false},  // a dot folder in the middle
        {home_ + "/.kavrinvideo/anthropic_key", false},
        {dl + "escape/x.mp4", false},                        // a link that leads out of home
        {root_ + "/outside/into-downloads/hero.mp4", true},  // a link that leads in
        {root_ + "/outside/x.mp4", false},
        {"/etc/passwd", false},
        {root_ + "/home", false},
    };
    for (const Case& c : cases) {
        auto r = scope.check(c.path);
        EXPECT_EQ(r.ok(), c.inside) << c.path;
        if (!c.inside && !r.ok()) {
            EXPECT_EQ(r.error(), "forbidden path: " + c.path);
        }
    }
}

TEST_F(TempHome, PickedPathsJoinTheScope) {
    touch(root_ + "/outside/talk.mov");
    touch(root_ + "/outside/other.mov");
    fs::create_directories(root_ + "/media/sub");
    kv::FileScope scope(folders_);
    EXPECT_FALSE(scope.check(root_ + "/outside/talk.mov"));
    scope.allow_picked(root_ + "/outside/talk.mov", false);
    scope.allow_picked(root_ + "/media", true);
    EXPECT_TRUE(scope.check(root_ + "/outside/talk.mov"));
    EXPECT_FALSE(scope.check(root_ + "/outside/other.mov"));  // a file admits only itself
    EXPECT_TRUE(scope.check(root_ + "/media/sub/x.mp4"));
    EXPECT_FALSE(scope.check(root_ + "/media/.secret"));
}

TEST_F(TempHome, BasePathsAndTraversal) {
    using kv::resolve_base_path;
    EXPECT_EQ(resolve_base_path(folders_, "downloads", "hero.mp4").value(), home_ + "/Downloads/hero.mp4");
    EXPECT_EQ(resolve_base_path(folders_, "downloads", "a/./b.mp4").value(), home_ + "/Downloads/a/b.mp4");
    for (const char* name : {"../x.mp4", "a/../../x", "..", "a/.."}) {
        auto r = resolve_base_path(folders_, "downloads", name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(), "cannot traverse directory, rewrite the path without the use of `../`");
    }
    EXPECT_TRUE(resolve_base_path(folders_, "downloads", "a..b.mp4"));  // dots inside a name are fine
    EXPECT_FALSE(resolve_base_path(folders_, "", "relative.mp4"));
    EXPECT_EQ(resolve_base_path(folders_, "", "/abs/x.mp4").value(), "/abs/x.mp4");
}

TEST_F(TempHome, NoHomeMeansNoHomeScope) {
    // HOME unset, empty, relative or the root itself: nothing is granted, and
    // files relative to a user folder have nowhere to go.
    for (const std::optional<std::string>& home :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("/"),
          std::optional<std::string>("//"), std::optional<std::string>("/home/.."),
          std::optional<std::string>("home/ayşe")}) {
        const std::string label = home ? "HOME=\"" + *home + "\"" : "HOME unset";
        const kv::UserFolders folders = kv::user_folders([&](const std::string& name) -> std::optional<std::string> {
            if (name == "HOME") return home;
            if (name == "XDG_CONFIG_HOME") return root_ + "/cfg";
            return std::nullopt;
        });
        EXPECT_EQ(folders.home, "") << label;
        EXPECT_EQ(folders.downloads, "") << label;
        EXPECT_EQ(folders.desktop, "") << label;
        const kv::FileScope scope(folders);
        for (const std::string& path :
             {std::string("/"), std::string("/etc/passwd"), root_ + "/outside/x.mp4", std::string("/Downloads/x.mp4")})
            EXPECT_FALSE(scope.check(path)) << label << " " << path;
        auto joined = kv::resolve_base_path(folders, "downloads", "x.mp4");
        ASSERT_FALSE(joined) << label;
        EXPECT_EQ(joined.error(), "Downloads klasörü bilinmiyor (HOME ayarlı değil)");
        EXPECT_EQ(joined.error_code(), kv::ErrorCode::environment);
        EXPECT_EQ(kv::resolve_base_path(folders, "home", "x").error(), "ev klasörü bilinmiyor (HOME ayarlı değil)");
    }

    // A user folder set to the root of the file system grants nothing either;
    // the home itself still counts.
    fs::create_directories(root_ + "/cfg");
    std::ofstream(root_ + "/cfg/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"/\"\n";
    const kv::FileScope scope(kv::user_folders([&](const std::string& name) -> std::optional<std::string> {
        if (name == "HOME") return home_;
        if (name == "XDG_CONFIG_HOME") return root_ + "/cfg";
        return std::nullopt;
    }));
    EXPECT_FALSE(scope.check("/etc/passwd"));
    EXPECT_FALSE(scope.check(root_ + "/outside/x.mp4"));
    EXPECT_TRUE(scope.check(home_ + "/Movies/x.mp4"));
}

TEST(Scopes, OpenPathAndLinks) {
    EXPECT_EQ(kv::check_open_path("/home/u/Downloads/x.mp4").error(),
              "Not allowed to open path /home/u/Downloads/x.mp4");
    for (const char* ok : {"https://example.org", "http://x", "mailto:a@b", "tel:+90"})
        EXPECT_TRUE(kv::check_open_link(ok)) << ok;
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "HTTPS:/x", ""})
        EXPECT_EQ(kv::check_open_link(bad).error(), std::string("Not allowed to open url ") + bad);
}

TEST(Permissions, GrantTable) {
    const kv::PermissionSet set = kv::builtin_permissions();
    for (const char* op :
         {"files.exists", "files.write", "dialog.choose", "desktop.reveal", "desktop.open", "desktop.openLink",
          "events.listen", "events.unlisten", "path.join", "resources.close", "window.toggleMaximize"})
        EXPECT_TRUE(set.allows("main", op)) << op;
    EXPECT_FALSE(set.allows("other", "files.exists"));
    for (const char* op : {"files.remove", "files.read", "shell.execute", "", "command", "files.abortWrite"})
        EXPECT_FALSE(set.allows("main", op)) << op;
    EXPECT_TRUE(set.allows("main", "command.call"));
    EXPECT_FALSE(set.allows("other", "command.call"));
    // The group sizes are part of the fixed set.
    auto count = [&](std::string_view group) {
        int n = 0;
        for (const auto& g : set.grants) n += g.group == group;
        return n;
    };
    EXPECT_EQ(count("app"), 8);
    EXPECT_EQ(count("window"), 28);
    EXPECT_EQ(count("webview"), 4);
    EXPECT_EQ(count("menu"), 22);
    EXPECT_EQ(count("tray"), 12);
    EXPECT_EQ(count("image"), 5);
    EXPECT_EQ(count("path"), 8);
    EXPECT_EQ(count("resources"), 1);
    EXPECT_EQ(count("command"), 1);
}

// The bridge with no window behind it: calls settle synchronously here.
class BridgeTest : public TempHome {
protected:
    kv::Result<kv::json> call(const std::string& op, const kv::json& args, const std::string& window = "main") {
        std::optional<kv::Result<kv::json>> out;
        bridge().call(window, op, args, [&](kv::Result<kv::json> r) { out.emplace(std::move(r)); });
        EXPECT_TRUE(out.has_value());
        return out.value_or(kv::Error{kv::ErrorCode::internal, "unsettled"});
    }
    kv::Bridge& bridge() {
        if (!bridge_) {
            kv::DesktopServices desktop;
            desktop.open_link = [this](const std::string& link) {
                opened_.push_back(link);
                return kv::ok_status();
            };
            desktop.choose = [this](const kv::ChooseOptions& options, kv::Responder respond) {
                chosen_.push_back(options);
                if (choose_) return choose_(respond);
                respond(kv::json(nullptr));
            };
            desktop.reveal = [this](const std::vector<std::string>& paths, kv::Responder respond) {
                revealed_.push_back(paths);
                respond(kv::json(nullptr));
            };
            bridge_ = std::make_unique<kv::Bridge>(
                kv::builtin_permissions(), kv::FileScope(folders_), desktop,
                [this](const std::string& name, const kv::json&, const kv::FileScope& scope, kv::Responder respond) {
                    if (name != "dublaj") return false;
                    commands_.push_back(name);
                    // The command checks its paths against the bridge's own scope.
                    respond(kv::json{{"ok", true}, {"home", scope.check(home_ + "/film.mp4").ok()}});
                    return true;
                });
        }
        return *bridge_;
    }
    std::unique_ptr<kv::Bridge> bridge_;
    std::vector<std::string> opened_;
    std::vector<kv::ChooseOptions> chosen_;
    std::vector<std::vector<std::string>> revealed_;
    std::vector<std::string> commands_;
    std::function<void(kv::Responder)> choose_;  // what the open dialog does, when set
};

TEST_F(BridgeTest, ExistsInsideAndOutsideTheScope) {
    touch(home_ + "/Downloads/hero.mp4");
    EXPECT_EQ(call("files.exists", {{"path", "hero.mp4"}, {"base", "downloads"}}).value(), true);
    EXPECT_EQ(call("files.exists", {{"path", "hero (1).mp4"}, {"base", "downloads"}}).value(), false);
    EXPECT_EQ(call("files.exists", {{"path", ".hidden.mp4"}, {"base", "downloads"}}).error(),
              "forbidden path: " + home_ + "/Downloads/.hidden.mp4");
    EXPECT_EQ(call("files.exists", {{"path", "../../etc"}, {"base", "downloads"}}).error(),
              "cannot traverse directory, rewrite the path without the use of `../`");
    EXPECT_FALSE(call("files.exists", {{"base", "downloads"}}));
}

TEST_F(BridgeTest, OperationsNotGrantedAreRefusedByName) {
    auto r = call("files.remove", {{"path", "hero.mp4"}, {"base", "downloads"}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("files.remove"), std::string::npos);
    EXPECT_NE(r.error().find("not allowed"), std::string::npos);
    EXPECT_FALSE(call("files.exists", {{"path", "x"}, {"base", "downloads"}}, "other-window"));
    EXPECT_EQ(call("command.call", {{"name", "dublaj"}, {"args", kv::json::object()}}).value(),
              (kv::json{{"ok", true}, {"home", true}}));
    EXPECT_EQ(call("command.call", {{"name", "sil"}, {"args", kv::json::object()}}).error(), "command sil not found");
    // Commands pass the same permission check as every other operation.
    for (const auto& [op, window] : std::vector<std::pair<std::string, std::string>>{
             {"command.call", "other-window"}, {"command", "main"}, {"files.abortWrite", "other-window"}}) {
        auto refused = call(op, {{"name", "dublaj"}, {"args", kv::json::object()}, {"id", "w"}}, window);
        ASSERT_FALSE(refused) << op;
        EXPECT_EQ(refused.error_code(), kv::ErrorCode::not_allowed) << op;
        EXPECT_NE(refused.error().find(op + " not allowed"), std::string::npos) << refused.error();
    }
    EXPECT_EQ(commands_, std::vector<std::string>{"dublaj"});
}

TEST_F(BridgeTest, DesktopScopes) {
    EXPECT_EQ(call("desktop.open", {{"path", home_ + "/Downloads/x.mp4"}}).error(),
              "Not allowed to open path " + home_ + "/Downloads/x.mp4");
    EXPECT_TRUE(call("desktop.openLink", {{"url", "https://example.org/a"}}));
    EXPECT_EQ(call("desktop.openLink", {{"url", "file:///etc/passwd"}}).error(),
              "Not allowed to open url file:///etc/passwd");
    EXPECT_EQ(opened_, std::vector<std::string>{"https://example.org/a"});
    auto missing = call("desktop.reveal", {{"path", home_ + "/Downloads/none.mp4"}});
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// Outside the file scope a reveal is refused in the same words whether the
// file is there or not, so the refusal never tells which.
TEST_F(BridgeTest, RevealOutsideTheScopeTellsNothingAboutWhatIsThere) {
    fs::create_directories(home_ + "/.secret");
    touch(home_ + "/.secret/key");
    touch(root_ + "/outside/film.mp4");
    touch(home_ + "/Downloads/hero.mp4");
    fs::create_symlink(root_ + "/outside", home_ + "/Downloads/escape");
    const std::vector<std::vector<std::string>> pairs = {
        {home_ + "/.secret/key", home_ + "/.secret/none"},
        {root_ + "/outside/film.mp4", root_ + "/outside/none.mp4"},
        {home_ + "/Downloads/escape/film.mp4", home_ + "/Downloads/escape/none.mp4"},
        {"/etc/passwd", "/etc/none"},
    };
    for (const auto& pair : pairs) {
        for (const std::string& path : pair) {
            auto r = call("desktop.reveal", {{"path", path}});
            ASSERT_FALSE(r) << path;
            EXPECT_EQ(r.error(), "forbidden path: " + path);
            EXPECT_EQ(r.error_code(), kv::ErrorCode::not_allowed);
        }
        // A list is refused whole when any of it lies outside.
        auto r = call("desktop.reveal", {{"path", {home_ + "/Downloads/hero.mp4", pair[1]}}});
        EXPECT_EQ(r.error(), "forbidden path: " + pair[1]);
    }
    EXPECT_TRUE(revealed_.empty());

    // A file the user picked outside the scope may be shown.
    bridge().add_picked(root_ + "/outside/film.mp4", false);
    EXPECT_TRUE(call("desktop.reveal", {{"path", root_ + "/outside/film.mp4"}}));
    EXPECT_TRUE(call("desktop.reveal", {{"path", home_ + "/Downloads/hero.mp4"}}));
    EXPECT_EQ(revealed_,
              (std::vector<std::vector<std::string>>{{root_ + "/outside/film.mp4"}, {home_ + "/Downloads/hero.mp4"}}));
}

// A call body is looked through for its nesting before it is parsed: a body
// of nothing but brackets must not take the process with it.
TEST(BridgeCalls, DeepBodiesAreRefusedBeforeTheyAreParsed) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const auto call_with = [](const std::string& args) { return R"({"op": "files.exists", "args": )" + args + "}"; };
    struct Case {
        std::string body;
        std::string error;  // "" when read
    };
    const std::string too_deep = "köprü çağrısı çok derin: en çok 64 düzey iç içe olabilir";
    const std::vector<Case> cases = {
        {call_with(nested(63)), ""},  // 64 with the call's own braces
        {call_with(nested(64)), too_deep},
        {std::string(600 * 1024, '['), too_deep},
        {std::string(600 * 1024, '{'), too_deep},
        // Brackets inside strings, escaped quotes among them, are text.
        {call_with(R"({"path": ")" + std::string(1000, '[') + R"(\")" + std::string(1000, '{') + R"("})"), ""},
        {R"(["op"])", "malformed bridge call"},
        {R"({"op": 5})", "malformed bridge call"},
        {R"({"op": "x", )", "malformed bridge call"},
        {"", "malformed bridge call"},
    };
    for (const auto& c : cases) {
        auto read = kv::read_bridge_call(c.body);
        EXPECT_EQ(read.ok() ? std::string() : read.error(), c.error) << c.body.substr(0, 80);
        if (!read.ok()) {
            EXPECT_EQ(read.error_code(), kv::ErrorCode::invalid_argument);
        }
    }
    auto read = kv::read_bridge_call(R"({"op": "app.name"})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read.value().op, "app.name");
    EXPECT_EQ(read.value().args, kv::json::object());
    EXPECT_FALSE(kv::nests_deeper_than(R"(["]]]]", "\\", [[]]])", 3));
    EXPECT_TRUE(kv::nests_deeper_than(R"(["\\", [[[]]]])", 3));
}

TEST_F(BridgeTest, WriteInPiecesRenamesIntoPlaceOnlyAtTheEnd) {
    const std::string target = home_ + "/Downloads/hero.mp4";
    touch(target);  // an existing file is replaced whole
    kv::WriteRequest first{"w1", "hero.mp4", "downloads", true, false};
    ASSERT_TRUE(bridge().begin_write("main", first));
    ASSERT_TRUE(bridge().append_write(first, "abc", 3));
    ASSERT_TRUE(bridge().end_write(first));
    {
        std::ifstream in(target);
        std::string s((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(s, "x") << "the target changes only after the last piece";
    }
    kv::WriteRequest last{"w1", "hero.mp4", "downloads", false, true};
    ASSERT_TRUE(bridge().begin_write("main", last));
    ASSERT_TRUE(bridge().append_write(last, "def", 3));
    ASSERT_TRUE(bridge().end_write(last));
    std::ifstream in(target);
    std::string s((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(s, "abcdef");
    EXPECT_EQ(std::distance(fs::directory_iterator(home_ + "/Downloads"), {}), 1) << "no temporary file left";
}

TEST_F(BridgeTest, AbortedOrRefusedWritesLeaveNothing) {
    kv::WriteRequest first{"w2", "klip.mp4", "downloads", true, false};
    ASSERT_TRUE(bridge().begin_write("main", first));
    ASSERT_TRUE(bridge().append_write(first, "abc", 3));
    bridge().abort_write("w2");
    EXPECT_TRUE(fs::is_empty(home_ + "/Downloads"));
    EXPECT_FALSE(bridge().begin_write("main", kv::WriteRequest{"w2", "klip.mp4", "downloads", false, true}));

    EXPECT_EQ(bridge().begin_write("main", {"w3", ".mp4 (1)", "downloads", true, true}).error(),
              "forbidden path: " + home_ + "/Downloads/.mp4 (1)");
    EXPECT_EQ(bridge().begin_write("main", {"w4", "../x.mp4", "downloads", true, true}).error(),
              "cannot traverse directory, rewrite the path without the use of `../`");
    EXPECT_FALSE(bridge().begin_write("other", {"w5", "x.mp4", "downloads", true, true}));
    EXPECT_TRUE(fs::is_empty(home_ + "/Downloads"));
    EXPECT_TRUE(fs::is_empty(root_ + "/home/ayşe/Desktop"));
}

TEST_F(BridgeTest, AFailedRenameRemovesThePartialFile) {
    fs::create_directories(home_ + "/Downloads/klip.mp4/inner");  // a folder where the file should go
    kv::WriteRequest one{"w7", "klip.mp4", "downloads", true, true};
    ASSERT_TRUE(bridge().begin_write("main", one));
    ASSERT_TRUE(bridge().append_write(one, "abc", 3));
    auto r = bridge().end_write(one);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Is a directory (os error 21)");
    EXPECT_EQ(std::distance(fs::directory_iterator(home_ + "/Downloads"), {}), 1);
}

TEST_F(BridgeTest, WriteIntoAReadOnlyFolderFailsWithTheSystemText) {
    if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    chmod((home_ + "/Downloads").c_str(), 0500);
    auto r = bridge().begin_write("main", {"w6", "x.mp4", "downloads", true, true});
    chmod((home_ + "/Downloads").c_str(), 0700);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Permission denied (os error 13)");
}

}  // namespace

namespace {

TEST_F(BridgeTest, MalformedArgumentsOfEveryOperationAreRefusedByName) {
    struct Case {
        const char* op;
        kv::json args;
        std::string error;
    };
    const kv::json filter_ok = {{"name", "Video"}, {"extensions", {"mp4"}}};
    const std::vector<Case> cases = {
        {"command.call", {{"name", 5}}, "command.call işlemi: `name` argümanı metin olmalı"},
        {"command.call", kv::json::array(), "command.call işlemi: `name` argümanı eksik"},
        {"files.abortWrite", {{"id", 1}}, "files.abortWrite işlemi: `id` argümanı metin olmalı"},
        {"events.listen", kv::json::object(), "events.listen işlemi: `event` argümanı eksik"},
        {"events.unlisten", {{"event", "x"}, {"id", "1"}}, "events.unlisten işlemi: `id` argümanı tam sayı olmalı"},
        {"files.exists", {{"path", 1}}, "files.exists işlemi: `path` argümanı metin olmalı"},
        {"files.exists", {{"path", "x.mp4"}, {"base", 3}}, "files.exists işlemi: `base` argümanı metin olmalı"},
        {"files.exists",
         {{"path", std::string("x\0/../y", 8)}, {"base", "downloads"}},
         "files.exists işlemi: `path` argümanı NUL karakteri içeremez"},
        {"dialog.choose", kv::json::array(), "dialog.choose işlemi: `options` argümanı nesne olmalı"},
        {"dialog.choose", {{"multiple", "yes"}}, "dialog.choose işlemi: `multiple` argümanı true ya da false olmalı"},
        {"dialog.choose", {{"directory", 1}}, "dialog.choose işlemi: `directory` argümanı true ya da false olmalı"},
        {"dialog.choose",
         {{"filters", filter_ok}},
         "dialog.choose işlemi: `filters` argümanı {name, extensions} nesnelerinden bir dizi olmalı"},
        {"dialog.choose",
         {{"filters", {3}}},
         "dialog.choose işlemi: `filters[0]` argümanı {name, extensions} nesnesi olmalı"},
        {"dialog.choose",
         {{"filters", {filter_ok, {{"name", 5}, {"extensions", {"mp4"}}}}}},
         "dialog.choose işlemi: `filters[1].name` argümanı metin olmalı"},
        {"dialog.choose",
         {{"filters", {{{"name", "V"}}}}},
         "dialog.choose işlemi: `filters[0].extensions` argümanı eksik"},
        {"dialog.choose",
         {{"filters", {{{"name", "V"}, {"extensions", "mp4"}}}}},
         "dialog.choose işlemi: `filters[0].extensions` argümanı metin dizisi olmalı"},
        {"dialog.choose",
         {{"filters", {{{"name", "V"}, {"extensions", {"mp4", nullptr}}}}}},
         "dialog.choose işlemi: `filters[0].extensions[1]` argümanı metin olmalı"},
        {"desktop.reveal", {{"path", 5}}, "desktop.reveal işlemi: `path` argümanı metin ya da metin dizisi olmalı"},
        {"desktop.reveal",
         {{"path", kv::json::array()}},
         "desktop.reveal işlemi: `path` argümanı metin ya da metin dizisi olmalı"},
        {"desktop.reveal", {{"path", {home_, 5}}}, "desktop.reveal işlemi: `path[1]` argümanı metin olmalı"},
        {"desktop.reveal", {{"path", "Downloads"}}, "desktop.reveal işlemi: `path` argümanı mutlak bir yol olmalı"},
        {"desktop.reveal",
         {{"path", home_ + std::string("\0x", 2)}},
         "desktop.reveal işlemi: `path` argümanı NUL karakteri içeremez"},
        {"desktop.open", {{"path", false}}, "desktop.open işlemi: `path` argümanı metin olmalı"},
        {"desktop.openLink", {{"url", kv::json::object()}}, "desktop.openLink işlemi: `url` argümanı metin olmalı"},
    };
    for (const Case& c : cases) {
        auto r = call(c.op, c.args);
        ASSERT_FALSE(r) << c.op << " " << c.args.dump();
        EXPECT_EQ(r.error(), c.error) << c.args.dump();
        EXPECT_EQ(r.error_code(), kv::ErrorCode::invalid_argument) << c.error;
    }
    EXPECT_TRUE(chosen_.empty()) << "no dialog opened";
    EXPECT_TRUE(revealed_.empty()) << "no file manager asked";
    EXPECT_TRUE(opened_.empty()) << "no link opened";

    // Well-formed options reach the dialog as read.
    ASSERT_TRUE(call("dialog.choose", {{"multiple", true}, {"filters", {filter_ok}}}));
    ASSERT_EQ(chosen_.size(), 1u);
    EXPECT_TRUE(chosen_[0].multiple);
    EXPECT_FALSE(chosen_[0].directory);
    ASSERT_EQ(chosen_[0].filters.size(), 1u);
    EXPECT_EQ(chosen_[0].filters[0].name, "Video");
    EXPECT_EQ(chosen_[0].filters[0].extensions, std::vector<std::string>{"mp4"});
    EXPECT_TRUE(call("dialog.choose", kv::json::object()));
}

TEST_F(BridgeTest, AFaultBelowACallSettlesItOnceInsteadOfEndingTheProcess) {
    choose_ = [](kv::Responder) { throw std::runtime_error("boom"); };
    auto r = call("dialog.choose", kv::json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "dialog.choose işlemi beklenmedik biçimde sona erdi: boom");
    EXPECT_EQ(r.error_code(), kv::ErrorCode::internal);

    // Answered, then a fault: the page still gets exactly one answer.
    choose_ = [](kv::Responder respond) {
        respond(kv::json("/picked.mp4"));
        throw std::runtime_error("late");
    };
    int answers = 0;
    bridge().call("main", "dialog.choose", kv::json::object(), [&](kv::Result<kv::json> result) {
        ++answers;
        EXPECT_EQ(result.value(), "/picked.mp4");
    });
    EXPECT_EQ(answers, 1);
}

}  // namespace
