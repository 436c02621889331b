// `velmox cloud upload` as a user runs it: signed in with `cloud login`, against the fake
// cloud and object storage in the sandbox, with a private X server for the clipboard.
#include "core/library/library.hpp"
#include "support/cloud/fake_cloud.hpp"
#include "support/cloud/sandbox.hpp"
#include "support/cloud/sign_in.hpp"
#include "support/cloud/upload_service.hpp"
#include "support/support.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace {

using velmox::test::FakeCloud;
using velmox::test::FakeRequest;
using velmox::test::RunOptions;
using velmox::test::SandboxKeyring;
using velmox::test::TempDir;

// A PNG header of 640 by 480 and filler.
std::string png_file_bytes()
{
    // The length is passed because the literal holds zero bytes, at which a plain C string would
    // end. The 24 bytes run up to the end of the height: 0x0280 is 640 and 0x01e0 is 480.
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x02\x80\0\0\x01\xe0", 24);
    bytes.resize(512, 'x');
    return bytes;
}

// Members are built in the order declared and the constructor body runs last, so the home and the
// fake cloud exist before the sign-in uses them. The tests build this after enter_cloud_sandbox
// has returned true, because signing in leaves credentials in a keyring.
struct Signedin {
    velmox::test::TempHome home;
    std::unique_ptr<FakeCloud> fake = FakeCloud::start();
    velmox::test::XServer x = velmox::test::XServer::start();
    TempDir folder;

    Signedin() { velmox::test::sign_in_with_velmox(*fake); }

    // The upload and the xclip that checks it both take these options, so they meet on the same
    // private server and its clipboard.
    RunOptions with_display() const
    {
        RunOptions options;
        options.environment["DISPLAY"] = x.display();
        return options;
    }

    // Writes the file again on each call, with the same bytes. A test may therefore call it a
    // second time, as for the checksum below, and still describe the file that was uploaded.
    std::filesystem::path shot(std::string const& name = "shot.png") const
    {
        velmox::test::write_file(folder / name, png_file_bytes());
        return folder / name;
    }

    // Keeps the order in which the fake lists its requests, since the tests index the result:
    // allocation, then body, then finalize.
    std::vector<FakeRequest> upload_requests() const
    {
        std::vector<FakeRequest> found;
        for (auto& request : fake->requests()) {
            // The prefix matches the allocation itself as well as the paths below it, such as
            // "/v1/upload-sessions/cli-1/body", and leaves out other traffic with the fake.
            if (request.path.starts_with("/v1/upload-sessions"))
                found.push_back(std::move(request));
        }
        return found;
    }
};

// The upload id from "{url}\nCopied URL (upload {id})\n".
std::string copied_upload_id(std::string const& out, std::string const& url)
{
    std::smatch match;
    // The pattern describes the entire output, so a further line, a warning for instance, makes
    // the match fail. An empty result means no match, as the id group needs at least one
    // character.
    std::regex const line("^" + url + "\nCopied URL \\(upload ([0-9a-f-]+)\\)\n$");
    return std::regex_match(out, match, line) ? match[1].str() : std::string();
}

// Reads the text rather than parsing it, so that the order of the members can be compared too. A
// member counts when exactly two spaces precede its quote: in an indented object that is the top
// level, and deeper members are passed over.
std::vector<std::string> member_names(std::string const& pretty_object)
{
    std::vector<std::string> names;
    std::regex const member("\n  \"([A-Za-z0-9]+)\": ");
    for (std::sregex_iterator it(pretty_object.begin(), pretty_object.end(), member), end; it != end; ++it)
        names.push_back((*it)[1].str());
    return names;
}

TEST(CloudUpload, PrintsCopiesAndListsTheShareLink)
{
    // This has to come before the fixture, whose constructor already signs in. On false the test
    // body ends without checking anything itself.
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    Signedin fixture;
    // The session id comes back in the share link, in the paths of the later requests and in the
    // upload token, so one value ties the checks below together.
    velmox::test::serve_upload_session(*fixture.fake, { .id = "cli-1" });
    auto const result = velmox::test::run_velmox({ "cloud", "upload", fixture.shot().string() }, fixture.with_display());
    ASSERT_EQ(result.status, 0) << result.err;
    auto const url = std::string("https://velmox.app/s/cli-1");
    auto const id = copied_upload_id(result.out, url);
    ASSERT_FALSE(id.empty()) << result.out;

    // The upload command has exited by now, and an X selection lasts only while some client serves
    // it, so this also shows that the link outlives the command.
    auto const pasted = velmox::test::run_process({ "xclip", "-o", "-selection", "clipboard" }, fixture.with_display());
    EXPECT_EQ(pasted.out, url);
    // A separate process prints the listing, so the upload must have been recorded outside the
    // process that made it. The newlines around the expected text pin the full row.
    auto const status = velmox::test::run_velmox({ "cloud", "status" });
    EXPECT_NE(status.out.find(fmt::format("\n{}  ready      shot.png  {}\n", id, url)), std::string::npos) << status.out;

    auto const requests = fixture.upload_requests();
    ASSERT_EQ(requests.size(), 3u);
    // The comparison covers order as well as names, so adding, dropping or moving a member of the
    // allocation request fails here.
    EXPECT_EQ(member_names(requests[0].body),
        (std::vector<std::string> { "clientAssetId", "clientExportId", "filename", "title", "contentType", "sizeBytes", "sha256", "width",
            "height", "expiresAt", "passphraseSalt", "passphraseVerifier", "allowDownload", "callouts", "agentMetadata" }));
    // Unset options have to be sent as explicit nulls, not left out. The width and height are
    // those in the header that png_file_bytes writes.
    for (auto const* line : { "\"title\": null", "\"expiresAt\": null", "\"passphraseSalt\": null", "\"passphraseVerifier\": null",
             "\"allowDownload\": false", "\"callouts\": []", "\"agentMetadata\": null", "\"width\": 640", "\"height\": 480" })
        EXPECT_NE(requests[0].body.find(line), std::string::npos) << line << "\n" << requests[0].body;
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer access-1");
    EXPECT_EQ(requests[1].path, "/v1/upload-sessions/cli-1/body");
    // The body goes up under the session's own token, while the allocation and the finalize carry
    // the account's access token.
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer upload-token-cli-1");
    // sha256sum prints 64 hex digits followed by the file name, so the cut leaves the bare digest.
    auto const digest = velmox::test::run_process({ "sha256sum", fixture.shot().string() }).out.substr(0, 64);
    EXPECT_EQ(requests[1].header("X-Velmox-SHA256"), digest);
    EXPECT_EQ(requests[1].body, png_file_bytes());
    EXPECT_EQ(requests[2].path, "/v1/upload-sessions/cli-1/finalize");
    EXPECT_EQ(requests[2].header("Authorization"), "Bearer access-1");
}

// A movie's size is not read from the file: only the capture it came from can say it.
TEST(CloudUpload, MovieTakesItsSizeAndTitleFromItsCapture)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    Signedin fixture;
    velmox::test::serve_upload_session(*fixture.fake, { .id = "movie-1" });
    // The literal is split after \x18 because a hex escape takes every hex digit that follows and
    // would swallow the f of ftyp. The length, 24, is also the box size in the first four bytes.
    std::string movie("\0\0\0\x18" "ftypisom\0\0\x02\0" "isommp42", 24);
    movie.resize(4096, 'm');
    velmox::test::write_file(fixture.folder / "filed.mp4", movie);
    // The uploaded path is a second copy that is never filed, so the capture has to be found
    // through its id and not through the path.
    velmox::test::write_file(fixture.folder / "movie.mp4", movie);
    auto library = velmox_core::library::Library::open();
    ASSERT_TRUE(library) << library.error().full();
    auto const entry = library->add_file_with_metadata(fixture.folder / "filed.mp4", true, 1920, 1080, {});
    ASSERT_TRUE(entry) << entry.error().full();
    ASSERT_TRUE(library->set_title(entry->id, "Launch demo"));

    auto const movie_path = (fixture.folder / "movie.mp4").string();
    auto const without = velmox::test::run_velmox({ "cloud", "upload", movie_path }, fixture.with_display());
    EXPECT_EQ(without.status, 1);
    EXPECT_NE(without.err.find("managed MP4 needs export dimensions"), std::string::npos) << without.err;
    // The refusal has to come before the first request: not even a session may be allocated.
    EXPECT_TRUE(fixture.upload_requests().empty());

    auto const with = velmox::test::run_velmox({ "cloud", "upload", movie_path, "--capture-id", entry->id }, fixture.with_display());
    ASSERT_EQ(with.status, 0) << with.err;
    EXPECT_FALSE(copied_upload_id(with.out, "https://velmox.app/s/movie-1").empty()) << with.out;
    auto const requests = fixture.upload_requests();
    ASSERT_FALSE(requests.empty());
    // The size and title were given to the library entry above and stand nowhere in the movie's
    // bytes, so finding them here proves that they came from the capture.
    for (auto const* line : { "\"title\": \"Launch demo\"", "\"contentType\": \"video/mp4\"", "\"width\": 1920", "\"height\": 1080" })
        EXPECT_NE(requests[0].body.find(line), std::string::npos) << line << "\n" << requests[0].body;
}

TEST(CloudUpload, FailedUploadIsBlockedAndTheCommandFails)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    Signedin fixture;
    // The session is allocated, but planning its multipart upload is answered with 403. The text
    // of that answer should reach both the error output and the stored row.
    velmox::test::serve_upload_session(*fixture.fake, { .id = "cli-2", .mode = "r2_multipart", .plan = { 403, "direct upload disabled" } });
    auto const result = velmox::test::run_velmox({ "cloud", "upload", fixture.shot().string() }, fixture.with_display());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(result.err, match, std::regex("Error: upload ([0-9a-f-]+) failed"))) << result.err;
    std::string const stored = "cloud could not plan direct upload (HTTP 403): direct upload disabled";
    EXPECT_NE(result.err.find(stored), std::string::npos) << result.err;
    // The id taken from the error finds the row in the listing. A blocked row has no link and
    // carries the reason on an indented line of its own.
    auto const status = velmox::test::run_velmox({ "cloud", "status" });
    EXPECT_NE(status.out.find(fmt::format("\n{}  blocked    shot.png\n  {}\n", match[1].str(), stored)), std::string::npos) << status.out;
    EXPECT_EQ(velmox::test::run_process({ "xclip", "-o", "-selection", "clipboard" }, fixture.with_display()).out, "");
}

// With the cloud on but its sign-in gone from the keyring, the credential fails once the file
// has been copied for the upload: nothing is sent, kept or copied.
TEST(CloudUpload, WithoutItsSignInNothingIsSentOrKept)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    Signedin fixture;
    ASSERT_EQ(velmox::test::run_process({ "secret-tool", "clear", "service", "app.velmox.cloud.oauth" }).status, 0);
    // Counted after the fixture's sign-in, whose own traffic must not matter. The later comparison
    // covers requests of any kind, not just upload sessions.
    auto const requests_before = fixture.fake->requests().size();
    auto const result = velmox::test::run_velmox({ "cloud", "upload", fixture.shot().string() }, fixture.with_display());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: Velmox Cloud is not signed in; run `velmox cloud login --client-id <CLIENT_ID>`\n");
    EXPECT_EQ(fixture.fake->requests().size(), requests_before);
    EXPECT_NE(velmox::test::run_velmox({ "cloud", "status" }).out.find("uploads: empty"), std::string::npos);
    auto const exports = velmox_core::library::Library::dir_path().value() / "exports";
    // A folder that was never created passes as well as one emptied again; what may not remain is
    // the copy made for the upload.
    EXPECT_TRUE(!std::filesystem::exists(exports) || std::filesystem::is_empty(exports));
    EXPECT_EQ(velmox::test::run_process({ "xclip", "-o", "-selection", "clipboard" }, fixture.with_display()).out, "");
}

TEST(CloudUpload, TwoProcessesUploadOneAfterTheOther)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    Signedin fixture;
    // The body takes a while, so that an unserialised second upload would allocate meanwhile.
    velmox::test::serve_upload_sessions(*fixture.fake, { { .id = "first" }, { .id = "second" } }, std::chrono::milliseconds(400));
    // Each thread writes its own element, so no lock is needed, and the results are read after
    // both threads have been joined.
    velmox::test::ProcessResult results[2];
    {
        // A jthread joins in its destructor, so the closing brace of this block waits for both
        // uploads. The files have different names, so the threads never write the same one.
        std::jthread one([&] { results[0] = velmox::test::run_velmox({ "cloud", "upload", fixture.shot("one.png").string() }, fixture.with_display()); });
        std::jthread two([&] { results[1] = velmox::test::run_velmox({ "cloud", "upload", fixture.shot("two.png").string() }, fixture.with_display()); });
    }
    for (auto const& result : results)
        EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> paths;
    for (auto const& request : fixture.upload_requests())
        paths.push_back(request.path);
    // The sessions are handed out in the order given, first and then second. Finding the second
    // allocation after the first finalize shows that one process waited for the other's entire
    // upload, not just for its allocation.
    EXPECT_EQ(paths, (std::vector<std::string> { "/v1/upload-sessions", "/v1/upload-sessions/first/body", "/v1/upload-sessions/first/finalize",
                         "/v1/upload-sessions", "/v1/upload-sessions/second/body", "/v1/upload-sessions/second/finalize" }));
    auto const status = velmox::test::run_velmox({ "cloud", "status" }).out;
    // Which file won the lock is up to the scheduler; each ends ready with its own session.
    std::regex const ready("  ready      shot\\.png  https://velmox\\.app/s/(first|second)\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(status.begin(), status.end(), ready), std::sregex_iterator()), 2) << status;
    for (auto const* url : { "https://velmox.app/s/first\n", "https://velmox.app/s/second\n" })
        EXPECT_NE(status.find(url), std::string::npos) << status;
}

}
