/*
 * Wraps Boost.Beast's basic_parser in an Impl that records the request line and fields into an
 * HttpRequest. Anything refused becomes a Fault with a status and a reason. parseHead needs the
 * whole head at once: it checks size, line ends, folding and field count itself, then feeds the
 * head to the parser in non-eager mode so parsing stops after the header. parseBody feeds arriving
 * bytes in eager mode and passes body content to the caller's sink. reset builds a fresh Impl for
 * the next request on a connection.
 */
#include "RequestParser.h"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <cstring>
#include <limits>

namespace glimra::server {

namespace http = boost::beast::http;
using boost::beast::error_code;
using boost::beast::string_view;

namespace {

std::string_view view(string_view text)
{
    return {text.data(), text.size()};
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Our own refusals travel through the parser as this error, the reason kept beside it.
const error_code kRefused = http::error::bad_value;

} // namespace

// RequestParser reads request, refusal and stopped back after each put; sink is set only for the
// length of one parseBody call.
class RequestParser::Impl final : public http::basic_parser<true>
{
public:
    Impl()
    {
        // Limits are ours: the head is measured before it gets here, the body by the handler.
        header_limit(std::uint32_t(-1));
        body_limit(std::numeric_limits<std::uint64_t>::max());
    }

    HttpRequest request;
    Fault refusal;
    const Sink *sink = nullptr;
    bool stopped = false;

private:
    void refuse(error_code &ec, int status, const char *reason)
    {
        // Only the first refusal is kept, so a later error does not hide the reason already given.
        if (refusal.status == 0)
            refusal = {status, reason};
        ec = kRefused;
    }

    void on_request_impl(http::verb, string_view method, string_view target, int version, error_code &ec) override
    {
        // Beast reports HTTP/1.0 and 1.1 as 10 and 11, so a request line with HTTP/2.0, for
        // instance, gets 505.
        if (version != 10 && version != 11)
            return refuse(ec, 505, "HTTP version not supported");
        request.method = std::string(view(method));
        request.version = version;
        std::string_view path = view(target);
        // The absolute form names this server: what counts is its path.
        for (std::string_view scheme : {"http://", "https://"}) {
            if (path.size() > scheme.size() && equalsIgnoringCase(path.substr(0, scheme.size()), scheme)) {
                const auto slash = path.find('/', scheme.size());
                path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
            }
        }
        if (path.empty() || (path.front() != '/' && !(path == "*" && method == "OPTIONS")))
            return refuse(ec, 400, "malformed request target");
        request.target = std::string(path);
        // path is the target without its query, for example "/a" for "/a?b".
        request.path = request.target.substr(0, request.target.find('?'));
    }

    void on_response_impl(int, string_view, int, error_code &ec) override { ec = http::error::bad_method; }

    void on_field_impl(http::field field, string_view name, string_view value, error_code &ec) override
    {
        const std::string_view text = trimmed(view(value));
        switch (field) {
        case http::field::content_length: {
            if (request.contentLength)
                return refuse(ec, 400, "duplicate Content-Length");
            std::uint64_t length = 0;
            // Eighteen digits always fit in 64 bits, so the loop below cannot overflow. Signs,
            // inner spaces and lists such as "5, 5" are refused.
            if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) {
                    return c >= '0' && c <= '9';
                }))
                return refuse(ec, 400, "malformed Content-Length");
            for (char c : text)
                length = length * 10 + std::uint64_t(c - '0');
            request.contentLength = length;
            break;
        }
        case http::field::host:
            // This runs before the field is appended, so it can only find an earlier Host.
            if (request.find("Host"))
                return refuse(ec, 400, "duplicate Host");
            break;
        case http::field::expect:
            request.expectContinue = equalsIgnoringCase(text, "100-continue");
            break;
        default: break;
        }
        request.headers.emplace_back(std::string(view(name)), std::string(text));
    }

    void on_header_impl(error_code &ec) override
    {
        std::string codings;
        // All Transfer-Encoding fields are joined with commas. "chunked" sent in two fields
        // becomes "chunked,chunked" and gets 501, as does "gzip, chunked".
        for (const auto &[name, value] : request.headers)
            if (equalsIgnoringCase(name, "Transfer-Encoding"))
                codings += (codings.empty() ? "" : ",") + value;
        // The find check also catches a Transfer-Encoding field with an empty value, which leaves
        // codings empty and then fails the chunked test.
        if (!codings.empty() || request.find("Transfer-Encoding")) {
            if (request.contentLength)
                return refuse(ec, 400, "Content-Length with Transfer-Encoding");
            if (request.version == 10)
                return refuse(ec, 400, "Transfer-Encoding in HTTP/1.0");
            // Only chunked, once: any other coding would need a decoder this server does not have.
            if (!equalsIgnoringCase(trimmed(codings), "chunked"))
                return refuse(ec, 501, "transfer coding not supported");
            request.chunked = true;
        }
        if (request.version == 11 && !request.find("Host"))
            return refuse(ec, 400, "no Host");
        request.keepAlive = keep_alive();
    }

    void on_body_init_impl(const boost::optional<std::uint64_t> &, error_code &) override {}

    std::size_t deliver(string_view body, error_code &ec)
    {
        // When the sink returns false, kRefused makes put return at once, and parseBody reports
        // Body::stopped rather than malformed.
        if (sink && !(*sink)(body.data(), body.size())) {
            stopped = true;
            ec = kRefused;
        }
        return body.size();
    }

    std::size_t on_body_impl(string_view body, error_code &ec) override { return deliver(body, ec); }

    void on_chunk_header_impl(std::uint64_t, string_view, error_code &) override {}

    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code &ec) override
    {
        return deliver(body, ec);
    }

    void on_finish_impl(error_code &) override {}
};

RequestParser::RequestParser(Limits limits) : m_limits(limits)
{
    reset();
}

RequestParser::~RequestParser() = default;

void RequestParser::reset()
{
    m_impl = std::make_unique<Impl>();
    m_fault = {};
}

HttpRequest &RequestParser::request()
{
    return m_impl->request;
}

const RequestParser::Fault &RequestParser::fault() const
{
    return m_fault;
}

RequestParser::Head RequestParser::parseHead(std::string_view data, std::size_t &used)
{
    used = 0;
    // Empty lines before a request line are ignored (a client may end its previous body with one).
    while (data.size() - used >= 2 && data[used] == '\r' && data[used + 1] == '\n' && used < 8)
        used += 2;
    const std::string_view rest = data.substr(used);
    // Searching one byte past the limit is enough. With headBytes 16384, if the blank line is not
    // within the first 16385 bytes and more than 16384 bytes have come, the head is too large.
    const std::string_view window = rest.substr(0, m_limits.headBytes + 1);
    const auto end = window.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        if (rest.size() > m_limits.headBytes) {
            m_fault = {431, "request head too large"};
            return Head::fault;
        }
        return Head::needMore;
    }
    const std::string_view head = rest.substr(0, end + 4);
    // The end can be found inside the window and still lie past the limit, because the four bytes
    // of "\r\n\r\n" may reach beyond it.
    if (head.size() > m_limits.headBytes) {
        m_fault = {431, "request head too large"};
        return Head::fault;
    }
    std::size_t lines = 0;
    // The scan stops before the final blank line, so lines counts the request line and each field,
    // and head[i + 1] stays within head.
    for (std::size_t i = 0; i < end + 2; ++i) {
        if (head[i] == '\n') {
            if (i == 0 || head[i - 1] != '\r') {
                m_fault = {400, "bare line feed"};
                return Head::fault;
            }
            ++lines;
            if (head[i + 1] == ' ' || head[i + 1] == '\t') {
                m_fault = {400, "obsolete line folding"};
                return Head::fault;
            }
        }
    }
    if (lines - 1 > m_limits.fields) {
        m_fault = {431, "too many header fields"};
        return Head::fault;
    }

    error_code ec;
    // Non-eager put stops at the end of the header, so parsed must equal head.size(); a different
    // count means the parser saw the head end somewhere else.
    m_impl->eager(false);
    const std::size_t parsed = m_impl->put(boost::asio::buffer(head.data(), head.size()), ec);
    if (ec || parsed != head.size() || !m_impl->is_header_done()) {
        if (m_impl->refusal.status != 0)
            m_fault = m_impl->refusal;
        else if (ec == http::error::bad_version)
            m_fault = {505, "HTTP version not supported"};
        else if (ec == http::error::bad_content_length || ec == http::error::bad_transfer_encoding)
            m_fault = {400, "conflicting message framing"};
        else
            m_fault = {400, "malformed request head"};
        return Head::fault;
    }
    used += head.size();
    return Head::done;
}

RequestParser::Body RequestParser::parseBody(std::string_view data, std::size_t &used, const Sink &sink)
{
    used = 0;
    if (m_impl->is_done())
        return Body::complete;
    if (data.empty())
        return Body::needMore;
    error_code ec;
    m_impl->eager(true);
    m_impl->sink = &sink;
    // put may take fewer bytes than given, for example when a chunk line is still incomplete; the
    // caller keeps the rest and calls again with more.
    used = m_impl->put(boost::asio::buffer(data.data(), data.size()), ec);
    m_impl->sink = nullptr;
    if (m_impl->stopped)
        return Body::stopped;
    // need_more only means the parser wants more input; in the body it is not an error.
    if (ec == http::error::need_more)
        return m_impl->is_done() ? Body::complete : Body::needMore;
    if (ec)
        return Body::malformed;
    return m_impl->is_done() ? Body::complete : Body::needMore;
}

} // namespace glimra::server
