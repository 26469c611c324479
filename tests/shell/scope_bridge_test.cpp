#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "lib/bridge.hpp"
#include "lib/permissions.hpp"
#include "lib/scope.hpp"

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
    for (const char* op : {"files.remove", "files.read", "shell.execute", "", "command"})
        EXPECT_FALSE(set.allows("main", op)) << op;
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
            bridge_ = std::make_unique<kv::Bridge>(kv::builtin_permissions(), kv::FileScope(folders_), desktop,
                                                   [](const std::string& name, const kv::json&, kv::Responder respond) {
                                                       if (name != "dublaj") return false;
                                                       respond(kv::json{{"ok", true}});
                                                       return true;
                                                   });
        }
        return *bridge_;
    }
    std::unique_ptr<kv::Bridge> bridge_;
    std::vector<std::string> opened_;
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
    EXPECT_EQ(call("command", {{"name", "dublaj"}, {"args", kv::json::object()}}).value()["ok"], true);
    EXPECT_EQ(call("command", {{"name", "sil"}, {"args", kv::json::object()}}).error(), "command sil not found");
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
