// Standalone recording HTTP server for benchmarks: answers every request with a share link.
// Usage: http-recorder PORT
#include <QCoreApplication>

#include <cstdio>

#include "support/RecordingHttpServer.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    glimra::test::RecordingHttpServer server;
    const quint16 port = argc > 1 ? static_cast<quint16>(QByteArray(argv[1]).toUShort()) : 0;
    if (!server.listen(port)) {
        std::fprintf(stderr, "http-recorder: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    // Keep memory flat over many uploads.
    QObject::connect(&server, &glimra::test::RecordingHttpServer::requestRecorded, &server,
                     [&server] { server.clear(); });
    std::printf("%u\n", server.port());
    std::fflush(stdout);
    return app.exec();
}
