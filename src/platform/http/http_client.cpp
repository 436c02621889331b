/*
 * Runs blocking HTTPS requests on a libcurl handle that each agent keeps and reuses. send() loops
 * once per hop: it resets the handle, sets the options again, performs the transfer, then returns
 * the answer or goes round again with the redirect's address. During a transfer libcurl passes
 * headers and body to write_header and write_body, which fill that hop's Transfer. Following
 * redirects in this loop, with libcurl's own following off, lets origin_of check each new address
 * before anything is sent there.
 */
#include "platform/http/http_client.hpp"

#include <curl/curl.h>
#include <fmt/core.h>

#include <algorithm>
#include <cstdlib>

namespace velmox::platform::http {

namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// Changes A to Z only. Unlike std::tolower, it does not depend on the locale and is defined for
// negative char values.
char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool has_header(std::vector<Header> const& headers, std::string_view name)
{
    return std::ranges::any_of(headers, [&](Header const& header) { return equal_ignoring_case(header.name, name); });
}

// What one transfer collects; reset before every hop.
struct Transfer {
    std::size_t limit = 0;
    std::string body;
    bool over_limit = false;
    std::vector<Header> headers;
};

// Receives the body piece by piece. A piece that would pass the limit is cut to what fits: with a
// limit of 10 and 8 bytes held, a piece of 5 adds 2 and sets over_limit. The error return makes
// curl_easy_perform fail, and over_limit tells send() that this was the limit and not a real
// failure.
size_t write_body(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    auto const bytes = size * count;
    if (transfer.body.size() + bytes > transfer.limit) {
        transfer.body.append(data, transfer.limit - transfer.body.size());
        transfer.over_limit = true;
        return CURL_WRITEFUNC_ERROR;
    }
    transfer.body.append(data, bytes);
    return bytes;
}

// Gets one complete header line per call. Returning less than the byte count would abort the
// transfer, so skipped lines report their full size too.
size_t write_header(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    auto const bytes = size * count;
    std::string_view line(data, bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    // A new status line starts another answer (an interim 1xx); keep only the last one's headers.
    if (line.starts_with("HTTP/")) {
        transfer.headers.clear();
        return bytes;
    }
    // The first colon ends the name, so "X: a:b" gives "X" and "a:b". The blank line closing the
    // headers has none and is skipped.
    auto const colon = line.find(':');
    if (colon == std::string_view::npos)
        return bytes;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    transfer.headers.push_back({ std::string(line.substr(0, colon)), std::string(value) });
    return bytes;
}

char const* method_name(Method method)
{
    switch (method) {
    case Method::Get:
        return "GET";
    case Method::Post:
        return "POST";
    case Method::Put:
        return "PUT";
    case Method::Delete:
        return "DELETE";
    }
    return "GET";
}

Error curl_error(CURLcode code, char const* detail)
{
    std::string message = curl_easy_strerror(code);
    if (detail && *detail) {
        std::string_view text(detail);
        while (!text.empty() && text.back() == '\n')
            text.remove_suffix(1);
        message += fmt::format(" ({})", text);
    }
    return Error { std::move(message), {} };
}

int ask_before_sending(void* user, char*, char*, int, int)
{
    auto& ask = *static_cast<std::function<bool()> const*>(user);
    return ask() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

bool is_redirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}

struct Agent::State {
    AgentOptions options;
    std::unique_ptr<CURL, EasyDeleter> handle;
};

Agent::Agent(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

// Defaulted here because unique_ptr needs the complete State to destroy it. A moved-from agent has
// no State, so send() must not be called on it.
Agent::~Agent() = default;
Agent::Agent(Agent&&) noexcept = default;
Agent& Agent::operator=(Agent&&) noexcept = default;

Result<Agent> Agent::create(AgentOptions options)
{
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle)
        return fail("could not create an HTTP client handle");
    return Agent(std::make_unique<State>(State { std::move(options), std::move(handle) }));
}

// The view points into this Response's headers and is valid only while they stay unchanged.
std::optional<std::string_view> Response::header(std::string_view name) const
{
    for (auto const& entry : headers) {
        if (equal_ignoring_case(entry.name, name))
            return entry.value;
    }
    return std::nullopt;
}

// libcurl splits the address and does not guess a scheme, so text without one gives none. A
// missing port is filled in from the scheme, 443 for https, so addresses with and without ":443"
// compare equal.
std::optional<std::string> origin_of(std::string_view url)
{
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle)
        return std::nullopt;
    std::string const text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(handle.get(), which, &value, flags) != CURLUE_OK)
            return std::nullopt;
        std::string result(value);
        curl_free(value);
        return result;
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port)
        return std::nullopt;
    std::string origin = fmt::format("{}://{}:{}", *scheme, *host, *port);
    std::ranges::transform(origin, origin.begin(), ascii_lower);
    return origin;
}

// Without this call curl_easy_init does the set-up itself on first use, which is not thread-safe
// in every libcurl.
void global_init()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

Result<Response> Agent::send(Request const& original)
{
    auto* curl = m_state->handle.get();
    auto const& options = m_state->options;
    auto const started = std::chrono::steady_clock::now();
    auto const request_origin = origin_of(original.url);

    Method method = original.method;
    // Only a view, so nothing is copied. libcurl does not copy CURLOPT_POSTFIELDS either: the
    // memory must stay unchanged until the last hop has ended.
    std::optional<std::string_view> body = original.body ? std::optional<std::string_view>(*original.body) : original.body_view;
    std::string url = original.url;
    unsigned redirects = 0;

    while (true) {
        // Reset keeps the connection cache, so every hop and request reuses connections.
        curl_easy_reset(curl);
        char error_buffer[CURL_ERROR_SIZE] = {};
        Transfer transfer;
        transfer.limit = options.max_body_bytes;

        SlistPtr headers;
        auto add_header = [&](std::string const& line) {
            auto* appended = curl_slist_append(headers.get(), line.c_str());
            // Appending returns the head of the same list, so the old pointer is released first;
            // reset() alone would free the list just extended.
            if (appended) {
                (void)headers.release();
                headers.reset(appended);
            }
        };
        for (auto const& header : original.headers)
            add_header(fmt::format("{}: {}", header.name, header.value));
        // No "Expect: 100-continue" round trip before a body.
        add_header("Expect:");

        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        // The path goes out as given ("/../" too): a signed request's path must reach the
        // server unchanged.
        curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        // libcurl uses its built-in bundle path and ignores these variables, which every
        // OpenSSL program honours; honour them the same way.
        if (auto const* file = std::getenv("SSL_CERT_FILE"); file && *file)
            curl_easy_setopt(curl, CURLOPT_CAINFO, file);
        if (auto const* directory = std::getenv("SSL_CERT_DIR"); directory && *directory)
            curl_easy_setopt(curl, CURLOPT_CAPATH, directory);
        if (options.user_agent)
            curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent->c_str());
        // The hops share one limit: with 30 s allowed and 12 s already spent, this one gets 18 s.
        // A remainder of zero must fail here, because libcurl takes a timeout of 0 as no limit.
        if (options.timeout) {
            auto const elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            auto const left = *options.timeout - elapsed;
            if (left.count() <= 0)
                return fail(curl_error(CURLE_OPERATION_TIMEDOUT, nullptr).message);
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        }
        if (options.connect_timeout)
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout->count()));
        if (options.speed_floor) {
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options.speed_floor->bytes_per_second);
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.speed_floor->duration.count()));
        }
        // libcurl compares a stated Content-Length with this before reading any of the body.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, write_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
        if (body) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
            // Never a null pointer, which would make libcurl read the body from standard input.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->empty() ? "" : body->data());
        } else if (method == Method::Post || method == Method::Put) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t { 0 });
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
        }
        // CURLOPT_POSTFIELDS has already made a request with a body a POST, so that case needs
        // nothing more. The other methods that are not GET put their own name in the request line.
        if (method != Method::Get && !(method == Method::Post && body))
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_name(method));
        else if (method == Method::Get)
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);

        // Set only for a function that holds something: calling an empty one would throw.
        if (original.before_sending) {
            curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, ask_before_sending);
            curl_easy_setopt(curl, CURLOPT_PREREQDATA, &original.before_sending);
        }

        auto const code = curl_easy_perform(curl);
        // Only the question aborts from a callback: the body's limit fails as a write error.
        if (code == CURLE_ABORTED_BY_CALLBACK)
            return fail("request withdrawn before it was sent");
        // libcurl itself found the answer too long. It still counts as an answer, with its status
        // and headers.
        if (code == CURLE_FILESIZE_EXCEEDED) {
            transfer.body.clear();
            transfer.over_limit = true;
        }
        // Stopping at the body's limit is an answer. Other failures, such as a timeout halfway
        // through the body, discard what was received.
        if (code != CURLE_OK && !transfer.over_limit)
            return fail(curl_error(code, error_buffer).message);

        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        // With following off, libcurl still reports where it would go, with a relative Location
        // made absolute. The handle owns this text, so it is copied into `next` before the next
        // hop resets the handle.
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        if (options.redirects == Redirects::Follow && is_redirect(status) && location && !transfer.over_limit) {
            // Counted before comparing: with a maximum of 10, the tenth redirect is followed and
            // the eleventh fails.
            if (++redirects > options.max_redirects)
                return fail("too many redirects");
            std::string next(location);
            auto const next_origin = origin_of(next);
            if (!next_origin || !next_origin->starts_with("https://"))
                return fail("redirect to a non-https address was refused");
            // Compared with the caller's own address, not the previous hop's, because the caller's
            // headers go out again on every hop. A change of port alone is also another origin.
            if (has_header(original.headers, "Authorization") && next_origin != request_origin)
                return fail("redirect to another origin was refused");
            // As browsers do: 303 always, and 301 or 302 after a POST, continue as a GET.
            if (status == 303 || ((status == 301 || status == 302) && method == Method::Post)) {
                // 307 and 308 do not come here and repeat method and body, as do 301 and 302 after
                // a PUT.
                method = Method::Get;
                body.reset();
            }
            url = std::move(next);
            continue;
        }

        Response response;
        response.status = static_cast<std::uint16_t>(status);
        response.headers = std::move(transfer.headers);
        response.body = std::move(transfer.body);
        response.over_limit = transfer.over_limit;
        return response;
    }
}

}
