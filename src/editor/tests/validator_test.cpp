/*
 * Checks the schema validator against the rows of a JSON case file, then against a few small
 * schemas written inline. Schemas are JSON values themselves, so a check takes a value, a schema
 * and the definitions in which refs are looked up. The object check is also tested in its two
 * halves: one looks for undeclared members, the other checks the declared ones, and neither
 * answers for the other.
 */
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "editor/protocol/schemas.hpp"
#include "editor/protocol/validator.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

namespace json = velmox_core::json;
using namespace velmox_editor::protocol;

namespace {

// The case file is shared with the page's validator, which runs the same rows.
TEST(SchemaValidator, SharedCases)
{
    auto text = velmox::test::read_file(velmox::test::source_directory() / "protocol" / "validator-cases.json");
    auto file = json::parse(text);
    ASSERT_TRUE(file) << file.error().full();
    auto definitions = parse_protocol_definitions();
    auto const* cases = file->as_object()->find("cases");
    ASSERT_TRUE(cases && cases->as_array());
    EXPECT_FALSE(cases->as_array()->empty());
    for (auto const& row : *cases->as_array()) {
        auto const& fields = *row.as_object();
        // Checked first, because the lines below dereference what find returns for these four
        // names.
        ASSERT_TRUE(fields.find("name") && fields.find("schema") && fields.find("value") && fields.find("valid"));
        SCOPED_TRACE(*fields.find("name")->as_string());
        EXPECT_EQ(validate_schema(*fields.find("value"), *fields.find("schema"), definitions), *fields.find("valid")->as_bool())
            << "value " << json::to_string(*fields.find("value")) << " schema " << json::to_string(*fields.find("schema"));
    }
}

// A "ref" is only resolved in the definitions it is handed; anything but an object there
// resolves nothing.
TEST(SchemaValidator, RefNeedsDefinitionsObject)
{
    auto node = json::parse(R"({"ref":"A"})").value();
    auto definitions = json::parse(R"({"A":"string"})").value();
    EXPECT_TRUE(validate_schema(json::Value("x"), node, definitions));
    EXPECT_FALSE(validate_schema(json::Value("x"), node, json::Value(json::Array {})));
    EXPECT_FALSE(validate_schema(json::Value("x"), node, json::Value()));
}

TEST(SchemaValidator, ObjectHalves)
{
    // "b" is optional, so {"a":"x"} is complete without it, while {} fails for want of "a".
    auto declared = json::parse(R"({"a":"string","b":{"optional":"u8"}})").value();
    auto only_a = json::parse(R"({"a":"x"})").value();
    auto with_c = json::parse(R"({"a":"x","c":1})").value();
    auto empty = json::parse("{}").value();
    json::Value none = json::Object {};

    EXPECT_FALSE(has_undeclared_member(*only_a.as_object(), *declared.as_object()));
    EXPECT_TRUE(has_undeclared_member(*with_c.as_object(), *declared.as_object()));
    EXPECT_FALSE(has_undeclared_member(*empty.as_object(), *none.as_object()));
    // With nothing declared, even one member is too many; the empty object above has none to
    // object to.
    EXPECT_TRUE(has_undeclared_member(*only_a.as_object(), *none.as_object()));

    EXPECT_TRUE(validate_object_members(*declared.as_object(), *only_a.as_object(), none));
    EXPECT_FALSE(validate_object_members(*declared.as_object(), *empty.as_object(), none));
    // Undeclared members are the other half's business.
    EXPECT_TRUE(validate_object_members(*declared.as_object(), *with_c.as_object(), none));

    // An empty record passes, having no value to check. In {"a":"x"} the value is a string, not a
    // u8, so the record fails.
    EXPECT_TRUE(validate_record(json::Value("u8"), none, *empty.as_object()));
    EXPECT_FALSE(validate_record(json::Value("u8"), none, *only_a.as_object()));
}

}
