#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

// Clients that try to wear a web server down, all at once from one thread, each connection from
// an address of its own in 127.0.0.0/8 (so that per-address limits see many clients). Every kind
// reconnects when the server closes on it, for as long as the attack lasts. Plain POSIX, for the
// tests and the benchmark alike.
namespace glimra::test {

struct AttackPlan
{
    std::string host = "127.0.0.1";
    int port = 0;
    // Connections that send a request line and then one header line every `lineEvery`.
    int slowloris = 0;
    std::chrono::milliseconds lineEvery{1000};
    // Connections reading a GET of `readTarget` with `readRanges` ranges (none: the whole) at
    // `readRate` bytes/s.
    int slowReaders = 0;
    std::string readTarget;
    int readRanges = 50;
    std::uint64_t readSpacing = 16 * 1024;
    std::size_t readRate = 12 * 1024;
    // Connections sending header lines of 8 KB as fast as they are taken.
    int flooders = 0;
    std::chrono::milliseconds duration{10000};
    // The second byte of the attackers' addresses: 127.N.x.y.
    int addressBlock = 1;
};

struct AttackReport
{
    std::uint64_t connects = 0;
    // Connections that could not be opened at all.
    std::uint64_t connectFailures = 0;
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesReceived = 0;
    // The status of each answer's first line, by kind ("slowloris 408": 12, ...).
    std::map<std::string, std::uint64_t> answers;
};

// Runs the plan until its duration has passed or `stop` is set.
AttackReport runAttack(const AttackPlan &plan, const std::atomic<bool> &stop);

// Raises this process's open-file limit as far as allowed; returns the limit now in force.
std::uint64_t raiseOpenFileLimit();

} // namespace glimra::test
