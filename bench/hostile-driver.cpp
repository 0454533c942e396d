// The attack mix of the server benchmark, against any server on 127.0.0.1, until killed or done:
//   hostile-driver PORT READ_PATH SECONDS [SLOWLORIS READERS FLOODERS]
// READ_PATH is a file the slow readers fetch with 50 ranges at 12 KB/s. Prints what the
// attackers were answered at the end.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "HostileClients.h"

namespace {

std::atomic<bool> g_stop{false};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 7) {
        std::fprintf(stderr, "usage: hostile-driver PORT READ_PATH SECONDS [SLOWLORIS READERS FLOODERS]\n");
        return 2;
    }
    std::signal(SIGTERM, [](int) { g_stop = true; });
    std::signal(SIGINT, [](int) { g_stop = true; });
    glimra::test::raiseOpenFileLimit();
    glimra::test::AttackPlan plan;
    plan.port = std::atoi(argv[1]);
    plan.readTarget = argv[2];
    plan.duration = std::chrono::seconds(std::atoi(argv[3]));
    plan.slowloris = argc == 7 ? std::atoi(argv[4]) : 1000;
    plan.slowReaders = argc == 7 ? std::atoi(argv[5]) : 32;
    plan.flooders = argc == 7 ? std::atoi(argv[6]) : 4;
    const auto report = glimra::test::runAttack(plan, g_stop);
    std::printf("connections %llu (failed %llu), sent %llu bytes, received %llu bytes;",
                static_cast<unsigned long long>(report.connects), static_cast<unsigned long long>(report.connectFailures),
                static_cast<unsigned long long>(report.bytesSent), static_cast<unsigned long long>(report.bytesReceived));
    for (const auto &[kind, count] : report.answers)
        std::printf(" %s: %llu;", kind.c_str(), static_cast<unsigned long long>(count));
    std::printf("\n");
    return 0;
}
