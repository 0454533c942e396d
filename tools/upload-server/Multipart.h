#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace glimra::server {

// Reads a multipart/form-data body as it streams in, without holding more of it than a part's
// headers. The boundary search runs over whole buffers (the library's own parser goes byte by
// byte and took half of the server's time on 1 MB uploads).
class MultipartParser
{
public:
    // Called with the name of each part before its content; false stops the parse.
    using PartHandler = std::function<bool(const std::string &name)>;
    // Called with pieces of the current part's content; false stops the parse.
    using DataHandler = std::function<bool(const char *data, std::size_t size)>;

    MultipartParser(const std::string &boundary, PartHandler onPart, DataHandler onData);

    // False when the body is not a well-formed form, or a handler said stop.
    bool feed(const char *data, std::size_t size);
    // The closing boundary has been read.
    bool complete() const { return m_state == State::epilogue; }

private:
    enum class State { preamble, afterBoundary, headers, content, epilogue };

    bool step();

    std::string m_delimiter;
    PartHandler m_onPart;
    DataHandler m_onData;
    State m_state = State::preamble;
    std::string m_pending;
    bool m_failed = false;
};

// The boundary of a "multipart/form-data; boundary=..." content type, or empty.
std::string multipartBoundary(std::string_view contentType);

} // namespace glimra::server
