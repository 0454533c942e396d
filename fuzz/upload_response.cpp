// The hosted endpoint's reply: any body gives either a link or a reason, never both or neither.
#include <cstddef>
#include <cstdint>

#include "upload/UploadResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto decoded = glimra::decodeUploadResponse(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (decoded.url.has_value() == !decoded.error.isEmpty())
        __builtin_trap();
    return 0;
}
