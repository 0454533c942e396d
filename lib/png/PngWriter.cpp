/*
 * Turns 32-bit server pixels into a PNG. Each row is converted to RGB and prefixed with the Up
 * filter byte, libdeflate compresses the whole buffer into one zlib stream, and the result is
 * wrapped as signature, IHDR, IDAT and IEND chunks, each closed by a CRC-32. writePng encodes in
 * memory first, then creates the file and writes it out, so no file is touched when encoding
 * fails.
 */
#include "PngWriter.h"

#include <libdeflate.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace screencapture {

namespace {

// A fast setting: screenshots are written once and read by people, not archived.
constexpr int kCompressionLevel = 1;

int shiftOf(uint32_t mask)
{
    // Counts the zero bits below the mask's lowest set bit; 0xff0000 gives 16 and a zero mask
    // gives 0.
    int shift = 0;
    while (mask && !(mask & 1u)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

void putBigEndian(std::vector<uint8_t> &out, uint32_t value)
{
    out.push_back(uint8_t(value >> 24));
    out.push_back(uint8_t(value >> 16));
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

void appendChunk(std::vector<uint8_t> &out, const char type[4], const uint8_t *data, size_t length)
{
    putBigEndian(out, uint32_t(length));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    if (length)
        out.insert(out.end(), data, data + length);
    // The CRC covers the type and the data but not the length, as PNG requires.
    const uint32_t crc = libdeflate_crc32(0, out.data() + typeAt, length + 4);
    putBigEndian(out, crc);
}

// PNG "Up" filtering of RGB rows converted from the server's pixels: cheap and effective on
// screen content, where rows repeat much more than random data. The buffer is left uninitialised:
// every byte is written, and zeroing megabytes first costs as much as the filter.
std::unique_ptr<uint8_t[]> filteredScanlines(const PixelSource &source, size_t &size)
{
    const size_t rowBytes = size_t(source.width) * 3;
    // Each row gets one filter byte in front. Example: 1920x1080 gives rows of 5760 bytes and 5761
    // * 1080 = 6221880 bytes in all.
    size = (rowBytes + 1) * size_t(source.height);
    std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
    // A zero previous row makes the first row's Up filter equal that row's own bytes.
    std::vector<uint8_t> previous(rowBytes, 0);
    std::vector<uint8_t> current(rowBytes);
    const int rs = shiftOf(source.redMask), gs = shiftOf(source.greenMask), bs = shiftOf(source.blueMask);
    // With the default masks, each pixel's bytes lie in memory as blue, green, red, so they are
    // reordered directly without masking.
    const bool bgrx = rs == 16 && gs == 8 && bs == 0;
    uint8_t *dst = out.get();
    for (int y = 0; y < source.height; ++y) {
        const uint8_t *row = source.data + size_t(y) * size_t(source.stride);
        if (bgrx) {
            for (int x = 0; x < source.width; ++x) {
                current[size_t(x) * 3] = row[x * 4 + 2];
                current[size_t(x) * 3 + 1] = row[x * 4 + 1];
                current[size_t(x) * 3 + 2] = row[x * 4];
            }
        } else {
            for (int x = 0; x < source.width; ++x) {
                uint32_t pixel;
                // memcpy reads the pixel without needing the row to be aligned to four bytes.
                std::memcpy(&pixel, row + x * 4, 4);
                current[size_t(x) * 3] = uint8_t((pixel & source.redMask) >> rs);
                current[size_t(x) * 3 + 1] = uint8_t((pixel & source.greenMask) >> gs);
                current[size_t(x) * 3 + 2] = uint8_t((pixel & source.blueMask) >> bs);
            }
        }
        *dst++ = 2; // Up
        for (size_t i = 0; i < rowBytes; ++i)
            dst[i] = uint8_t(current[i] - previous[i]);
        dst += rowBytes;
        // Swapping avoids a copy; current is wholly overwritten on the next row.
        previous.swap(current);
    }
    return out;
}

bool writeAll(int fd, const uint8_t *data, size_t length)
{
    while (length) {
        // A short write is continued from where it stopped, and a write interrupted by a signal is
        // retried.
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= size_t(written);
    }
    return true;
}

} // namespace

bool encodePng(const PixelSource &source, std::vector<uint8_t> &png, std::string &error)
{
    if (source.width <= 0 || source.height <= 0) {
        error = "empty image";
        return false;
    }
    size_t rawSize = 0;
    const std::unique_ptr<uint8_t[]> raw = filteredScanlines(source, rawSize);

    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(kCompressionLevel), &libdeflate_free_compressor);
    if (!compressor) {
        error = "out of memory";
        return false;
    }
    // Room for the worst case, left uninitialised: only the pages written to are ever touched.
    const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), rawSize);
    const std::unique_ptr<uint8_t[]> compressed(new uint8_t[bound]);
    const size_t compressedSize = libdeflate_zlib_compress(compressor.get(), raw.get(), rawSize, compressed.get(), bound);
    // libdeflate returns 0 when the output does not fit the given room.
    if (!compressedSize) {
        error = "compression failed";
        return false;
    }

    png.clear();
    // The extra 64 bytes cover the signature and the fixed overhead of the three chunks, 57 bytes
    // in all.
    png.reserve(compressedSize + 64);
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png.insert(png.end(), signature, signature + 8);

    std::vector<uint8_t> header;
    putBigEndian(header, uint32_t(source.width));
    putBigEndian(header, uint32_t(source.height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, deflate, adaptive filters, no interlace
    appendChunk(png, "IHDR", header.data(), header.size());
    appendChunk(png, "IDAT", compressed.get(), compressedSize);
    appendChunk(png, "IEND", nullptr, 0);
    return true;
}

bool writePng(const PixelSource &source, const std::string &path, std::string &error)
{
    std::vector<uint8_t> png;
    if (!encodePng(source, png, error))
        return false;
    // A screenshot is private: only its owner may read it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = std::string("cannot create ") + path + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = writeAll(fd, png.data(), png.size());
    // close may overwrite errno, so the write's error is kept for the message.
    const int savedErrno = errno;
    if (::close(fd) != 0 || !ok) {
        error = std::string("cannot write ") + path + ": " + std::strerror(ok ? errno : savedErrno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

} // namespace screencapture
