// Reading arguments by name and exact JSON type, with the one error text.
#include "lib/base/json_args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::testing {
namespace {

// JavaScript has one number type: an integer may come as 12.0, but never as
// 12.5, a text, or a number past what a double holds exactly.
TEST(JsonArgs, IntegersAsJavaScriptSendsThem) {
    struct Case {
        json value;
        std::optional<std::int64_t> read;
    };
    const std::vector<Case> cases = {
        {12, 12},
        {-3, -3},
        {12.0, 12},
        {-0.0, 0},
        {9007199254740992.0, 9007199254740992},
        {9007199254740994.0, std::nullopt},
        {json(std::uint64_t{18446744073709551615u}), std::nullopt},
        {12.5, std::nullopt},
        {"12", std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(integer_value(c.value), c.read) << c.value.dump();
}

TEST(JsonArgs, NamesTheArgumentItsOwnerAndTheProblem) {
    const json args = {{"name", 3}, {"flag", "yes"}, {"rate", "8"}, {"box", {{"w", 1.5}}}, {"list", {}}};
    const auto command = ArgumentReader::for_command(args, "kaydet");
    const auto operation = ArgumentReader::for_operation(args, "files.exists");
    const std::vector<std::pair<Error, std::string>> cases = {
        {command.text("name").failure(), "kaydet komutu: `name` argümanı metin olmalı"},
        {command.text("missing").failure(), "kaydet komutu: `missing` argümanı eksik"},
        {command.boolean("flag").failure(), "kaydet komutu: `flag` argümanı true ya da false olmalı"},
        {command.number("rate").failure(), "kaydet komutu: `rate` argümanı sayı olmalı"},
        {command.member_object(args["box"], "box").integer("w").failure(),
         "kaydet komutu: `box.w` argümanı tam sayı olmalı"},
        {command.array("box", "bir dizi olmalı").failure(), "kaydet komutu: `box` argümanı bir dizi olmalı"},
        {command.object("list", "bir nesne olmalı").failure(), "kaydet komutu: `list` argümanı bir nesne olmalı"},
        {operation.text("path").failure(), "files.exists işlemi: `path` argümanı eksik"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.text, text);
        EXPECT_EQ(error.code, ErrorCode::invalid_argument) << text;
    }
    // Not an object at all: every argument is missing.
    EXPECT_EQ(ArgumentReader::for_command(json::array(), "dublaj").text("video").error(),
              "dublaj komutu: `video` argümanı eksik");
    EXPECT_EQ(command.integer("box").error(), "kaydet komutu: `box` argümanı tam sayı olmalı");
}

}  // namespace
}  // namespace kv::testing
