// Measures an area picker as a second X client sees it:
//   picker-driver RUNS MOTIONS [--area X,Y,W,H FILE] -- COMMAND [ARGS...]
// Each run starts the command and prints "map_ms T" once its full-screen window is mapped (the
// frozen screen is then on show), then moves the pointer MOTIONS times through XTEST and prints
// "motion_ms T" for each: the time until the last drawing the window did in answer (found
// through the DAMAGE extension, a burst ending after a quiet spell). With --area it then drags out
// that area, presses Return and prints "file_ms T": from Return until FILE holds a whole PNG. Then the command is stopped.
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <fstream>
#include <iterator>
#include <thread>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using Event = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;

double msSince(Clock::time_point start, Clock::time_point end = Clock::now())
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// The next event, or none once the timeout passes.
Event nextEvent(xcb_connection_t *c, int timeoutMs)
{
    if (xcb_generic_event_t *queued = xcb_poll_for_event(c))
        return Event(queued, &std::free);
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) <= 0)
        return Event(nullptr, &std::free);
    return Event(xcb_poll_for_event(c), &std::free);
}

// Waits for damage to the window and returns the time of the last report before a quiet spell.
std::optional<Clock::time_point> lastDamage(xcb_connection_t *c, uint8_t damageEvent, int firstTimeoutMs, int quietMs)
{
    std::optional<Clock::time_point> last;
    for (;;) {
        Event event = nextEvent(c, last ? quietMs : firstTimeoutMs);
        if (!event)
            return last;
        if ((event->response_type & 0x7f) == damageEvent)
            last = Clock::now();
    }
}

// Whether the file is there and ends with a PNG's last chunk.
bool wholePng(const char *path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return bytes.size() > 12 && bytes.compare(bytes.size() - 8, 4, "IEND") == 0;
}

void fake(xcb_connection_t *c, uint8_t type, uint8_t detail, xcb_window_t root, int x = 0, int y = 0)
{
    xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, root, int16_t(x), int16_t(y), 0);
    xcb_flush(c);
}

} // namespace

int main(int argc, char *argv[])
{
    int area[4] = {0, 0, 0, 0};
    const char *areaFile = nullptr;
    int at = 3;
    if (argc > 6 && std::strcmp(argv[3], "--area") == 0) {
        areaFile = argv[5];
        at = std::sscanf(argv[4], "%d,%d,%d,%d", &area[0], &area[1], &area[2], &area[3]) == 4 ? 6 : argc;
    }
    if (argc < at + 2 || std::strcmp(argv[at], "--") != 0) {
        std::fprintf(stderr, "usage: picker-driver RUNS MOTIONS [--area X,Y,W,H FILE] -- COMMAND [ARGS...]\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const int motions = std::atoi(argv[2]);
    char **command = argv + at + 1;

    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "picker-driver: no X display\n");
        return 1;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_query_extension_reply_t *damage = xcb_get_extension_data(c, &xcb_damage_id);
    const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(c, &xcb_test_id);
    if (!damage || !damage->present || !xtest || !xtest->present) {
        std::fprintf(stderr, "picker-driver: the X server lacks DAMAGE or XTEST\n");
        return 1;
    }
    std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    const uint8_t damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
    const uint32_t watch = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &watch);
    xcb_flush(c);

    for (int run = 0; run < runs; ++run) {
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root, 200, 200, 0);
        xcb_flush(c);
        while (nextEvent(c, 50)) {
        }
        const Clock::time_point start = Clock::now();
        pid_t pid = 0;
        if (posix_spawnp(&pid, command[0], nullptr, nullptr, command, environ) != 0) {
            std::fprintf(stderr, "picker-driver: cannot start %s\n", command[0]);
            return 1;
        }
        // The picker's window covers the whole screen; others it may map (tray icons) do not.
        std::set<xcb_window_t> fullScreen;
        xcb_window_t overlay = 0;
        while (!overlay) {
            Event event = nextEvent(c, 20000);
            if (!event) {
                std::fprintf(stderr, "picker-driver: no full-screen window appeared\n");
                kill(pid, SIGKILL);
                return 1;
            }
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                const auto *created = reinterpret_cast<xcb_create_notify_event_t *>(event.get());
                if (created->width >= screen->width_in_pixels && created->height >= screen->height_in_pixels)
                    fullScreen.insert(created->window);
            } else if (type == XCB_CONFIGURE_NOTIFY) {
                const auto *configured = reinterpret_cast<xcb_configure_notify_event_t *>(event.get());
                if (configured->width >= screen->width_in_pixels && configured->height >= screen->height_in_pixels)
                    fullScreen.insert(configured->window);
            } else if (type == XCB_MAP_NOTIFY) {
                const auto *mapped = reinterpret_cast<xcb_map_notify_event_t *>(event.get());
                if (fullScreen.count(mapped->window))
                    overlay = mapped->window;
            }
        }
        std::printf("map_ms %.2f\n", msSince(start));

        const xcb_damage_damage_t tracker = xcb_generate_id(c);
        xcb_damage_create(c, tracker, overlay, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(c);
        // Let the first drawing finish before moving.
        lastDamage(c, damageEvent, 1000, 300);
        for (int motion = 0; motion < motions; ++motion) {
            const int16_t x = int16_t(300 + (motion * 37) % 900), y = int16_t(250 + (motion * 23) % 500);
            const Clock::time_point moved = Clock::now();
            xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root, x, y, 0);
            xcb_flush(c);
            if (const std::optional<Clock::time_point> drawn = lastDamage(c, damageEvent, 2000, 60))
                std::printf("motion_ms %.3f\n", msSince(moved, *drawn));
            else
                std::printf("motion_missed 1\n");
        }
        xcb_damage_destroy(c, tracker);
        if (areaFile) {
            unlink(areaFile);
            fake(c, XCB_MOTION_NOTIFY, 0, screen->root, area[0], area[1]);
            fake(c, XCB_BUTTON_PRESS, 1, screen->root);
            fake(c, XCB_MOTION_NOTIFY, 0, screen->root, area[0] + area[2] / 2, area[1] + area[3] / 2);
            fake(c, XCB_MOTION_NOTIFY, 0, screen->root, area[0] + area[2] - 1, area[1] + area[3] - 1);
            // The picker draws the selection before the release, as it would for a hand.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            fake(c, XCB_BUTTON_RELEASE, 1, screen->root);
            // A hand takes longer than this from the release to Return.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            const Clock::time_point released = Clock::now();
            // Return: keycode 36 in the X server's default keymap.
            fake(c, XCB_KEY_PRESS, 36, screen->root);
            fake(c, XCB_KEY_RELEASE, 36, screen->root);
            bool written = false;
            while (!written && msSince(released) < 20000) {
                written = wholePng(areaFile);
                if (!written)
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            if (written)
                std::printf("file_ms %.2f\n", msSince(released));
            else
                std::printf("file_missed 1\n");
        }
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        std::fflush(stdout);
    }
    xcb_disconnect(c);
    return 0;
}
