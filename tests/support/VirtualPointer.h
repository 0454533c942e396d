#pragma once

#include <QPoint>
#include <QSize>

#include <memory>

namespace glimra::test {

// A mouse for a headless Wayland desktop, through the compositor's virtual-pointer protocol:
// the pointer the desktop lacks (no input devices), so that tests can click like a person.
class VirtualPointer
{
public:
    // None without a Wayland display or without the protocol.
    static std::unique_ptr<VirtualPointer> create();
    ~VirtualPointer();

    // Positions are in the desktop's layout, whose size is the extent.
    void moveTo(const QPoint &position, const QSize &extent);
    void click(const QPoint &position, const QSize &extent);

private:
    struct Connection;
    explicit VirtualPointer(std::unique_ptr<Connection> connection);
    void button(bool pressed);

    std::unique_ptr<Connection> m_connection;
};

} // namespace glimra::test
