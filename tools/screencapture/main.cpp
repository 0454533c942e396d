// glimra-screencapture: takes one screenshot of the X display and writes it as a PNG.
//   glimra-screencapture [-i [-w] | -W | -R x,y,w,h | -P x,y,w,h] OUTPUT.png
// -i drag out an area, -W click a window, -R a region in desktop coordinates, -P a region in the X
// screen's own pixels (a monitor as the server arranges it, whatever its scale), nothing: the whole
// screen. -w with -i: once the area is chosen, print "chosen x,y,w,h" (device pixels) and wait for a
// line on standard input, then read the area as the screen shows it then (end of input cancels).
// Exit 0 after writing the file; 1 when the user cancels (Escape or right click); 2 for
// malformed options or a region wholly off the screen; 3 when the screen cannot be read; 4 when the
// file cannot be written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "Overlay.h"
#include "PngWriter.h"
#include "Region.h"
#include "X11Screen.h"

using namespace screencapture;

namespace {

enum Exit { ok = 0, cancelled = 1, usage = 2, captureFailed = 3, writeFailed = 4 };

int usageError(const char *message)
{
    std::fprintf(stderr, "glimra-screencapture: %s\nusage: glimra-screencapture [-i [-w] | -W | -R x,y,w,h | -P x,y,w,h] OUTPUT.png\n",
                 message);
    return usage;
}

} // namespace

int main(int argc, char *argv[])
{
    enum class Mode { fullScreen, area, window, region } mode = Mode::fullScreen;
    RegionRequest region;
    bool regionInPixels = false;
    const char *output = nullptr;
    bool waitForGo = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "-i") == 0 || std::strcmp(arg, "-W") == 0 || std::strcmp(arg, "-R") == 0
            || std::strcmp(arg, "-P") == 0) {
            if (mode != Mode::fullScreen)
                return usageError("only one of -i, -W, -R and -P may be given");
            if (arg[1] == 'i') {
                mode = Mode::area;
            } else if (arg[1] == 'W') {
                mode = Mode::window;
            } else {
                regionInPixels = arg[1] == 'P';
                if (++i >= argc)
                    return usageError(regionInPixels ? "-P needs x,y,width,height" : "-R needs x,y,width,height");
                std::string error;
                const std::optional<RegionRequest> parsed = parseRegion(argv[i], error);
                if (!parsed)
                    return usageError(error.c_str());
                region = *parsed;
                mode = Mode::region;
            }
        } else if (std::strcmp(arg, "-w") == 0) {
            waitForGo = true;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            return usageError((std::string("unknown option ") + arg).c_str());
        } else if (output) {
            return usageError("more than one output path");
        } else {
            output = arg;
        }
    }
    if (!output)
        return usageError("no output path");
    if (waitForGo && mode != Mode::area)
        return usageError("-w goes with -i");

    X11Screen screen;
    std::string error;
    if (!screen.open(error)) {
        std::fprintf(stderr, "glimra-screencapture: %s\n", error.c_str());
        return captureFailed;
    }

    Rect area = screen.bounds();
    if (mode == Mode::region) {
        const std::optional<Rect> wanted = regionOnScreen(region, regionInPixels ? 1.0 : screen.scaleFactor(),
                                                        screen.bounds(), error);
        if (!wanted) {
            std::fprintf(stderr, "glimra-screencapture: %s\n", error.c_str());
            return usage;
        }
        area = *wanted;
    }
    PixelSource pixels;
    if (mode == Mode::area || mode == Mode::window) {
        // The picker freezes the screen itself, on the server, so its overlay is up sooner.
        const PickResult picked = pick(screen, mode == Mode::area ? PickMode::area : PickMode::window);
        if (picked.cancelled) {
            std::fprintf(stderr, "glimra-screencapture: cancelled\n");
            return cancelled;
        }
        if (picked.failed) {
            std::fprintf(stderr, "glimra-screencapture: %s\n", picked.error.c_str());
            return captureFailed;
        }
        if (waitForGo) {
            // The caller counts down with the overlay gone, then the area is read as it is then.
            std::printf("chosen %d,%d,%d,%d\n", picked.rect.x, picked.rect.y, picked.rect.width, picked.rect.height);
            std::fflush(stdout);
            int c;
            while ((c = std::getchar()) != EOF && c != '\n') {
            }
            if (c == EOF) {
                std::fprintf(stderr, "glimra-screencapture: cancelled\n");
                return cancelled;
            }
            if (!screen.grab(picked.rect, error)) {
                std::fprintf(stderr, "glimra-screencapture: %s\n", error.c_str());
                return captureFailed;
            }
            pixels = screen.pixels();
        } else {
            pixels = screen.pixels(picked.rect);
        }
    } else {
        if (!screen.grab(area, error)) {
            std::fprintf(stderr, "glimra-screencapture: %s\n", error.c_str());
            return captureFailed;
        }
        pixels = screen.pixels();
    }

    if (!writePng(pixels, output, error)) {
        std::fprintf(stderr, "glimra-screencapture: %s\n", error.c_str());
        return writeFailed;
    }
    return ok;
}
