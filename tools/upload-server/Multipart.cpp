/*
 * Parses a multipart/form-data body incrementally. feed appends input to m_pending and runs step
 * until it needs more bytes; states go preamble, afterBoundary, headers, content, and back to
 * afterBoundary, until a closing "--" reaches epilogue. Part names go to the part handler and
 * content bytes to the data handler, but preamble bytes go to neither. The delimiter is the
 * boundary with a leading CRLF and "--". Only enough trailing bytes to possibly begin one are held
 * back, and a failure is sticky.
 */
#include "Multipart.h"

#include <algorithm>
#include <cctype>

namespace glimra::server {

namespace {

// A part's headers beyond this are not a form Glimra sends.
constexpr std::size_t kMaxHeaderBytes = 8 * 1024;

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Characters are cast to unsigned char because tolower is undefined for negative
               // values other than EOF.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The value of parameter `key` in "value; key=param; ...", unquoted; none when absent.
bool parameter(std::string_view header, std::string_view key, std::string &value)
{
    // Each item after a ';' is split at its first '=' and its key trimmed. For `form-data;
    // name="file"; filename="a.png"` with key "name", the third item's key is "filename", so only
    // "file" matches. The first match wins.
    std::size_t start = header.find(';');
    while (start != std::string_view::npos) {
        const std::size_t end = header.find(';', start + 1);
        const std::string_view item = header.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
        const std::size_t equals = item.find('=');
        if (equals != std::string_view::npos && equalsIgnoringCase(trim(item.substr(0, equals)), key)) {
            std::string_view raw = trim(item.substr(equals + 1));
            // One pair of surrounding double quotes is removed; a lone quote is kept as it is.
            if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"')
                raw = raw.substr(1, raw.size() - 2);
            value = raw;
            return true;
        }
        start = end;
    }
    return false;
}

} // namespace

std::string multipartBoundary(std::string_view contentType)
{
    const std::size_t semicolon = contentType.find(';');
    if (!equalsIgnoringCase(trim(contentType.substr(0, semicolon)), "multipart/form-data"))
        return {};
    std::string boundary;
    // A boundary longer than 70 characters, or a missing boundary parameter, gives the same empty
    // result as a wrong media type.
    if (!parameter(contentType, "boundary", boundary) || boundary.size() > 70)
        return {};
    return boundary;
}

MultipartParser::MultipartParser(const std::string &boundary, PartHandler onPart, DataHandler onData)
    : m_delimiter("\r\n--" + boundary), m_onPart(std::move(onPart)), m_onData(std::move(onData))
{
    // The first boundary may open the body without a line break before it.
    m_pending = "\r\n";
}

bool MultipartParser::feed(const char *data, std::size_t size)
{
    if (m_failed)
        return false;
    if (m_state == State::epilogue)
        return true;
    // Inside a part, most of a piece goes to the handler straight from the caller's buffer; only
    // what might begin a delimiter is kept back.
    const std::size_t delimiter = m_delimiter.size();
    // When fewer bytes are held back than the delimiter's length, any delimiter starting in them
    // ends within the new piece's first delimiter-length bytes. So checking that seam is enough to
    // send the held bytes and most of the piece straight out.
    if (m_state == State::content && m_pending.size() < delimiter && size >= delimiter) {
        // A delimiter across the seam needs at most `delimiter` of the new bytes.
        const std::string seam = m_pending + std::string(data, delimiter);
        if (seam.find(m_delimiter) == std::string::npos) {
            if (!m_pending.empty() && !m_onData(m_pending.data(), m_pending.size()))
                return !(m_failed = true);
            m_pending.clear();
            const std::string_view piece(data, size);
            const std::size_t found = piece.find(m_delimiter);
            // With no delimiter found, the last delimiter-length minus 1 bytes are kept back. For
            // a 12-byte delimiter and 1000 new bytes, 989 go out and 11 wait.
            const std::size_t usable = found != std::string_view::npos ? found : size - delimiter + 1;
            if (usable > 0 && !m_onData(data, usable))
                return !(m_failed = true);
            if (found == std::string_view::npos) {
                m_pending.assign(data + usable, size - usable);
                return true;
            }
            data += found + delimiter;
            size -= found + delimiter;
            m_state = State::afterBoundary;
        }
    }
    // If the seam check found a delimiter, or the fast path could not apply, all bytes take the
    // general path through step.
    m_pending.append(data, size);
    while (!m_failed && step()) {
    }
    return !m_failed;
}

// Consumes what it can of the pending bytes; false when it needs more (or failed).
bool MultipartParser::step()
{
    const std::string_view pending(m_pending);
    switch (m_state) {
    case State::preamble:
    case State::content: {
        const std::size_t found = pending.find(m_delimiter);
        // Without a delimiter, all but its possible start may go out.
        const std::size_t usable = found != std::string_view::npos
                                       ? found
                                       : (pending.size() >= m_delimiter.size() ? pending.size() - m_delimiter.size() + 1 : 0);
        // Preamble bytes before the first delimiter are discarded without reaching the handler.
        // Content is sent before the erase, while the view still points into m_pending.
        if (m_state == State::content && usable > 0 && !m_onData(pending.data(), usable)) {
            m_failed = true;
            return false;
        }
        if (found == std::string_view::npos) {
            m_pending.erase(0, usable);
            return false;
        }
        m_pending.erase(0, found + m_delimiter.size());
        m_state = State::afterBoundary;
        return true;
    }
    case State::afterBoundary:
        if (pending.size() < 2)
            return false;
        // After a delimiter, "--" closes the body and anything after it is dropped; CRLF starts a
        // part's headers, and anything else fails.
        if (pending.substr(0, 2) == "--") {
            m_state = State::epilogue;
            m_pending.clear();
            return false;
        }
        if (pending.substr(0, 2) != "\r\n") {
            m_failed = true;
            return false;
        }
        m_pending.erase(0, 2);
        m_state = State::headers;
        return true;
    case State::headers: {
        const std::size_t end = pending.find("\r\n\r\n");
        if (end == std::string_view::npos) {
            // Incomplete headers are awaited, up to kMaxHeaderBytes; past that the body fails.
            m_failed = pending.size() > kMaxHeaderBytes;
            return false;
        }
        std::string name;
        bool named = false;
        const std::string_view headers = pending.substr(0, end);
        // Lines are split on CRLF. The last Content-Disposition line decides the name, and a part
        // with none fails.
        for (std::size_t start = 0; start <= headers.size();) {
            const std::size_t lineEnd = std::min(headers.find("\r\n", start), headers.size());
            const std::string_view line = headers.substr(start, lineEnd - start);
            const std::size_t colon = line.find(':');
            if (colon != std::string_view::npos && equalsIgnoringCase(trim(line.substr(0, colon)), "Content-Disposition"))
                named = parameter(line.substr(colon + 1), "name", name);
            start = lineEnd + 2;
        }
        if (!named || !m_onPart(name)) {
            m_failed = true;
            return false;
        }
        // Four more bytes skip the blank line that ends the headers.
        m_pending.erase(0, end + 4);
        m_state = State::content;
        return true;
    }
    case State::epilogue: return false;
    }
    return false;
}

} // namespace glimra::server
