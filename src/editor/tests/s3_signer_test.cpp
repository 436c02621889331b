#include "editor/session/s3/signer.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace velmox_editor::session::s3 {
namespace {

// The example account of the S3 documentation's signing examples.
AwsCredentials const example_credentials { "AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", std::nullopt };
constexpr char const* example_date = "20130524T000000Z";
constexpr char const* empty_hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(S3Signer, PublishedExamplesGiveTheirSignatures)
{
    struct Case {
        char const* name;
        SignedRequest request;
        char const* signed_headers;
        char const* signature;
    };
    std::vector<std::pair<std::string, std::string>> const get_headers { { "Host", "examplebucket.s3.amazonaws.com" },
        { "x-amz-date", example_date }, { "x-amz-content-sha256", empty_hash } };
    auto const put_hash = sha256_hex("Welcome to Amazon S3.");
    Case const cases[] = {
        { "GET Object",
            { "GET", "/test.txt", {},
                { { "Host", "examplebucket.s3.amazonaws.com" }, { "Range", "bytes=0-9" }, { "x-amz-content-sha256", empty_hash },
                    { "x-amz-date", example_date } },
                empty_hash },
            "host;range;x-amz-content-sha256;x-amz-date", "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41" },
        // The "$" of the key is encoded in the canonical path.
        { "PUT Object",
            { "PUT", "/test$file.text", {},
                { { "Host", "examplebucket.s3.amazonaws.com" }, { "Date", "Fri, 24 May 2013 00:00:00 GMT" },
                    { "x-amz-date", example_date }, { "x-amz-storage-class", "REDUCED_REDUNDANCY" },
                    { "x-amz-content-sha256", put_hash } },
                put_hash },
            "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
            "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd" },
        // A query key without "=" is signed as "lifecycle=".
        { "GET bucket lifecycle", { "GET", "/", { { "lifecycle", "" } }, get_headers, empty_hash },
            "host;x-amz-content-sha256;x-amz-date", "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543" },
        { "list objects", { "GET", "/", { { "prefix", "J" }, { "max-keys", "2" } }, get_headers, empty_hash },
            "host;x-amz-content-sha256;x-amz-date", "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7" },
    };
    for (auto const& c : cases) {
        auto const header = authorization(c.request, example_credentials, "us-east-1", example_date);
        EXPECT_EQ(header,
            std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, SignedHeaders=")
                + c.signed_headers + ", Signature=" + c.signature)
            << c.name;
    }
}

TEST(S3Signer, EncodesPathsAndQueriesOnce)
{
    struct Case {
        std::string_view text;
        bool keep_slash;
        std::string_view encoded;
    };
    constexpr Case cases[] = {
        { "photos/2024/cat 1.png", true, "photos/2024/cat%201.png" },
        { "photos/2024", false, "photos%2F2024" },
        { "a+b=c&d~e_f-g.h", false, "a%2Bb%3Dc%26d~e_f-g.h" },
        { "caf\xc3\xa9", true, "caf%C3%A9" },
        { "%41", true, "%2541" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(uri_encode(c.text, c.keep_slash), c.encoded) << c.text;
    EXPECT_EQ(canonical_query({ { "prefix", "a b/" }, { "delimiter", "/" }, { "continuation-token", "" } }),
        "continuation-token=&delimiter=%2F&prefix=a%20b%2F");
}

// An independent implementation signs the same requests in the same run.
TEST(S3Signer, AgreesWithTheAws4Package)
{
    struct Case {
        std::string path;
        QueryParameters query;
        std::vector<bool> bare; // query keys written without "=" for aws4
        std::optional<std::string> session_token;
        std::string region;
        std::vector<std::pair<std::string, std::string>> extra_headers;
    };
    std::vector<Case> const cases = {
        { "/", {}, {}, std::nullopt, "us-east-1", {} },
        { "/bucket", { { "location", "" } }, { true }, std::nullopt, "eu-west-1", {} },
        { "/bucket", { { "list-type", "2" }, { "delimiter", "/" }, { "prefix", "holiday photos/" }, { "encoding-type", "url" } },
            { false, false, false, false }, std::nullopt, "us-west-2", {} },
        { "/bucket/holiday photos/caf\xc3\xa9 \xe2\x98\x95.png", {}, {}, std::nullopt, "eu-central-1",
            { { "If-Match", "\"9b2cf535f27731c974343645a3985328\"" } } },
        { "/bucket", { { "continuation-token", "1/abc+def==" }, { "list-type", "2" } }, { false, false }, "FwoGZXIvYXdzEJr//token",
            "ap-southeast-2", {} },
        { "/bucket/key with  two spaces", {}, {}, "session token", "us-east-1", {} },
    };
    nlohmann::json requests = nlohmann::json::array();
    std::vector<std::string> ours;
    for (auto const& c : cases) {
        AwsCredentials const credentials { "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", c.session_token };
        std::vector<std::pair<std::string, std::string>> headers { { "Host", "s3.example.test:9000" },
            { "X-Amz-Date", "20240229T235959Z" }, { "X-Amz-Content-Sha256", empty_hash } };
        if (c.session_token)
            headers.emplace_back("X-Amz-Security-Token", *c.session_token);
        headers.insert(headers.end(), c.extra_headers.begin(), c.extra_headers.end());
        ours.push_back(authorization({ "GET", c.path, c.query, headers, empty_hash }, credentials, c.region, "20240229T235959Z"));

        nlohmann::json query = nlohmann::json::array();
        for (std::size_t i = 0; i < c.query.size(); ++i)
            query.push_back({ c.query[i].first, c.query[i].second, c.bare[i] });
        nlohmann::json header_object = nlohmann::json::object();
        for (auto const& [name, value] : headers)
            header_object[name] = value;
        nlohmann::json json_credentials { { "accessKeyId", credentials.access_key_id },
            { "secretAccessKey", credentials.secret_access_key } };
        requests.push_back({ { "method", "GET" }, { "host", "s3.example.test:9000" }, { "path", uri_encode(c.path, true) },
            { "query", query }, { "headers", header_object }, { "region", c.region }, { "credentials", json_credentials } });
    }
    auto const script = velmox::test::source_directory() / "tests" / "s3" / "sign.js";
    auto const result = velmox::test::run_process({ "node", script.string() }, { .input = requests.dump() });
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.out);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string theirs;
        ASSERT_TRUE(std::getline(lines, theirs)) << "aws4 signed only " << i << " requests";
        EXPECT_EQ(ours[i], theirs) << cases[i].path;
    }
}

}
}
