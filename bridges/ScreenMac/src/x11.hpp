// The X11 session as the recorder sees it: connections of its own, the displays, windows and
// applications one can record, and grabbing their pictures.
#pragma once

#include "sizes.hpp"

#include <X11/Xlib.h>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace screenmac::x11 {

// An Xlib connection used by one thread only. Errors on it are counted here instead of ending the
// program (other connections keep whatever handler they had).
class Connection {
  public:
    static std::unique_ptr<Connection> open();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return display_; }
    Window root() const;
    // Waits for the server, then answers whether any request since the last call failed.
    bool failed_since_last();
    bool has_shm() const { return shm_; }

  private:
    explicit Connection(Display* d);
    Display* display_;
    bool shm_ = false;
};

// True when screen recording works in this session: an X11 display with shared-memory images
// (a Wayland session is refused even when an X11 display is reachable through it).
bool usable_session();

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct Target {
    enum class Kind { display, window, application };
    Kind kind = Kind::display;
    std::string label;    // what the picker shows
    Rect area;            // display: its place on the root; window: its size; application: its display
    Window window = 0;    // a window
    long pid = 0;         // an application: its process, or 0 when known by class only
    std::string wm_class; // an application known by its class
};

// The displays (one per active output), the top-level windows in the window manager's list, and
// the applications those windows belong to.
std::vector<Target> displays(Connection& c);
std::vector<Target> windows(Connection& c);
std::vector<Target> applications(Connection& c);

// A picture in memory: 4 bytes a pixel, B G R X, rows packed.
struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

class ShmImage;

// Grabs the picture of one target, again and again, on the connection it was made with.
class Grabber {
  public:
    enum class Result { ok, skipped, gone };
    Grabber(Connection& c, Target target, std::optional<Region> region, bool cursor);
    ~Grabber();
    Grabber(const Grabber&) = delete;
    Grabber& operator=(const Grabber&) = delete;

    Result grab(Image& out);

  private:
    struct WindowGrab;
    Result grab_area(Image& out);
    Result grab_window(Image& out);
    Result grab_application(Image& out);
    Result window_picture(WindowGrab& w, Window window);
    void draw_cursor(Image& out, int origin_x, int origin_y);

    Connection& c_;
    Target target_;
    std::optional<Region> region_;
    bool cursor_;
    std::unique_ptr<ShmImage> area_image_;
    std::map<Window, std::unique_ptr<WindowGrab>> window_grabs_;
};

} // namespace screenmac::x11
