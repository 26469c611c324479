#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "curl.hpp"
#include "lib/media_server.hpp"

namespace {

using kv::testing::curl;

class MediaServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kvmedia_XXXXXX";
        dir_ = mkdtemp(tmpl);
        file_ = dir_ + "/klip adı.mp4";
        std::ofstream out(file_, std::ios::binary);
        for (int i = 0; i < 100000; ++i) out << static_cast<char>('a' + i % 26);
        ASSERT_TRUE(server_.start());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string dir_, file_;
    kv::MediaServer server_;
};

TEST_F(MediaServerTest, ServesHandedOutFilesWithByteRanges) {
    const std::string url = server_.url_for(file_);
    ASSERT_EQ(url.rfind("http://127.0.0.1:" + std::to_string(server_.port()) + "/", 0), 0u);

    const std::string whole = curl("'" + url + "'");
    ASSERT_EQ(whole.size(), 100000u);
    EXPECT_EQ(whole.substr(0, 3), "abc");

    EXPECT_EQ(curl("-r 26-28 '" + url + "'"), "abc");
    EXPECT_EQ(curl("-r 99998- '" + url + "'"), std::string("") + char('a' + 99998 % 26) + char('a' + 99999 % 26));
    EXPECT_EQ(curl("-r -1 '" + url + "'"), std::string(1, char('a' + 99999 % 26)));

    const std::string headers = curl("-D - -o /dev/null -r 10-19 '" + url + "'");
    EXPECT_NE(headers.find("HTTP/1.1 206 Partial Content"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Content-Range: bytes 10-19/100000"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Content-Type: video/mp4"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Accept-Ranges: bytes"), std::string::npos) << headers;

    const std::string head = curl("-I '" + url + "'");
    EXPECT_NE(head.find("HTTP/1.1 200 OK"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Length: 100000"), std::string::npos) << head;

    const std::string beyond = curl("-D - -o /dev/null -r 200000- '" + url + "'");
    EXPECT_NE(beyond.find("416"), std::string::npos) << beyond;
}

TEST_F(MediaServerTest, NothingElseIsServed) {
    server_.url_for(file_);
    const std::string base = "http://127.0.0.1:" + std::to_string(server_.port());
    for (const std::string& target : {std::string("/"), std::string("/nothing"), dir_, std::string("/../etc/passwd")})
        EXPECT_NE(curl("-D - -o /dev/null --path-as-is '" + base + target + "'").find("404 Not Found"), std::string::npos)
            << target;
    EXPECT_NE(curl("-D - -o /dev/null -X DELETE '" + server_.url_for(file_) + "'").find("405"), std::string::npos);
    // A file that went away after it was handed out.
    const std::string url = server_.url_for(file_);
    std::filesystem::remove(file_);
    EXPECT_NE(curl("-D - -o /dev/null '" + url + "'").find("404 Not Found"), std::string::npos);
}

}  // namespace
