#include "core/json/parse.hpp"
#include "editor/protocol/command.hpp"
#include "editor/protocol/schemas.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <set>

namespace json = velmox_core::json;
using namespace velmox_editor::protocol;

namespace {

// The page imports the files under protocol/; the build embeds them. Both must be the
// same bytes, and the texts are pinned by size so that a reformatted file is noticed.
TEST(ProtocolSchemas, EmbeddedTextsAreTheSharedFilesCompactAndAscii)
{
    struct Case {
        std::string_view file;
        std::string_view embedded;
        std::size_t size;
    };
    Case const cases[] = {
        { "definitions.json", protocol_definitions_text(), 3656 },
        { "events.json", event_schemas_text(), 2410 },
        { "commands.json", command_schemas_text(), 6261 },
    };
    for (auto const& [file, embedded, size] : cases) {
        SCOPED_TRACE(file);
        EXPECT_EQ(embedded, velmox::test::read_file(velmox::test::source_directory() / "protocol" / file));
        EXPECT_EQ(embedded.size(), size);
        for (unsigned char byte : embedded) {
            ASSERT_GT(byte, 0x20);
            ASSERT_LT(byte, 0x80);
        }
    }
}

std::vector<std::string> names_of(json::Value const& value)
{
    std::vector<std::string> names;
    for (auto const& member : *value.as_object())
        names.push_back(member.name);
    return names;
}

// Every "ref" in a node, however deep.
void collect_refs(json::Value const& node, std::vector<std::string>& refs)
{
    if (auto const* list = node.as_array()) {
        for (auto const& element : *list)
            collect_refs(element, refs);
    }
    if (auto const* object = node.as_object()) {
        for (auto const& member : *object) {
            if (member.name == "ref" && member.value.as_string())
                refs.push_back(*member.value.as_string());
            else
                collect_refs(member.value, refs);
        }
    }
}

TEST(ProtocolSchemas, CommandsFollowTheMessageOrderAndNameThemselves)
{
    auto commands = parse_command_schemas();
    auto names = names_of(commands);
    ASSERT_EQ(names.size(), command_actions.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(names[i], command_actions[i]);
        auto const* object = commands.as_object()->find(names[i])->as_object()->find("object");
        ASSERT_TRUE(object);
        auto const& first = *object->as_object()->begin();
        EXPECT_EQ(first.name, "a");
        EXPECT_EQ(first.value, json::Value(json::Object { { "literal", json::Value(names[i]) } }));
    }
}

TEST(ProtocolSchemas, EventsAreTuplesOfTheirArguments)
{
    std::pair<std::string_view, std::size_t> const expected[] = {
        { "uploadProgress", 2 }, { "exportProgress", 3 }, { "saved", 1 }, { "menu", 1 }, { "s3Buckets", 3 },
        { "s3Objects", 8 }, { "s3Import", 3 }, { "cloudAuth", 2 }, { "cloudFeatures", 2 }, { "cloudShareSettings", 2 },
        { "searchIndexStatus", 1 }, { "ocrProgress", 4 }, { "updateState", 1 }, { "screenPermission", 1 },
        { "saveLocation", 1 }, { "screenshotDirectory", 1 }, { "library", 1 }, { "screenshotImport", 5 },
        { "captureSearch", 3 }, { "captureTags", 3 }, { "captureTagsBulk", 2 }, { "captureFlags", 4 },
        { "captureFlagsBulk", 2 }, { "captureDeleted", 2 }, { "shareRevoked", 2 }, { "captureTitle", 3 },
        { "shareTitleUpdated", 4 }, { "picked", 2 }, { "image", 3 }, { "thumbnail", 3 }, { "pointer", 2 },
        { "document", 2 }, { "compressionEstimate", 4 },
    };
    auto events = parse_event_schemas();
    auto names = names_of(events);
    ASSERT_EQ(names.size(), std::size(expected));
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(names[i], expected[i].first);
        auto const* tuple = events.as_object()->find(names[i])->as_object()->find("array");
        ASSERT_TRUE(tuple && tuple->as_array());
        EXPECT_EQ(tuple->as_array()->size(), expected[i].second);
    }
}

// Every name that a schema refers to is defined, and following refs never comes back
// to where it started (the validator relies on both).
TEST(ProtocolSchemas, RefsResolveWithoutCycles)
{
    auto definitions = parse_protocol_definitions();
    EXPECT_EQ(definitions.as_object()->size(), 31u);

    std::vector<std::string> refs;
    collect_refs(parse_command_schemas(), refs);
    collect_refs(parse_event_schemas(), refs);
    collect_refs(definitions, refs);
    for (auto const& name : refs)
        EXPECT_TRUE(definitions.as_object()->find(name)) << name;

    for (auto const& member : *definitions.as_object()) {
        std::set<std::string> seen;
        std::vector<std::string> pending { member.name };
        while (!pending.empty()) {
            auto name = pending.back();
            pending.pop_back();
            std::vector<std::string> inner;
            collect_refs(*definitions.as_object()->find(name), inner);
            for (auto const& next : inner) {
                ASSERT_NE(next, member.name) << "cycle through " << name;
                if (seen.insert(next).second)
                    pending.push_back(next);
            }
        }
    }
}

TEST(ProtocolSchemas, NamesAreCaseSensitive)
{
    auto commands = parse_command_schemas();
    EXPECT_TRUE(commands.as_object()->find("doc"));
    EXPECT_FALSE(commands.as_object()->find("Doc"));
    EXPECT_FALSE(commands.as_object()->find("DOC"));
}

}
