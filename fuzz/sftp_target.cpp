// The stored SFTP target: what is accepted is written back to a text that reads the same.
#include <cstddef>
#include <cstdint>

#include "core/SFTPTargetConfiguration.h"

using glimra::SFTPTargetConfiguration;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto target = SFTPTargetConfiguration::fromJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (target && SFTPTargetConfiguration::fromJson(target->toJson()) != target)
        __builtin_trap();
    return 0;
}
