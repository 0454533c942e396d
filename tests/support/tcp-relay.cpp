// Standalone delaying TCP relay for the long-link benchmark.
// Usage: tcp-relay UPSTREAM_PORT ONE_WAY_DELAY_MS; prints the port it listens on.
#include <QCoreApplication>

#include <cstdio>

#include "support/TcpRelay.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: tcp-relay UPSTREAM_PORT ONE_WAY_DELAY_MS\n");
        return 2;
    }
    glimra::test::TcpRelay relay(static_cast<quint16>(QByteArray(argv[1]).toUShort()));
    relay.setOneWayDelay(std::chrono::milliseconds(QByteArray(argv[2]).toInt()));
    if (!relay.listen()) {
        std::fprintf(stderr, "tcp-relay: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("%u\n", relay.port());
    std::fflush(stdout);
    return app.exec();
}
