#pragma once

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>

#include "ApiKeys.h"
#include "Options.h"
#include "RateLimiter.h"
#include "Storage.h"

namespace glimra::server {

class Connection;

// The HTTP side: POST /upload stores a capture and answers {"url": link}; GET and HEAD of a
// link serve it until it expires; GET /healthz answers "ok". One line per request goes to the
// standard output in the combined log format, followed by the seconds the request took.
class UploadServer : public httplib::Server
{
public:
    UploadServer(const ServerOptions &options, Storage &storage, ApiKeys &keys);

    // Opens the listening socket; returns its port. Throws std::runtime_error.
    int bind();
    // Serves until stop() is called from another thread; false when it could not serve at all.
    bool serve();
    const std::string &linkBase() const { return m_linkBase; }

private:
    // Each connection runs here on a worker thread, through Connection instead of the library's
    // own socket stream, for the request deadlines and the early answers it needs.
    bool process_and_close_socket(socket_t sock) override;

    // Answers requests for which there is no handler (or the wrong method); Unhandled otherwise.
    HandlerResponse route(const httplib::Request &request, httplib::Response &response);
    // Key, form, size and rate checks made before any of the body is read; false after
    // answering the refusal.
    bool admitUpload(const httplib::Request &request, httplib::Response &response);
    void upload(const httplib::Request &request, httplib::Response &response, const httplib::ContentReader &reader);
    void download(const httplib::Request &request, httplib::Response &response);
    void log(const httplib::Request &request, const httplib::Response &response);
    std::string tooLargeMessage() const;

    ServerOptions m_options;
    Storage &m_storage;
    ApiKeys &m_keys;
    RateLimiter m_rateLimiter;
    std::string m_linkBase;
    std::mutex m_logMutex;
    // Connections accepted and waiting for a worker.
    std::atomic<int> m_waiting{0};
};

} // namespace glimra::server
