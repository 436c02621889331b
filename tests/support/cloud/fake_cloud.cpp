#include "support/cloud/fake_cloud.hpp"

#include "support/support.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#ifndef VELMOX_CLOUD_API_ORIGIN
#    error "VELMOX_CLOUD_API_ORIGIN must name the production cloud API origin"
#endif
#ifndef VELMOX_CLOUD_STORAGE_HOST_SUFFIX
#    error "VELMOX_CLOUD_STORAGE_HOST_SUFFIX must name the object-storage host suffix"
#endif

namespace velmox::test {

namespace {

// OpenSSL objects are released by functions of their own, so the owning pointers need these
// deleters.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertificatePtr = std::unique_ptr<X509, CertificateDeleter>;

void check(bool ok, char const* what)
{
    if (!ok)
        throw std::runtime_error(std::string("could not make the fake cloud's certificates: ") + what);
}

// The issuer and the certificate go into the context because values such as "hash" and
// "keyid:always" are worked out from their keys and not taken literally.
void add_extension(X509* certificate, X509* issuer, int nid, char const* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    // X509_add_ext stores a copy, at the end for -1, so the extension made here still has to be
    // freed.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// Without an issuer the result is a self-signed authority; with one it is a server certificate
// signed by issuer_key. The caller owns the result and keeps ownership of the keys passed in.
CertificatePtr make_certificate(EVP_PKEY* key, char const* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial)
{
    CertificatePtr certificate(X509_new());
    check(certificate != nullptr, "X509_new");
    // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Valid from an hour ago, which tolerates a clock that is slightly off, until a day from now.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>(common_name), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : certificate.get();
    // The order matters: the hash needs the public key set above, and the authority identifier is
    // read from the signer's subject identifier. For the self-signed authority, signer and
    // certificate are the same object.
    add_extension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    add_extension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (!issuer) {
        add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
        // One certificate serves all the names the fake goes by, since a client compares the host
        // it asked for with this list. The IP entry covers connections made by address.
        auto const names = fmt::format("DNS:{},DNS:{},DNS:{},DNS:{},DNS:{},IP:127.0.0.1", fake_api_host(), fake_web_host,
            fake_storage_host, fake_storage_domain(), fake_bucket_host());
        add_extension(certificate.get(), signer, NID_subject_alt_name, names.c_str());
    }
    // Signed last, because the signature covers everything set before it.
    check(X509_sign(certificate.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
    return certificate;
}

// Changes only the ASCII letters, whatever the locale, which suits header names.
std::string lower(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

}

// Cuts the origin down to its host: the scheme goes with its "://", then everything from the first
// colon or slash, so neither port nor path is left. The origin must contain "://".
std::string fake_api_host()
{
    std::string_view origin = VELMOX_CLOUD_API_ORIGIN;
    origin.remove_prefix(origin.find("://") + 3);
    return std::string(origin.substr(0, origin.find_first_of(":/")));
}

// Drops the suffix's first character, the separator that fake_bucket_host() needs when it joins
// the suffix to a bucket name.
std::string fake_storage_domain()
{
    return std::string(std::string_view(VELMOX_CLOUD_STORAGE_HOST_SUFFIX).substr(1));
}

std::string fake_bucket_host()
{
    return "velmox-test-bucket" VELMOX_CLOUD_STORAGE_HOST_SUFFIX;
}

// Gives the first header whose name matches without regard to case. A header that is present but
// empty gives an empty string, a missing one std::nullopt.
std::optional<std::string> FakeRequest::header(std::string_view name) const
{
    for (auto const& [key, value] : headers) {
        if (lower(key) == lower(name))
            return value;
    }
    return std::nullopt;
}

// Reads the body as URL-encoded form data, whatever its content type says.
std::optional<std::string> FakeRequest::form_field(std::string_view name) const
{
    httplib::Params params;
    httplib::detail::parse_query_text(body, params);
    auto const found = params.find(std::string(name));
    if (found == params.end())
        return std::nullopt;
    return found->second;
}

// Lives on the heap because the request handler and the server thread keep a plain pointer to it.
// Moving the unique_ptr into FakeCloud leaves that address unchanged.
struct FakeCloud::State {
    TempDir directory;
    std::filesystem::path ca_file;
    KeyPtr host_key;
    CertificatePtr host_certificate;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    // Guarded by mutex.
    std::map<std::pair<std::string, std::string>, FakeHandler> handlers;
    // In the order in which the server's threads took the lock, including requests that had no
    // handler.
    std::vector<FakeRequest> requests;
};

FakeCloud::FakeCloud(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

std::unique_ptr<FakeCloud> FakeCloud::start(std::uint16_t port)
{
    auto state = std::make_unique<State>();
    KeyPtr ca_key(EVP_EC_gen("P-256"));
    check(ca_key != nullptr, "CA key");
    auto ca = make_certificate(ca_key.get(), "Velmox Test CA", nullptr, nullptr, 1);
    state->host_key.reset(EVP_EC_gen("P-256"));
    check(state->host_key != nullptr, "host key");
    state->host_certificate = make_certificate(state->host_key.get(), fake_api_host().c_str(), ca.get(), ca_key.get(), 2);

    state->ca_file = state->directory / "ca.pem";
    FILE* file = std::fopen(state->ca_file.c_str(), "w");
    check(file != nullptr, "CA file");
    PEM_write_X509(file, ca.get());
    std::fclose(file);
    // OpenSSL looks this variable up when a client loads its default certificates, so clients must
    // do that after start(). Programs that inherit this environment trust the fake in the same
    // way.
    setenv("SSL_CERT_FILE", state->ca_file.c_str(), 1);

    state->server = std::make_unique<httplib::SSLServer>(state->host_certificate.get(), state->host_key.get());
    check(state->server->is_valid(), "TLS server");
    // A client that takes a large body slowly on a busy machine is still reading, not gone.
    state->server->set_write_timeout(120, 0);
    // An answer goes out as two writes, its head and then its body. With Nagle's algorithm
    // the body waits for the client's delayed acknowledgement of the head, some 40 ms on
    // Linux, which no real service adds to every request.
    state->server->set_tcp_nodelay(true);
    auto* raw = state.get();
    auto handle = [raw](httplib::Request const& request, httplib::Response& response) {
        FakeRequest recorded;
        recorded.method = request.method;
        auto host = request.get_header_value("Host");
        // The Host header may carry a port, which is cut off so that tests can compare plain
        // names.
        recorded.host = host.substr(0, host.find(':'));
        recorded.path = request.path;
        auto const question = request.target.find('?');
        // The target is kept as sent, whereas request.path is decoded. For "/a%20b?x=1" path is
        // "/a b", raw_path "/a%20b" and query "x=1".
        recorded.raw_path = request.target.substr(0, question);
        if (question != std::string::npos)
            recorded.query = request.target.substr(question + 1);
        for (auto const& [name, value] : request.headers)
            recorded.headers.emplace_back(name, value);
        recorded.body = request.body;
        // The handler is copied under the lock and called after it is released, so it may itself
        // call on() or requests() without a deadlock.
        FakeHandler handler;
        {
            std::lock_guard lock(raw->mutex);
            raw->requests.push_back(recorded);
            auto const found = raw->handlers.find({ recorded.method, recorded.path });
            if (found != raw->handlers.end())
                handler = found->second;
        }
        FakeResponse answer = handler ? handler(recorded) : FakeResponse { 404, "no handler", "text/plain", {} };
        response.status = answer.status;
        for (auto const& [name, value] : answer.headers)
            response.set_header(name, value);
        if (answer.generated) {
            auto const type = answer.content_type.value_or("application/octet-stream");
            auto const size = answer.generated->size;
            // Makes the body as it is sent, so a huge one never has to fit in memory. A size of
            // 100000 goes out as 65536 bytes and then the remaining 34464.
            auto write = [size](std::uint64_t offset, httplib::DataSink& sink) {
                static std::string const filler(std::size_t(1) << 16, 'x');
                auto const length = std::min<std::uint64_t>(filler.size(), size - offset);
                return sink.write(filler.data(), std::size_t(length));
            };
            // A stated size is sent as the content length. Otherwise the answer is chunked and the
            // client learns its size only at the end.
            if (answer.generated->stated) {
                response.set_content_provider(std::size_t(size), type,
                    [write](std::size_t offset, std::size_t, httplib::DataSink& sink) { return write(offset, sink); });
            } else {
                response.set_chunked_content_provider(type, [write, size](std::size_t offset, httplib::DataSink& sink) {
                    // A chunked body has no length to stop at, so the end must be declared once
                    // all bytes are out.
                    if (offset >= size) {
                        sink.done();
                        return true;
                    }
                    return write(offset, sink);
                });
            }
        } else if (answer.content_type)
            response.set_content(answer.body, answer.content_type->c_str());
        else
            response.body = answer.body;
    };
    // The same function takes all paths; the choice of answer is left to the handlers map.
    state->server->Get(".*", handle);
    state->server->Post(".*", handle);
    state->server->Put(".*", handle);
    state->server->Delete(".*", handle);
    // bind_to_any_port returns the port it got, but bind_to_port only whether it worked, so the
    // second is turned into a port or -1 for the check below.
    state->port = port == 0 ? state->server->bind_to_any_port("127.0.0.1") : (state->server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (state->port <= 0)
        throw std::runtime_error("the fake cloud could not listen on port " + std::to_string(port));
    // The socket listens from bind on, so requests made before the thread runs wait in its backlog.
    state->thread = std::thread([raw] { raw->server->listen_after_bind(); });
    // A stop before the loop runs would be lost, and the destructor would wait for ever.
    while (!state->server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::unique_ptr<FakeCloud>(new FakeCloud(std::move(state)));
}

FakeCloud::~FakeCloud()
{
    // Stopping makes listen_after_bind return, which the join then waits for. Only after that may
    // State go, since the thread uses it.
    m_state->server->stop();
    if (m_state->thread.joinable())
        m_state->thread.join();
}

void FakeCloud::on(std::string method, std::string path, FakeHandler handler)
{
    std::lock_guard lock(m_state->mutex);
    // Registering the same method and path again replaces the earlier handler, even while the
    // server runs.
    m_state->handlers[{ std::move(method), std::move(path) }] = std::move(handler);
}

std::vector<FakeRequest> FakeCloud::requests() const
{
    // Returns a copy, so the caller can go through it while further requests arrive.
    std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

std::uint16_t FakeCloud::port() const
{
    return static_cast<std::uint16_t>(m_state->port);
}

std::filesystem::path const& FakeCloud::ca_file() const
{
    return m_state->ca_file;
}

}
