#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace screencapture {

// Pixels as the X server hands them out: 32 bits per pixel, little-endian, with the masks given.
struct PixelSource
{
    const uint8_t *data = nullptr;
    int stride = 0; // bytes per row
    int width = 0;
    int height = 0;
    uint32_t redMask = 0xff0000;
    uint32_t greenMask = 0x00ff00;
    uint32_t blueMask = 0x0000ff;
};

// An RGB PNG of the pixels, made for speed (a screenshot is written once, then read by people);
// false with a reason on failure.
bool encodePng(const PixelSource &source, std::vector<uint8_t> &png, std::string &error);

// Writes it, readable by its owner alone; on failure removes what it wrote and returns false with
// a reason.
bool writePng(const PixelSource &source, const std::string &path, std::string &error);

} // namespace screencapture
