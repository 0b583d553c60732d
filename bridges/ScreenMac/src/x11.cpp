/*
 * Lists the displays, windows and applications of an X11 session and grabs pictures of a chosen
 * one. Pixels come through shared memory: a display is read from the root window, while windows
 * are read from their off-screen pixmaps, and an application is put together from its windows in
 * stacking order. X errors arrive late and through one handler for the whole process, so they are
 * counted per connection and asked for after a sync. Code that has tolerated errors clears the
 * count before it returns, so that the next check isn't misled by them.
 */
#include "x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <utility>

namespace screenmac::x11 {
namespace {

// Errors on our connections are counted; errors on anyone else's go to the handler that was
// there before (the toolkit's, or Xlib's own).
std::mutex errors_mutex;
std::map<Display*, int> error_counts;
XErrorHandler previous_handler = nullptr;

// The lock is released before the other handler is called, so code we don't control never runs
// under it.
int on_error(Display* d, XErrorEvent* e) {
    {
        std::lock_guard lock(errors_mutex);
        if (auto it = error_counts.find(d); it != error_counts.end()) {
            ++it->second;
            return 0;
        }
    }
    return previous_handler ? previous_handler(d, e) : 0;
}

// Done once per process: a second call would store on_error as its own previous handler, and a
// foreign error would then recurse without end.
void install_handler() {
    static std::once_flag once;
    std::call_once(once, [] { previous_handler = XSetErrorHandler(on_error); });
}

// Xlib hands out format-32 data as an array of longs, even where a long has 64 bits, hence the
// element type. A property that doesn't exist or has another type gives an empty list.
std::vector<unsigned long> window_list(Display* d, Window root, const char* name) {
    Atom prop = XInternAtom(d, name, True);
    std::vector<unsigned long> out;
    if (prop == None)
        return out;
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, root, prop, 0, 1 << 16, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 32) {
        auto* ids = reinterpret_cast<unsigned long*>(data);
        out.assign(ids, ids + count);
    }
    if (data)
        XFree(data);
    return out;
}

std::string text_property(Display* d, Window w, const char* name, const char* type_name) {
    Atom prop = XInternAtom(d, name, True);
    Atom want = XInternAtom(d, type_name, True);
    if (prop == None || want == None)
        return {};
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    // The length counts units of four bytes, so at most 16384 bytes of text are read.
    if (XGetWindowProperty(d, w, prop, 0, 4096, False, want, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 8)
        out.assign(reinterpret_cast<char*>(data), count);
    if (data)
        XFree(data);
    return out;
}

std::string window_name(Display* d, Window w) {
    auto name = text_property(d, w, "_NET_WM_NAME", "UTF8_STRING");
    if (name.empty())
        name = text_property(d, w, "WM_NAME", "STRING");
    return name;
}

// 0 means the process isn't known; callers then tell applications apart by window class.
long window_pid(Display* d, Window w) {
    Atom prop = XInternAtom(d, "_NET_WM_PID", True);
    if (prop == None)
        return 0;
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(d, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data && count == 1 && format == 32)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

std::string window_class(Display* d, Window w) {
    XClassHint hint{};
    std::string out;
    if (XGetClassHint(d, w, &hint)) {
        if (hint.res_class)
            out = hint.res_class;
        // Xlib allocates both strings, so both are freed although only the class is used.
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return out;
}

// Top-level client windows, bottom to top: the window manager's list, or without one the root's
// mapped children that have a name.
std::vector<Window> client_windows(Connection& c) {
    Display* d = c.display();
    // This property is in stacking order. The one tried next is in the order the windows were
    // first mapped, so with it "bottom to top" is only approximate.
    auto ids = window_list(d, c.root(), "_NET_CLIENT_LIST_STACKING");
    if (ids.empty())
        ids = window_list(d, c.root(), "_NET_CLIENT_LIST");
    std::vector<Window> out(ids.begin(), ids.end());
    if (out.empty()) {
        Window root_return, parent;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, c.root(), &root_return, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes a;
                // Leaves out hidden windows, input-only windows that have no picture, and
                // override-redirect ones such as menus and tooltips. XQueryTree lists children
                // bottom to top, which keeps the promised order.
                if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
                    a.c_class == InputOutput && !a.override_redirect &&
                    !window_name(d, children[i]).empty())
                    out.push_back(children[i]);
            }
            XFree(children);
        }
    }
    c.failed_since_last(); // a window that went away meanwhile is no failure of ours
    return out;
}

// The attributes' own x and y are relative to the parent, which is often the window manager's
// frame, so the window's corner is translated to root coordinates instead. A window that has gone
// gives an empty rectangle.
Rect root_rect(Display* d, Window w, Window root) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a))
        return {};
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
    return Rect{x, y, a.width, a.height};
}

Target make_target(Target::Kind kind, std::string label, Rect area) {
    Target t;
    t.kind = kind;
    t.label = std::move(label);
    t.area = area;
    return t;
}

// The exact title is compared; windows() drops a match, and applications(), which builds on it,
// therefore doesn't see it either.
bool picker_window(const std::string& name) {
    return name == "Choose what to record";
}

} // namespace

// --- shared-memory images -------------------------------------------------------------------

class ShmImage {
  public:
    // Builds the image step by step and returns null on failure; the destructor then releases just
    // what was reached. Anything but 32 bits a pixel is refused because copy_to and Image count
    // four bytes for each.
    static std::unique_ptr<ShmImage> make(Display* d, Visual* visual, int depth, int w, int h) {
        auto img = std::unique_ptr<ShmImage>(new ShmImage(d));
        img->image_ = XShmCreateImage(d, visual, depth, ZPixmap, nullptr, &img->info_, w, h);
        if (!img->image_ || img->image_->bits_per_pixel != 32)
            return nullptr;
        img->info_.shmid = shmget(IPC_PRIVATE, img->image_->bytes_per_line * h, IPC_CREAT | 0600);
        if (img->info_.shmid < 0)
            return nullptr;
        img->info_.shmaddr = img->image_->data = static_cast<char*>(shmat(img->info_.shmid, nullptr, 0));
        if (img->info_.shmaddr == reinterpret_cast<char*>(-1)) {
            img->info_.shmaddr = img->image_->data = nullptr;
            return nullptr;
        }
        img->info_.readOnly = False;
        if (!XShmAttach(d, &img->info_))
            return nullptr;
        img->attached_ = true;
        // The server must have handled the attach before the segment is marked for removal below.
        XSync(d, False);
        // Marked for removal now: it goes when both sides have detached, even after a crash.
        shmctl(img->info_.shmid, IPC_RMID, nullptr);
        return img;
    }
    ~ShmImage() {
        if (attached_) {
            // The sync makes the server let go of the segment before our side unmaps it.
            XShmDetach(display_, &info_);
            XSync(display_, False);
        }
        if (info_.shmaddr)
            shmdt(info_.shmaddr);
        // An attached segment was already marked for removal in make, so only one that didn't get
        // that far is removed here.
        if (info_.shmid >= 0 && !attached_)
            shmctl(info_.shmid, IPC_RMID, nullptr);
        if (image_) {
            // The pixels belonged to the segment unmapped above, so the image must not refer to
            // them when it is destroyed.
            image_->data = nullptr;
            XDestroyImage(image_);
        }
    }
    XImage* get() const { return image_; }
    int width() const { return image_->width; }
    int height() const { return image_->height; }

    // Copies the picture into `out` at (x, y), clipped to it.
    void copy_to(Image& out, int x, int y) const {
        for (int row = 0; row < height(); ++row) {
            const int oy = y + row;
            if (oy < 0 || oy >= out.height)
                continue;
            // For a picture 200 wide placed at x = -30 in an output 100 wide, x0 is 0 and x1 is
            // 100, and reading starts 30 pixels, or 120 bytes, into the row.
            const int x0 = std::max(x, 0), x1 = std::min(x + width(), out.width);
            if (x1 <= x0)
                continue;
            const char* src = image_->data + row * image_->bytes_per_line + (x0 - x) * 4;
            std::memcpy(out.pixels.data() + (oy * out.width + x0) * 4, src, (x1 - x0) * 4);
        }
    }

  private:
    // 0 is a valid segment id, so -1 marks that there is none to remove.
    explicit ShmImage(Display* d) : display_(d) { info_.shmid = -1; info_.shmaddr = nullptr; }
    Display* display_;
    XShmSegmentInfo info_{};
    XImage* image_ = nullptr;
    bool attached_ = false;
};

// --- connections ------------------------------------------------------------------------------

std::unique_ptr<Connection> Connection::open() {
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return nullptr;
    return std::unique_ptr<Connection>(new Connection(d));
}

// The handler and the counter are in place before the extension queries, because an error on a
// display without a counter goes to the previous handler, and Xlib's own ends the process.
Connection::Connection(Display* d) : display_(d) {
    install_handler();
    {
        std::lock_guard lock(errors_mutex);
        error_counts[d] = 0;
    }
    shm_ = XShmQueryExtension(d);
    int event_base, error_base, major = 4, minor = 0;
    if (XFixesQueryExtension(d, &event_base, &error_base))
        XFixesQueryVersion(d, &major, &minor); // the cursor image needs the version agreed first
    // The version must be agreed before other Composite requests; naming a window's pixmap needs
    // at least 0.2.
    if (XCompositeQueryExtension(d, &event_base, &error_base)) {
        major = 0;
        minor = 4;
        XCompositeQueryVersion(d, &major, &minor);
    }
}

Connection::~Connection() {
    // Closing can still bring in late errors, so the counter is erased only afterwards.
    XCloseDisplay(display_);
    std::lock_guard lock(errors_mutex);
    error_counts.erase(display_);
}

Window Connection::root() const {
    return DefaultRootWindow(display_);
}

// Tells whether a request since the last call failed, and resets the count. The sync waits until
// the server has answered everything sent. It must come before the lock: on_error runs inside it
// and takes the same mutex, so holding that here would deadlock.
bool Connection::failed_since_last() {
    XSync(display_, False);
    std::lock_guard lock(errors_mutex);
    return std::exchange(error_counts[display_], 0) > 0;
}

bool usable_session() {
    // Under Wayland an X connection may well open, but it doesn't show the windows of native
    // Wayland programs. When the variable is unset, the probe below decides alone.
    const char* session = std::getenv("XDG_SESSION_TYPE");
    if (session && std::string(session) == "wayland")
        return false;
    auto c = Connection::open();
    return c && c->has_shm();
}

// --- what one can pick ------------------------------------------------------------------------

std::vector<Target> displays(Connection& c) {
    Display* d = c.display();
    std::vector<Target> out;
    int event_base, error_base;
    if (XRRQueryExtension(d, &event_base, &error_base)) {
        // The Current variant returns what the server already knows instead of probing the
        // monitors, which can be slow.
        if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, c.root())) {
            for (int i = 0; i < res->noutput; ++i) {
                XRROutputInfo* output = XRRGetOutputInfo(d, res, res->outputs[i]);
                if (!output)
                    continue;
                // A connected output without a CRTC is switched off and shows nothing.
                if (output->connection == RR_Connected && output->crtc) {
                    if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, output->crtc)) {
                        if (crtc->width > 0 && crtc->height > 0)
                            out.push_back(make_target(
                                Target::Kind::display, std::string(output->name, output->nameLen),
                                Rect{crtc->x, crtc->y, static_cast<int>(crtc->width),
                                     static_cast<int>(crtc->height)}));
                        XRRFreeCrtcInfo(crtc);
                    }
                }
                XRRFreeOutputInfo(output);
            }
            XRRFreeScreenResources(res);
        }
    }
    // Outputs that don't cover the whole screen (or none at all): the screen as one display.
    const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    if (out.empty())
        out.push_back(make_target(Target::Kind::display, "Screen", Rect{0, 0, sw, sh}));
    // Cuts each area to the screen, as reading outside it is an X error, and only then writes the
    // size into the label, such as "HDMI-1 (1920 × 1080)".
    for (auto& t : out) {
        t.area.width = std::min(t.area.width, sw - t.area.x);
        t.area.height = std::min(t.area.height, sh - t.area.y);
        t.label += " (" + std::to_string(t.area.width) + " × " + std::to_string(t.area.height) + ")";
    }
    c.failed_since_last();
    return out;
}

// The area holds only the size, with its corner at 0, 0; where the window stands is looked up at
// each grab that needs it, since it can move.
std::vector<Target> windows(Connection& c) {
    Display* d = c.display();
    std::vector<Target> out;
    auto list = client_windows(c);
    for (auto it = list.rbegin(); it != list.rend(); ++it) { // topmost first
        auto name = window_name(d, *it);
        if (picker_window(name))
            continue;
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, *it, &a) || a.width <= 0 || a.height <= 0)
            continue;
        auto t = make_target(Target::Kind::window, name.empty() ? "Untitled window" : name,
                             Rect{0, 0, a.width, a.height});
        t.window = *it;
        out.push_back(std::move(t));
    }
    c.failed_since_last();
    return out;
}

// Groups the windows by process, or by class when the process isn't known; the key's prefix keeps
// the two kinds apart. The list is topmost first, so an application's uppermost window supplies
// its label and display. Windows with neither process nor class are left out.
std::vector<Target> applications(Connection& c) {
    Display* d = c.display();
    auto screens = displays(c);
    std::vector<Target> out;
    std::set<std::string> seen;
    for (const auto& w : windows(c)) {
        const long pid = window_pid(d, w.window);
        const std::string cls = window_class(d, w.window);
        const std::string key = pid ? "pid:" + std::to_string(pid) : "class:" + cls;
        if ((!pid && cls.empty()) || !seen.insert(key).second)
            continue;
        // The application is shown on the display that holds the middle of its first window.
        Rect place = root_rect(d, w.window, c.root());
        const int cx = place.x + place.width / 2, cy = place.y + place.height / 2;
        // The first display is used when the middle lies on none; displays() returns at least one.
        // A window at x = 1800 that is 400 wide has its middle at 2000, so it belongs to a display
        // that starts at 1920.
        Rect area = screens.front().area;
        for (const auto& s : screens)
            if (cx >= s.area.x && cx < s.area.x + s.area.width && cy >= s.area.y &&
                cy < s.area.y + s.area.height)
                area = s.area;
        auto t = make_target(Target::Kind::application, cls.empty() ? w.label : cls, area);
        t.pid = pid;
        // Left empty when the process is known, since grab_application then compares only the
        // process.
        t.wm_class = pid ? std::string() : cls;
        out.push_back(std::move(t));
    }
    c.failed_since_last();
    return out;
}

// --- grabbing ---------------------------------------------------------------------------------

struct Grabber::WindowGrab {
    // What is kept of one window between grabs. The size is the one the pixmap was named at; a
    // zero width makes window_picture name a new one.
    bool redirected = false;
    Pixmap pixmap = 0;
    int width = 0, height = 0;
    std::unique_ptr<ShmImage> image;
};

Grabber::Grabber(Connection& c, Target target, std::optional<Region> region, bool cursor)
    : c_(c), target_(std::move(target)), region_(region), cursor_(cursor) {}

Grabber::~Grabber() {
    // Runs while the connection is still open, which the pixmaps and shared images need to be
    // released. Windows may have closed by now, so the errors this raises are cleared at the end.
    for (auto& [window, w] : window_grabs_) {
        if (w->pixmap)
            XFreePixmap(c_.display(), w->pixmap);
        if (w->redirected)
            XCompositeUnredirectWindow(c_.display(), window, CompositeRedirectAutomatic);
    }
    window_grabs_.clear();
    c_.failed_since_last();
}

// ok means out holds a picture, skipped that there is none this time, and gone that the picked
// window no longer exists; only a window target reports gone.
Grabber::Result Grabber::grab(Image& out) {
    switch (target_.kind) {
    case Target::Kind::display:
        return grab_area(out);
    case Target::Kind::window:
        return grab_window(out);
    case Target::Kind::application:
        return grab_application(out);
    }
    return Result::skipped;
}

Grabber::Result Grabber::grab_area(Image& out) {
    Display* d = c_.display();
    Rect r = target_.area;
    if (region_) {
        // A region x of 0.25 and width of 0.5 on a display 1920 wide that starts at 1920 gives x =
        // 2400 and width 960. Each side is at least one pixel and is then cut at the display's
        // edge.
        r = Rect{target_.area.x + static_cast<int>(region_->x * target_.area.width),
                 target_.area.y + static_cast<int>(region_->y * target_.area.height),
                 std::max(1, static_cast<int>(region_->width * target_.area.width)),
                 std::max(1, static_cast<int>(region_->height * target_.area.height))};
        r.width = std::min(r.width, target_.area.x + target_.area.width - r.x);
        r.height = std::min(r.height, target_.area.y + target_.area.height - r.y);
    }
    // Kept for later grabs, because the rectangle comes from the target and region, which grabbing
    // doesn't change. If making it failed, the next grab tries again.
    if (!area_image_)
        area_image_ = ShmImage::make(d, DefaultVisual(d, DefaultScreen(d)),
                                     DefaultDepth(d, DefaultScreen(d)), r.width, r.height);
    if (!area_image_)
        return Result::skipped;
    if (!XShmGetImage(d, c_.root(), area_image_->get(), r.x, r.y, AllPlanes) ||
        c_.failed_since_last())
        return Result::skipped;
    out.width = r.width;
    out.height = r.height;
    out.pixels.resize(static_cast<std::size_t>(r.width) * r.height * 4);
    area_image_->copy_to(out, 0, 0);
    // The cursor isn't part of what the server returns, so it is painted on, with the root
    // position of the picture's first pixel as origin.
    if (cursor_)
        draw_cursor(out, r.x, r.y);
    return Result::ok;
}

// The window's own picture, kept off-screen by the compositing extension (so windows above it
// don't cover it); renamed whenever the window's size changed.
Grabber::Result Grabber::window_picture(WindowGrab& w, Window window) {
    Display* d = c_.display();
    if (!w.redirected) {
        // Automatic redirection keeps the window visible on the screen while the server also holds
        // its full picture. A refusal leaves the flag unset, so the next grab asks again.
        XCompositeRedirectWindow(d, window, CompositeRedirectAutomatic);
        w.redirected = !c_.failed_since_last();
    }
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, window, &a) || c_.failed_since_last())
        return Result::gone;
    // A minimised window still exists, so the caller is told to skip this picture and not that the
    // window is gone.
    if (a.map_state != IsViewable || a.width <= 0 || a.height <= 0)
        return Result::skipped;
    // A named pixmap keeps the old contents and size after a resize, so both it and the shared
    // image are replaced.
    if (!w.pixmap || a.width != w.width || a.height != w.height) {
        if (w.pixmap)
            XFreePixmap(d, w.pixmap);
        w.pixmap = XCompositeNameWindowPixmap(d, window);
        // The call returns an id even when the server refuses it; only this check tells, and the
        // id is then cleared so that it isn't freed later.
        if (c_.failed_since_last()) {
            w.pixmap = 0;
            return Result::skipped;
        }
        w.width = a.width;
        w.height = a.height;
        w.image = ShmImage::make(d, a.visual, a.depth, a.width, a.height);
    }
    if (!w.image)
        return Result::skipped;
    if (!XShmGetImage(d, w.pixmap, w.image->get(), 0, 0, AllPlanes) || c_.failed_since_last()) {
        w.width = 0; // try a fresh picture next time
        return Result::skipped;
    }
    return Result::ok;
}

Grabber::Result Grabber::grab_window(Image& out) {
    auto& w = window_grabs_[target_.window];
    if (!w)
        w = std::make_unique<WindowGrab>();
    const Result got = window_picture(*w, target_.window);
    if (got != Result::ok)
        return got;
    // The region is a share of the window's present size, so the output's size changes when the
    // window is resized.
    Rect r{0, 0, w->width, w->height};
    if (region_)
        r = Rect{static_cast<int>(region_->x * w->width), static_cast<int>(region_->y * w->height),
                 std::max(1, static_cast<int>(region_->width * w->width)),
                 std::max(1, static_cast<int>(region_->height * w->height))};
    r.width = std::min(r.width, w->width - r.x);
    r.height = std::min(r.height, w->height - r.y);
    if (r.width <= 0 || r.height <= 0)
        return Result::skipped;
    out.width = r.width;
    out.height = r.height;
    out.pixels.resize(static_cast<std::size_t>(r.width) * r.height * 4);
    // The negative offset moves the region's corner to 0, 0, and copy_to clips away the rest.
    w->image->copy_to(out, -r.x, -r.y);
    if (cursor_) {
        const Rect place = root_rect(c_.display(), target_.window, c_.root());
        draw_cursor(out, place.x + r.x, place.y + r.y);
    }
    return Result::ok;
}

// Paints the application's windows onto a black picture of its display, each at its place on the
// screen, so that upper ones cover lower ones and other programs' windows don't appear.
Grabber::Result Grabber::grab_application(Image& out) {
    Display* d = c_.display();
    const Rect area = target_.area;
    out.width = area.width;
    out.height = area.height;
    out.pixels.assign(static_cast<std::size_t>(area.width) * area.height * 4, 0);
    bool any = false;
    std::set<Window> present;
    for (Window window : client_windows(c_)) { // bottom to top
        const bool ours = target_.pid ? window_pid(d, window) == target_.pid
                                      : window_class(d, window) == target_.wm_class;
        if (!ours)
            continue;
        // Noted before the picture is tried, so a minimised window keeps its entry and still
        // counts as present.
        present.insert(window);
        auto& w = window_grabs_[window];
        if (!w)
            w = std::make_unique<WindowGrab>();
        if (window_picture(*w, window) != Result::ok)
            continue;
        const Rect place = root_rect(d, window, c_.root());
        w->image->copy_to(out, place.x - area.x, place.y - area.y);
        any = true;
    }
    // Windows that closed give their pictures back.
    for (auto it = window_grabs_.begin(); it != window_grabs_.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        if (it->second->pixmap)
            XFreePixmap(d, it->second->pixmap);
        it = window_grabs_.erase(it);
    }
    c_.failed_since_last();
    // Skipped only when the application has no window at all; if it has some but none could be
    // drawn, the black picture is the answer.
    if (!any && present.empty())
        return Result::skipped;
    // Cut out after the windows are painted, so their places could be reckoned against the whole
    // area. With a width of 1920, x of 0.75 and width of 0.5, x is 1440 and the wanted 960 pixels
    // are limited to the 480 that remain.
    if (region_) {
        Image whole = std::move(out);
        const int x = static_cast<int>(region_->x * area.width);
        const int y = static_cast<int>(region_->y * area.height);
        const int w = std::min(std::max(1, static_cast<int>(region_->width * area.width)), area.width - x);
        const int h = std::min(std::max(1, static_cast<int>(region_->height * area.height)), area.height - y);
        out.width = w;
        out.height = h;
        out.pixels.resize(static_cast<std::size_t>(w) * h * 4);
        for (int row = 0; row < h; ++row)
            std::memcpy(out.pixels.data() + row * w * 4,
                        whole.pixels.data() + ((y + row) * whole.width + x) * 4, w * 4);
        // Drawn after the cut, so the origin includes the region's offset.
        if (cursor_)
            draw_cursor(out, area.x + x, area.y + y);
        return Result::ok;
    }
    if (cursor_)
        draw_cursor(out, area.x, area.y);
    return Result::ok;
}

void Grabber::draw_cursor(Image& out, int origin_x, int origin_y) {
    XFixesCursorImage* cur = XFixesGetCursorImage(c_.display());
    if (!cur)
        return;
    // The reported position is that of the hot spot, so the picture's corner lies up and left of
    // it: a cursor at 500 with its hot spot at 4 starts at 96 in a picture whose origin is 400.
    const int left = cur->x - cur->xhot - origin_x, top = cur->y - cur->yhot - origin_y;
    for (int row = 0; row < cur->height; ++row) {
        const int y = top + row;
        if (y < 0 || y >= out.height)
            continue;
        for (int col = 0; col < cur->width; ++col) {
            const int x = left + col;
            if (x < 0 || x >= out.width)
                continue;
            // Premultiplied ARGB in the low 32 bits of each long.
            const auto argb = static_cast<std::uint32_t>(cur->pixels[row * cur->width + col]);
            const std::uint32_t a = argb >> 24;
            if (!a)
                continue;
            std::uint8_t* p = out.pixels.data() + (y * out.width + x) * 4;
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t src = (argb >> (8 * k)) & 0xff;
                // The colour was already multiplied by its alpha, so only the background is
                // weighted: alpha 128, source 100 and background 200 give 100 + 200 * 127 / 255 =
                // 199. Byte 0 is blue on both sides, and the output's fourth byte is left alone.
                p[k] = static_cast<std::uint8_t>(src + p[k] * (255 - a) / 255);
            }
        }
    }
    XFree(cur);
}

} // namespace screenmac::x11
