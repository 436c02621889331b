#include "editor/bridge/event_script.hpp"
#include "editor/json/json.hpp"
#include "editor/protocol/event.hpp"
#include "editor/protocol/schemas.hpp"
#include "editor/session/bootstrap/page.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {

using namespace velmox_editor;

std::filesystem::path const fixtures = velmox::test::source_directory() / "protocol" / "fixtures";

// One event of every kind the page can receive, in the order the events schema declares
// them, with arguments as the host's senders write them. The page's fake host replays
// the envelopes in protocol/fixtures/events.jsonl, so that file must be exactly what
// the encoder makes of these.
struct Event {
    std::string_view name;
    std::string_view arguments;
};

constexpr std::string_view library_entry
    = R"({"id":"20260305-140709000-4f1c2a9b8e7d4c3b","file":"20260305-140709000-4f1c2a9b8e7d4c3b.png","w":1280,"h":800,)"
      R"("when":"5 Mar 14:07","kind":"still","sourceApp":"Safari","windowTitle":"Invoice #42","source":null,"title":null,)"
      R"("displayName":"Safari — Mar 5, 2026 at 2:07 PM","tags":["work"],"favorite":true,"retentionProtected":false,)"
      R"("uploadStatus":"ready","shareId":"share-1","shareUrl":"https://share.example/s/share-1","shareExpiresAt":1900000000,)"
      R"("sharePassphraseProtected":false,"shareRevokedAt":null,"thumbnail":"thumbnails/20260305-140709000-4f1c2a9b8e7d4c3b.png"})";

std::vector<Event> sample_events()
{
    static std::string const library = fmt::format("[{}]", library_entry);
    static std::string const imported = fmt::format("7, {}, null", library_entry);
    static std::string const screenshot = fmt::format(R"("/home/u/Pictures/screenshots/Shot.png:1718000000123456789:2048", "Shot.png", "imported", {}, null)", library_entry);
    return {
        { "uploadProgress", R"("uploading", "Uploading to Velmox Cloud…")" },
        { "exportProgress", R"("running", "Exporting MP4…", "0b7e3f7e-7f41-4d0c-9a53-3c1f0b6a1e22")" },
        { "saved", R"("Saved \"Shot.png\"\nto ~/Pictures")" },
        { "menu", R"("undo")" },
        { "s3Buckets", R"(1, [{"name":"shots","region":"eu-west-1","createdAt":"2024-05-01T10:00:00Z"},{"name":"bare","region":null,"createdAt":null}], null)" },
        { "s3Objects", R"(2, "shots", "eu-west-1", "2026/", ["2026/03/"], [{"key":"2026/a.png","name":"a.png","size":48213,"lastModified":"2026-03-01T10:00:00Z","eTag":"\"9b2c\""}], "1ueGcxLPRx1Tr", null)" },
        { "s3Import", imported },
        { "cloudAuth", R"(true, null)" },
        { "cloudFeatures", R"({"sharing":{"passphrases":true,"maxExpirySeconds":31536000},"plan":"pro"}, null)" },
        { "cloudShareSettings", R"({"managedDomain":"share.example","customDomain":null}, null)" },
        { "searchIndexStatus", R"({"indexed":3,"pending":1,"applications":["Safari","Terminal"],"tags":["work"]})" },
        { "ocrProgress", R"("indexing", 1, 4, null)" },
        { "updateState", R"({"current":{"version":"0.1.0","build":"dev"},"available":null,"phase":"unavailable","automaticallyDownloads":false,"error":null})" },
        { "screenPermission", "true" },
        { "saveLocation", R"("/home/u/Pictures/screenshots")" },
        { "screenshotDirectory", R"("/home/u/Desktop")" },
        { "library", library },
        { "screenshotImport", screenshot },
        { "captureSearch", R"(4, [{"id":"20260305-140709000-4f1c2a9b8e7d4c3b","score":1.5,"snippet":"…total due…"}], null)" },
        { "captureTags", R"("20260305-140709000-4f1c2a9b8e7d4c3b", ["invoice","work"], null)" },
        { "captureTagsBulk", R"([{"id":"a","tags":["work"]},{"id":"b","tags":[]}], null)" },
        { "captureFlags", R"("20260305-140709000-4f1c2a9b8e7d4c3b", true, false, null)" },
        { "captureFlagsBulk", R"([{"id":"a","favorite":false,"retentionProtected":true}], null)" },
        { "captureDeleted", R"("20260305-140709000-4f1c2a9b8e7d4c3b", null)" },
        { "shareRevoked", R"("share-1", "the share could not be revoked: network unreachable")" },
        { "captureTitle", R"("20260305-140709000-4f1c2a9b8e7d4c3b", "Quarterly report", "Quarterly report")" },
        { "shareTitleUpdated", R"("share-1", "Quarterly report", "Quarterly report", null)" },
        { "picked", R"(0, {"kind":"emoji","text":"🎉"})" },
        { "image", R"("20260305-140709000-4f1c2a9b8e7d4c3b", "data:image/png;base64,iVBORw0KGgo=", null)" },
        { "thumbnail", R"("20260305-140709000-4f1c2a9b8e7d4c3b", null, "could not read the capture")" },
        { "pointer", R"("20260305-140709000-4f1c2a9b8e7d4c3b", "{\"samples\":[]}")" },
        { "document", R"("20260305-140709000-4f1c2a9b8e7d4c3b", null)" },
        { "compressionEstimate", R"(9, 48213, 31877, null)" },
    };
}

TEST(EventFixture, OneEnvelopePerEventKindAsTheEncoderWritesIt)
{
    auto events = sample_events();
    std::vector<std::string> declared;
    auto const schemas = protocol::parse_event_schemas();
    for (auto const& member : *schemas.as_object())
        declared.push_back(member.name);
    std::vector<std::string> sampled;
    for (auto const& event : events)
        sampled.emplace_back(event.name);
    EXPECT_EQ(sampled, declared);

    std::string expected;
    for (auto const& event : events) {
        auto envelope = protocol::encode_native_event(event.name, event.arguments);
        ASSERT_TRUE(envelope) << envelope.error().full();
        expected += *envelope + "\n";
    }
    // After a change to the table or the encoder: VELMOX_WRITE_FIXTURES=1 writes the file anew.
    if (std::getenv("VELMOX_WRITE_FIXTURES"))
        velmox::test::write_file(fixtures / "events.jsonl", expected);
    EXPECT_EQ(velmox::test::read_file(fixtures / "events.jsonl"), expected);
}

class HostScripts : public ::testing::Test {
protected:
    velmox_core::json::Value templates = *json::parse_value(velmox::test::read_file(fixtures / "host-scripts.json"));

    // The template with its one placeholder replaced.
    std::string filled(std::string_view name, std::string_view content)
    {
        auto text = *templates.as_object()->find(name)->as_string();
        auto placeholder = *templates.as_object()->find("placeholder")->as_string();
        auto at = text.find(placeholder);
        EXPECT_NE(at, std::string::npos);
        EXPECT_EQ(text.find(placeholder, at + 1), std::string::npos) << "a second placeholder in " << name;
        return text.replace(at, placeholder.size(), content);
    }
};

TEST_F(HostScripts, BootstrapScriptCarriesTheRecordAsAnObjectLiteral)
{
    // Braces and quotes inside the record must not be taken for the template's own.
    std::string_view const record = R"({"library":[],"uploadScript":"echo \"{}\" }) ;"})";
    EXPECT_EQ(session::bootstrap::bootstrap_script(record), filled("bootstrap", record));
}

// The built page gets the record in its <html> tag, written so that the page stays ASCII and
// nothing in the record can end the attribute or read as a character reference; every escape
// reads back as the character in JSON. A page without the tag gets it no other way here.
TEST(RecordInThePage, TheHtmlTagCarriesTheRecordInAscii)
{
    struct Case {
        std::string_view page;
        std::string_view record;
        std::optional<std::string_view> expected;
    };
    Case const cases[] = {
        { "<!doctype html><html lang=\"en\"><head></head></html>", R"({"t":"a<b>"})",
            R"(<!doctype html><html data-velmox-native-bootstrap='{"t":"a<b>"}' lang="en"><head></head></html>)" },
        { "<html><body></body></html>", "{\"t\":\"it's &amp; \u00e9 \u2014 \U0001F600\"}",
            R"(<html data-velmox-native-bootstrap='{"t":"it\u0027s \u0026amp; \u00e9 \u2014 \ud83d\ude00"}'><body></body></html>)" },
        // Ill-formed bytes read as decoding the page would have read them: one U+FFFD for each
        // longest run that could begin a character.
        { "<html>", "[\"\xC3(\xF0\x9F\x98!\xFF\"]", R"(<html data-velmox-native-bootstrap='["\ufffd(\ufffd!\ufffd"]'>)" },
        { " <!-- <html> --><!DOCTYPE html>\n<HTML\n>", "[]", " <!-- <html> --><!DOCTYPE html>\n<HTML data-velmox-native-bootstrap='[]'\n>" },
        // The tag must come first: a later "<html" could be inside a script.
        { "<!doctype html><head><script>'<html>'</script></head>", "{}", std::nullopt },
        { "<htmlx><html>", "{}", std::nullopt },
    };
    for (auto const& row : cases) {
        auto const document = session::bootstrap::page_with_bootstrap(row.page, row.record);
        EXPECT_EQ(document, row.expected) << row.page;
    }
    // Pieces already in the attribute's form are joined as they are.
    std::string const pieces[] = { R"({"t":[1)", R"(,"\u00e9\u0027")", "]}" };
    EXPECT_EQ(session::bootstrap::page_with_bootstrap("<html>", pieces), R"(<html data-velmox-native-bootstrap='{"t":[1,"\u00e9\u0027"]}'>)");
    // A large library's pieces, megabytes of them, are copied by a few threads, each to its place.
    std::vector<std::string> many { "[" };
    for (char c = 'a'; c <= 'z'; ++c)
        many.push_back(fmt::format("{}\"{}\"", c == 'a' ? "" : ",", std::string(200'000, c)));
    many.emplace_back("]");
    std::string joined;
    for (auto const& piece : many)
        joined += piece;
    EXPECT_EQ(session::bootstrap::page_with_bootstrap("<html><body>", many), "<html data-velmox-native-bootstrap='" + joined + "'><body>");
}

// WebKit keeps a page whose text is all Latin-1 in one byte a character, which takes a large
// record through the parser and JSON.parse in less time; the record is written in ASCII for
// that, and the built page must be too.
TEST(RecordInThePage, TheBuiltPageIsAscii)
{
    auto const page = session::bootstrap::page_text();
    auto const wide = std::ranges::find_if(page, [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
    EXPECT_EQ(wide, page.end()) << "non-ASCII at byte " << (wide - page.begin()) << ": "
                                << page.substr(std::size_t(std::max<std::ptrdiff_t>(0, wide - page.begin() - 60)), 80);
}

TEST_F(HostScripts, EventScriptCarriesTheEnvelope)
{
    auto arguments = R"("line\nquote\" back\\slash </script>")";
    auto envelope = protocol::encode_native_event("saved", arguments);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(bridge::native_event_script("saved", arguments), filled("event", *envelope));

    // A refused event reaches the page only as a console message, as a string literal.
    EXPECT_EQ(bridge::native_event_script("nope", R"("x")"), filled("refusedEvent", R"("event nope is not declared by the native protocol")"));
    EXPECT_EQ(bridge::native_event_script("saved", R"("a"]); alert(1); (["b")"),
        filled("refusedEvent", R"("event saved has invalid JSON arguments: trailing characters at line 1 column 6")"));
}

}
