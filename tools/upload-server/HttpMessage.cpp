/*
 * Holds the case-insensitive header lookup on parsed requests, a builder for plain-text answers,
 * and the reason phrases written after a status code. find() returns the first field whose name
 * matches; repeated fields after it are reached only by walking headers directly.
 */
#include "HttpMessage.h"

#include <cctype>

namespace glimra::server {

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

const std::string *HttpRequest::find(std::string_view name) const
{
    // A linear scan in the order sent, so the first match wins.
    for (const auto &[key, value] : headers)
        if (equalsIgnoringCase(key, name))
            return &value;
    return nullptr;
}

std::string HttpRequest::header(std::string_view name) const
{
    const std::string *value = find(name);
    // An absent field and an empty one both give an empty string; find() tells them apart.
    return value ? *value : std::string();
}

HttpResponse HttpResponse::text(int status, std::string message)
{
    HttpResponse response;
    response.status = status;
    response.body = std::move(message);
    // set() appends, so setting the same name again adds a second field rather than replacing it.
    response.set("Content-Type", "text/plain; charset=utf-8");
    return response;
}

const char *reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    // A status not listed here gets "Unknown" on its status line.
    default: return "Unknown";
    }
}

} // namespace glimra::server
