// Documents from outside the program: the nesting bound, the library's own errors, and a cost that grows with the
// document's size alone.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "BoundedJson.h"
#include "TimeBound.h"

namespace {

std::string nested(int levels, const std::string& inner = "")
{
    return std::string(static_cast<size_t>(levels), '[') + inner + std::string(static_cast<size_t>(levels), ']');
}

// `count` copies of `item` joined by commas.
std::string repeated(const std::string& item, size_t count)
{
    std::string out;
    out.reserve(count * (item.size() + 1));
    for (size_t i = 0; i < count; ++i) {
        if (i)
            out += ',';
        out += item;
    }
    return out;
}

} // namespace

TEST(BoundedJson, NestingBoundAndSyntaxErrors)
{
    EXPECT_EQ(BoundedJson::parse(nested(BoundedJson::kMaxDepth, "7")).dump(), nested(BoundedJson::kMaxDepth, "7"));
    EXPECT_THROW(BoundedJson::parse(nested(BoundedJson::kMaxDepth + 1)), BoundedJson::TooDeep);
    EXPECT_THROW(BoundedJson::parse(nested(200000)), BoundedJson::TooDeep);
    // The first fault in the text decides: a syntax error before the nesting passes the bound, and the reverse.
    EXPECT_THROW(BoundedJson::parse("[1,]" + nested(200)), nlohmann::json::parse_error);
    EXPECT_THROW(BoundedJson::parse(nested(200) + "x"), BoundedJson::TooDeep);
    EXPECT_THROW(BoundedJson::parse(std::string("{\"a\": 1")), nlohmann::json::parse_error);
    EXPECT_THROW(BoundedJson::parse(std::string("")), nlohmann::json::parse_error);

    std::istringstream in(R"({"a": [1, {"b": null}]})");
    EXPECT_EQ(BoundedJson::parse(in)["a"][1].count("b"), 1u);
}

// The filtering parse that kept the bound searched the enclosing array or object each time an object ended: a
// 600 KB workspace of 200,000 empty objects took tens of seconds. These documents now parse at once (well under a
// second each); the bound fails the test long before a quadratic parse would end.
TEST(BoundedJson, ManySmallObjectsParseInOnePass)
{
    const size_t n = 200000;
    const std::string objects = "[" + repeated("{}", n) + "]";
    nlohmann::json array;
    {
        const TimeBound bound("parsing 200,000 empty objects", TimeBound::kParseBound);
        array = BoundedJson::parse(objects);
    }
    ASSERT_TRUE(array.is_array());
    EXPECT_EQ(array.size(), n);
    EXPECT_TRUE(array[n - 1].is_object());

    std::string members = "{";
    for (size_t i = 0; i < n; ++i)
        members += (i ? ",\"" : "\"") + std::to_string(i) + "\":{\"x\":[]}";
    members += "}";
    nlohmann::json object;
    {
        const TimeBound bound("parsing 200,000 members", TimeBound::kParseBound);
        object = BoundedJson::parse(members);
    }
    EXPECT_EQ(object.size(), n);
    EXPECT_TRUE(object["199999"]["x"].is_array());
}
