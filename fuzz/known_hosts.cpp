// Known-hosts text: a file that holds nothing for the host trusts the host once the line that
// records its key is added, as the first connection does.
#include <cstddef>
#include <cstdint>

#include "platform/KnownHosts.h"

using namespace glimra::knownhosts;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray file(reinterpret_cast<const char *>(data), qsizetype(size));
    // An ed25519 key blob: the type, then 32 bytes.
    const QByteArray blob = QByteArray::fromHex("0000000b7373682d6564323535313900000020") + QByteArray(32, '\x5a');
    const HostKey key{"ssh-ed25519", blob};
    for (const QByteArray &name : {hostName(QStringLiteral("127.0.0.1"), 2222), hostName(QStringLiteral("Example.org"), 22)}) {
        if (check(file, name, key).verdict != Verdict::unknown)
            continue;
        const QByteArray recorded = file + (file.isEmpty() || file.endsWith('\n') ? "" : "\n") + entryLine(name, key);
        if (check(recorded, name, key).verdict != Verdict::trusted)
            __builtin_trap();
    }
    return 0;
}
