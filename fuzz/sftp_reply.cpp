// A reply of an SFTP server: any bytes decode or are refused with a reason.
#include <cstddef>
#include <cstdint>

#include "platform/SftpPackets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString error;
    const auto reply = glimra::sftp::decodeReply(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)), &error);
    if (!reply && error.isEmpty())
        __builtin_trap();
    if (reply && reply->type == glimra::sftp::handle && (reply->handle.isEmpty() || reply->handle.size() > 256))
        __builtin_trap();
    return 0;
}
