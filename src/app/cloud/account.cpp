/*
 * Loads and saves the account's share settings and fetches its feature values from the cloud
 * service. Load and save take one path: a context from the saved preferences, one request, then
 * the JSON answer read into ShareSettings. The first step that fails ends the call with its error.
 */
#include "app/cloud/account.hpp"

#include "app/cloud/context.hpp"
#include "app/cloud/request.hpp"
#include "app/cloud/response.hpp"
#include "core/config/preferences.hpp"
#include "core/json/json.hpp"

namespace velmox::cloud {

namespace json = velmox_core::json;
namespace http = velmox::platform::http;

static constexpr std::string_view share_settings_fields[] = { "managedDomain", "customDomain", "fallbackOrigin" };

static Result<ShareSettings> read_share_settings(json::Value const& value)
{
    // Skip lets the service add fields without breaking this reader. managedDomain is read as a
    // plain string, the other two as optional ones.
    auto const record = TRY(json::Record::read(value, { "struct ShareSettings", share_settings_fields, json::UnknownFields::Skip, json::ArrayForm::Accept }));
    ShareSettings settings;
    settings.managed_domain = TRY(record.string("managedDomain"));
    settings.custom_domain = TRY(record.optional_string("customDomain"));
    settings.fallback_origin = TRY(record.optional_string("fallbackOrigin"));
    return settings;
}

// Serves both the GET and the PUT, since their answers have the same shape. No request is sent
// when the context cannot be built.
static Result<ShareSettings> request_share_settings(Operation const& operation, CloudRequest const& request)
{
    auto context = TRY(cloud_context_from_preferences());
    auto const answer = TRY(send(context, operation, request));
    return parse_json_response(answer, operation.name, read_share_settings);
}

Result<ShareSettings> load_share_settings()
{
    return request_share_settings(operations::load_share_settings, { .method = http::Method::Get, .path = "/v1/account/share-settings" });
}

Result<ShareSettings> save_share_settings(std::optional<std::string> const& custom_domain, std::optional<std::string> const& fallback_origin)
{
    std::string body;
    // The writer appends to body, so the object must be closed before body is moved into the
    // request.
    json::Writer writer(body, { .layout = json::Layout::Pretty });
    writer.begin_object();
    writer.member("customDomain", custom_domain);
    writer.member("fallbackOrigin", fallback_origin);
    writer.end_object();
    return request_share_settings(operations::save_share_settings,
        { .method = http::Method::Put, .path = "/v1/account/share-settings", .json_body = std::move(body) });
}

// Passes no reader to parse_json_response, unlike the share settings, so the shape of the value is
// left to the caller.
Result<json::Value> load_features()
{
    auto context = TRY(cloud_context_from_preferences());
    auto const answer = TRY(send(context, operations::load_cloud_features, { .method = http::Method::Get, .path = "/v1/features" }));
    return parse_json_response(answer, operations::load_cloud_features.name);
}

// The member names must stay in step with share_settings_fields and the body built in
// save_share_settings.
std::string write_share_settings(ShareSettings const& settings)
{
    std::string out;
    json::Writer writer(out);
    writer.begin_object();
    writer.member("managedDomain", settings.managed_domain);
    writer.member("customDomain", settings.custom_domain);
    writer.member("fallbackOrigin", settings.fallback_origin);
    writer.end_object();
    return out;
}

}
