#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "ApiKeys.h"
#include "HttpServer.h"
#include "Options.h"
#include "RateLimiter.h"
#include "Storage.h"

namespace glimra::server {

// What the server answers: POST /upload stores a capture and answers {"url": link, "deleteUrl":
// deletion link, "expires": time}; GET and HEAD of a link serve it until it expires; DELETE of
// the deletion link removes it at once; GET /healthz says whether captures can be stored. One
// line per request goes to the standard output in the combined log format, followed by the
// seconds the request took; links and deletion links appear there without their token.
class UploadServer final : public HttpHandler
{
public:
    UploadServer(const ServerOptions &options, Storage &storage, ApiKeys &keys);

    // Opens the listening socket; returns its port. Throws std::runtime_error.
    int bind();
    void start() { m_http.start(); }
    // Lets the requests under way finish, for the drain time at most.
    void stop() { m_http.stop(); }
    const std::string &linkBase() const { return m_linkBase; }

    std::unique_ptr<Exchange> exchange(const HttpRequest &request) override;
    void log(const AccessRecord &record) override;

private:
    class UploadExchange;

    // Key, form, size and rate checks made before any of the body is read; the refusal, if any.
    std::optional<Next> admitUpload(const HttpRequest &request);
    HttpResponse store(const SpooledFile &file);
    HttpResponse serveLink(const HttpRequest &request, const std::string &name);
    HttpResponse removeLink(const std::string &deletionName);
    HttpResponse health() const;
    std::string tooLargeMessage() const;

    ServerOptions m_options;
    Storage &m_storage;
    ApiKeys &m_keys;
    RateLimiter m_rateLimiter;
    FailedLogins m_failedLogins;
    std::string m_linkBase;
    std::mutex m_logMutex;
    HttpServer m_http;
};

} // namespace glimra::server
