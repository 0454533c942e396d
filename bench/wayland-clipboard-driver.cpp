// Times a command from its start to the moment the clipboard of a Wayland desktop offers a new
// image, as a clipboard manager sees it through the compositor's data-control protocol. Before
// each run the driver takes the clipboard itself (a text), so the image that follows is new.
// Prints "ms <milliseconds>" per run, "missed" for a run that gave no image within 20 s.
// Usage: wayland-clipboard-driver RUNS PAUSE_MS -- command [arguments...]
#include <wayland-client.h>

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// This is one shared record, reached by every listener through its user-data pointer.
struct State
{
    wl_seat *seat = nullptr;
    zwlr_data_control_manager_v1 *manager = nullptr;
    zwlr_data_control_device_v1 *device = nullptr;
    zwlr_data_control_source_v1 *source = nullptr;
    // It collects the MIME types each offer announces until a selection event decides which offer
    // counts.
    std::map<zwlr_data_control_offer_v1 *, std::set<std::string>> offers;
    bool imageOffered = false; // the current selection offers image/png
};

// Binds the first seat and the first data-control manager seen, at version 1. Any later globals of
// those kinds are ignored.
void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    State &state = *static_cast<State *>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !state.seat)
        state.seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && !state.manager)
        state.manager = static_cast<zwlr_data_control_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
}
// Removed globals are ignored.
void globalRemove(void *, wl_registry *, uint32_t) {}
const wl_registry_listener registryListener{global, globalRemove};

// Called once per MIME type of an offer, adding that type to the offer's set.
void offerType(void *data, zwlr_data_control_offer_v1 *offer, const char *type)
{
    static_cast<State *>(data)->offers[offer].insert(type);
}
const zwlr_data_control_offer_v1_listener offerListener{offerType};

// Creating the entry here means an offer that announces no types is still tracked, and is
// destroyed at the next selection.
void dataOffer(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    static_cast<State *>(data)->offers[offer];
    zwlr_data_control_offer_v1_add_listener(offer, &offerListener, data);
}
// A null offer means the clipboard is empty, which leaves `imageOffered` false and the map empty.
// Otherwise every other tracked offer is destroyed and only the current one is kept.
void selection(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    State &state = *static_cast<State *>(data);
    state.imageOffered = offer && state.offers[offer].count("image/png");
    for (auto &[old, types] : state.offers) {
        if (old != offer)
            zwlr_data_control_offer_v1_destroy(old);
    }
    // The current types are copied before `clear` erases the entry they live in.
    std::set<std::string> current = offer ? state.offers[offer] : std::set<std::string>();
    state.offers.clear();
    if (offer)
        state.offers[offer] = current;
}
void finished(void *, zwlr_data_control_device_v1 *) {}
// Primary-selection offers are destroyed at once, because only the clipboard selection is timed.
void primarySelection(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    if (offer)
        zwlr_data_control_offer_v1_destroy(offer);
}
const zwlr_data_control_device_v1_listener deviceListener{dataOffer, selection, finished, primarySelection};

// Answers any paste request with this fixed text, whatever type was asked, then closes the
// descriptor. Because main ignores SIGPIPE, a reader that closes early does not end the driver.
void send(void *, zwlr_data_control_source_v1 *, const char *, int32_t fd)
{
    const char text[] = "wayland-clipboard-driver";
    [[maybe_unused]] const ssize_t written = write(fd, text, sizeof text - 1);
    close(fd);
}
// Called when another client takes the selection. `state.source` is cleared only when it is the
// cancelled source.
void cancelled(void *data, zwlr_data_control_source_v1 *source)
{
    State &state = *static_cast<State *>(data);
    if (state.source == source)
        state.source = nullptr;
    zwlr_data_control_source_v1_destroy(source);
}
const zwlr_data_control_source_v1_listener sourceListener{send, cancelled};

// Handles what came, waiting at most until the deadline for something to come.
bool dispatch(wl_display *display, Clock::time_point deadline)
{
    // `prepare_read` fails while events are queued, so those are dispatched first.
    while (wl_display_prepare_read(display) != 0)
        wl_display_dispatch_pending(display);
    wl_display_flush(display);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready{wl_display_get_fd(display), POLLIN, 0};
    // Once the deadline has passed, the read is cancelled without polling.
    if (left > 0 && poll(&ready, 1, int(left)) > 0) {
        wl_display_read_events(display);
    } else {
        wl_display_cancel_read(display);
    }
    // Returns false only when dispatching reports an error on the connection.
    return wl_display_dispatch_pending(display) >= 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // The command starts at `argv[4]` and runs to the end of `argv`.
    if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
        std::fprintf(stderr, "usage: wayland-clipboard-driver RUNS PAUSE_MS -- command [arguments...]\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const int pauseMs = std::atoi(argv[2]);
    std::signal(SIGPIPE, SIG_IGN);
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "wayland-clipboard-driver: no Wayland display\n");
        return 1;
    }
    State state;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &state);
    // This round trip delivers the globals, so the seat and manager are known before they are
    // checked.
    wl_display_roundtrip(display);
    if (!state.seat || !state.manager) {
        std::fprintf(stderr, "wayland-clipboard-driver: the compositor offers no data-control\n");
        return 1;
    }
    state.device = zwlr_data_control_manager_v1_get_data_device(state.manager, state.seat);
    zwlr_data_control_device_v1_add_listener(state.device, &deviceListener, &state);
    // This round trip brings the current selection, along with its offer types.
    wl_display_roundtrip(display);

    for (int run = 0; run < runs; ++run) {
        // A new source is created each run. The previous one is destroyed in `cancelled` when it
        // is replaced.
        state.source = zwlr_data_control_manager_v1_create_data_source(state.manager);
        zwlr_data_control_source_v1_add_listener(state.source, &sourceListener, &state);
        zwlr_data_control_source_v1_offer(state.source, "text/plain");
        zwlr_data_control_device_v1_set_selection(state.device, state.source);
        // After these two round trips, `imageOffered` still being true means the old image
        // remained the selection, so the driver did not take it.
        wl_display_roundtrip(display);
        wl_display_roundtrip(display);
        if (state.imageOffered) {
            std::fprintf(stderr, "wayland-clipboard-driver: could not take the clipboard\n");
            return 1;
        }

        pid_t child = 0;
        // The clock starts before the spawn, so the time to start the command counts.
        const Clock::time_point start = Clock::now();
        if (posix_spawnp(&child, argv[4], nullptr, nullptr, argv + 4, environ) != 0) {
            std::fprintf(stderr, "wayland-clipboard-driver: cannot start %s\n", argv[4]);
            return 1;
        }
        const Clock::time_point deadline = start + std::chrono::seconds(20);
        // The wait ends on the first PNG offer or at the 20-second deadline. A dispatch error ends
        // the driver.
        while (!state.imageOffered && Clock::now() < deadline) {
            if (!dispatch(display, deadline))
                return 1;
        }
        if (state.imageOffered)
            std::printf("ms %.1f\n", std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        else
            std::printf("missed\n");
        std::fflush(stdout);
        // Waits, with no time limit, for the command to exit.
        waitpid(child, nullptr, 0);
        // Keeps dispatching through the pause so offers and cancellations are handled, not left
        // queued for the next run.
        const Clock::time_point pauseEnd = Clock::now() + std::chrono::milliseconds(pauseMs);
        while (Clock::now() < pauseEnd)
            dispatch(display, pauseEnd);
    }
    return 0;
}
