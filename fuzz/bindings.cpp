// The stored shortcut bindings: what is accepted is written back to a text that reads the same.
#include <cstddef>
#include <cstdint>

#include "shortcuts/ShortcutBindingsJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto bindings = glimra::decodeBindings(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (bindings && glimra::decodeBindings(glimra::encodeBindings(*bindings)) != bindings)
        __builtin_trap();
    return 0;
}
