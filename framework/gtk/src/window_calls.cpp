// Window queries and changes by name, and questions about the screens. Sizes and positions are
// physical pixels: logical ones times the window's or monitor's scale factor.
#include "gtk_backend.hpp"

#include <functional>
#include <map>

namespace fw::gtk {
namespace {

json point(int x, int y) {
    return json{{"x", x}, {"y", y}};
}
// Width and height go in as given, so callers must multiply by the scale factor first.
json size(int w, int h) {
    return json{{"width", w}, {"height", h}};
}

// The first non-empty of model and manufacturer wins, since GDK may return null or an empty string
// for either. Otherwise the zero-based index becomes a one-based name: index 0 gives "Display 1".
std::string monitor_name(GdkMonitor* m, int index) {
    const char* model = gdk_monitor_get_model(m);
    const char* maker = gdk_monitor_get_manufacturer(m);
    if (model && *model)
        return model;
    if (maker && *maker)
        return maker;
    return "Display " + std::to_string(index + 1);
}

// GDK 3 has no call from a monitor to its number, so the display's list is searched by pointer. A
// monitor that isn't in the list gets 0, the same answer as the first one.
int monitor_index(GdkDisplay* display, GdkMonitor* monitor) {
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        if (gdk_display_get_monitor(display, i) == monitor)
            return i;
    return 0;
}

// A null monitor becomes JSON null, so callers can pass on a GDK lookup that found nothing. GDK
// reports logical pixels; a 1920x1080 geometry at scale 2 is returned as 3840x2160, and the work
// area is scaled the same way.
json monitor_json(GdkMonitor* m) {
    if (!m)
        return nullptr;
    GdkDisplay* display = gdk_monitor_get_display(m);
    int scale = gdk_monitor_get_scale_factor(m);
    GdkRectangle g, work;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &work);
    return json{{"name", monitor_name(m, monitor_index(display, m))},
                {"size", size(g.width * scale, g.height * scale)},
                {"position", point(g.x * scale, g.y * scale)},
                {"workArea",
                 {{"position", point(work.x * scale, work.y * scale)},
                  {"size", size(work.width * scale, work.height * scale)}}},
                {"scaleFactor", scale}};
}

// The monitor whose physical area holds the point.
GdkMonitor* monitor_at(GdkDisplay* display, int x, int y) {
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        int s = gdk_monitor_get_scale_factor(m);
        GdkRectangle g;
        gdk_monitor_get_geometry(m, &g);
        // The right and bottom edges are exclusive: a monitor at x 0, 1920 wide at scale 2, holds
        // x from 0 to 3839, and 3840 is already outside it. The first match in the display's order
        // wins.
        if (x >= g.x * s && x < (g.x + g.width) * s && y >= g.y * s && y < (g.y + g.height) * s)
            return m;
    }
    return nullptr;
}

// Only a JSON boolean passes; 1 or "true" is an error. Callers must test the Result before
// dereferencing it, because `!v` means a bad argument, not the value false.
Result<bool> flag(const json& args) {
    if (!args.is_object() || !args.contains("value") || !args["value"].is_boolean())
        return fail("invalid args `value`: expected a boolean");
    return args["value"].get<bool>();
}

Result<std::pair<int, int>> position_arg(const json& args) {
    // Both {"position": {x, y}} and a bare {x, y} are accepted. Once a "position" key exists it
    // alone is checked, with no fallback to x and y beside it.
    const json* p = args.is_object() && args.contains("position") ? &args["position"] : &args;
    if (!p->is_object() || !p->contains("x") || !p->contains("y") || !(*p)["x"].is_number() ||
        !(*p)["y"].is_number())
        return fail("invalid args `position`: expected {x, y}");
    // Fractions are cut toward zero, so 10.9 becomes 10.
    return std::pair{(*p)["x"].get<int>(), (*p)["y"].get<int>()};
}

} // namespace

Result<json> GtkBackend::screen_call(std::string_view op, const json& args) {
    GdkDisplay* display = gdk_display_get_default();
    if (op == "available_monitors") {
        json list = json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        return list;
    }
    if (op == "primary_monitor") {
        GdkMonitor* m = gdk_display_get_primary_monitor(display);
        // A display may have no primary monitor set; the first one then stands in. With no
        // monitors at all, GDK returns null and the answer is JSON null.
        return monitor_json(m ? m : gdk_display_get_monitor(display, 0));
    }
    if (op == "monitor_from_point") {
        auto p = position_arg(args);
        if (!p)
            return p.error();
        // A point outside all monitors gives JSON null here, while set_fullscreen_on_monitor turns
        // the same miss into an error.
        return monitor_json(monitor_at(display, p->first, p->second));
    }
    if (op == "cursor_position") {
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        // Without a seat or pointer these stay 0, so the call still answers with a point rather
        // than an error.
        int x = 0, y = 0;
        if (pointer)
            gdk_device_get_position(pointer, nullptr, &x, &y);
        // The pointer position is logical, so the monitor under it supplies the factor: 700,400 on
        // a monitor at scale 2 is returned as 1400,800.
        GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
        int s = m ? gdk_monitor_get_scale_factor(m) : 1;
        return point(x * s, y * s);
    }
    return fail("unknown screen query " + std::string(op));
}

Result<json> GtkBackend::window_call(const std::string& label, std::string_view op,
                                     const json& args) {
    auto found = find(label);
    if (!found)
        return found.error();
    Window& w = **found;
    GtkWindow* gw = GTK_WINDOW(w.window);
    const int scale = gtk_widget_get_scale_factor(w.window);
    // Null until the widget is realized, so each operation that uses it needs an answer for that
    // case.
    GdkWindow* gdk = gtk_widget_get_window(w.window);

    using Op = std::function<Result<json>()>;
    // The table is rebuilt on every call, and only the matching entry runs. The lambdas capture
    // the locals above by reference, which holds only because the chosen one runs before this
    // function returns; none may be stored for later.
    const std::map<std::string_view, Op> ops = {
        {"inner_size",
         [&]() -> Result<json> {
             int width = 0, height = 0;
             gtk_window_get_size(gw, &width, &height);
             return size(width * scale, height * scale);
         }},
        {"outer_size",
         [&]() -> Result<json> {
             // Before the window is realized there is no frame to measure, so the size without one
             // is returned.
             if (!gdk) {
                 int width = 0, height = 0;
                 gtk_window_get_size(gw, &width, &height);
                 return size(width * scale, height * scale);
             }
             GdkRectangle r;
             // The extents include the window manager's decorations, which is what sets this apart
             // from inner_size.
             gdk_window_get_frame_extents(gdk, &r);
             return size(r.width * scale, r.height * scale);
         }},
        {"inner_position",
         [&]() -> Result<json> {
             // An unrealized window is reported at 0,0.
             int x = 0, y = 0;
             if (gdk)
                 gdk_window_get_origin(gdk, &x, &y);
             return point(x * scale, y * scale);
         }},
        {"outer_position",
         [&]() -> Result<json> {
             int x = 0, y = 0;
             gtk_window_get_position(gw, &x, &y);
             return point(x * scale, y * scale);
         }},
        {"scale_factor", [&]() -> Result<json> { return json(scale); }},
        {"is_fullscreen",
         [&]() -> Result<json> { return json((w.state & GDK_WINDOW_STATE_FULLSCREEN) != 0); }},
        {"is_maximized",
         [&]() -> Result<json> { return json((w.state & GDK_WINDOW_STATE_MAXIMIZED) != 0); }},
        {"is_minimized",
         [&]() -> Result<json> { return json((w.state & GDK_WINDOW_STATE_ICONIFIED) != 0); }},
        {"is_focused", [&]() -> Result<json> { return json(gtk_window_is_active(gw) != FALSE); }},
        {"is_always_on_top", [&]() -> Result<json> { return json(w.above); }},
        {"is_resizable",
         [&]() -> Result<json> { return json(gtk_window_get_resizable(gw) != FALSE); }},
        {"is_decorated",
         [&]() -> Result<json> { return json(gtk_window_get_decorated(gw) != FALSE); }},
        {"is_closable",
         [&]() -> Result<json> { return json(gtk_window_get_deletable(gw) != FALSE); }},
        {"is_maximizable",
         [&]() -> Result<json> { return json(gtk_window_get_resizable(gw) != FALSE); }},
        {"is_minimizable", [&]() -> Result<json> { return json(true); }},
        {"is_enabled",
         [&]() -> Result<json> { return json(gtk_widget_get_sensitive(w.window) != FALSE); }},
        {"theme",
         [&]() -> Result<json> {
             // g_object_get writes a gboolean, which is int-sized, so a C++ bool here would be
             // overrun.
             gboolean dark = FALSE;
             g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                          nullptr);
             return json(dark ? "dark" : "light");
         }},
        {"current_monitor",
         [&]() -> Result<json> {
             GdkDisplay* display = gtk_widget_get_display(w.window);
             // An unrealized window isn't on a monitor yet, so the primary one is given, or JSON
             // null if there is none.
             if (!gdk)
                 return monitor_json(gdk_display_get_primary_monitor(display));
             return monitor_json(gdk_display_get_monitor_at_window(display, gdk));
         }},
        {"internal_toggle_maximize",
         [&]() -> Result<json> {
             // The direction comes from the recorded state, which isn't changed here: GTK only
             // passes the request to the window manager.
             if (w.state & GDK_WINDOW_STATE_MAXIMIZED)
                 gtk_window_unmaximize(gw);
             else
                 gtk_window_maximize(gw);
             return json(nullptr);
         }},
        {"set_always_on_top",
         [&]() -> Result<json> {
             auto v = flag(args);
             if (!v)
                 return v.error();
             gtk_window_set_keep_above(gw, *v);
             // GTK 3 has no getter for keep-above, so is_always_on_top answers from this copy. It
             // must be set along with each request.
             w.above = *v;
             return json(nullptr);
         }},
        // There is no way on this system to keep a window out of screen captures.
        {"set_content_protected",
         [&]() -> Result<json> {
             // The argument is still checked, so a malformed call fails as it does for the other
             // setters; a valid one changes nothing and returns null.
             auto v = flag(args);
             if (!v)
                 return v.error();
             return json(nullptr);
         }},
        {"set_fullscreen",
         [&]() -> Result<json> {
             auto v = flag(args);
             if (!v)
                 return v.error();
             if (*v)
                 gtk_window_fullscreen(gw);
             else
                 gtk_window_unfullscreen(gw);
             return json(nullptr);
         }},
        {"set_fullscreen_on_monitor",
         [&]() -> Result<json> {
             auto p = position_arg(args);
             if (!p)
                 return p.error();
             GdkDisplay* display = gtk_widget_get_display(w.window);
             // The monitor is picked by a physical point in it, so any point within its area will
             // do, not just its corner.
             GdkMonitor* m = monitor_at(display, p->first, p->second);
             if (!m)
                 return fail("There's no display at " + std::to_string(p->first) + "," +
                             std::to_string(p->second) + ".");
             // GTK takes the monitor's number rather than the GdkMonitor. It comes from the same
             // display that monitor_at searched.
             gtk_window_fullscreen_on_monitor(gw, gtk_widget_get_screen(w.window),
                                              monitor_index(display, m));
             return json(nullptr);
         }},
        // Internal: window places put a window back with these; no page command names them.
        {"set_size",
         [&]() -> Result<json> {
             // Whole numbers only: 800.5 is refused here, whereas position_arg would cut it.
             if (!args.is_object() || !args.contains("width") || !args.contains("height") ||
                 !args["width"].is_number_integer() || !args["height"].is_number_integer())
                 return fail("invalid args: expected {width, height}");
             // Physical pixels are divided down to logical ones, dropping the remainder: 1601 at
             // scale 2 becomes 800. The 64-bit type lets large values reach the range check before
             // they are narrowed to int.
             const auto width = args["width"].get<std::int64_t>() / scale;
             const auto height = args["height"].get<std::int64_t>() / scale;
             // The limits apply after the division, so a width of 1 at scale 2 becomes 0 and is
             // refused. GTK requires both sides to be above zero.
             if (width < 1 || height < 1 || width > G_MAXINT16 || height > G_MAXINT16)
                 return fail("invalid args: a window size is 1 to 32767 pixels each way");
             gtk_window_resize(gw, static_cast<int>(width), static_cast<int>(height));
             return json(nullptr);
         }},
        {"set_position",
         [&]() -> Result<json> {
             auto p = position_arg(args);
             if (!p)
                 return p.error();
             // Division cuts toward zero, so at scale 2 both 101 and 100 move the window to
             // logical 50, and -101 gives -50.
             gtk_window_move(gw, p->first / scale, p->second / scale);
             return json(nullptr);
         }},
        {"maximize",
         [&]() -> Result<json> {
             gtk_window_maximize(gw);
             return json(nullptr);
         }},
        {"set_zoom",
         [&]() -> Result<json> {
             if (!args.is_object() || !args.contains("value") || !args["value"].is_number())
                 return fail("invalid args `value`: expected a number");
             double z = args["value"].get<double>();
             // Written as a negated range so that NaN, which fails every comparison, is refused
             // too. The limits themselves are excluded.
             if (!(z > 0.05 && z < 20))
                 return fail("invalid args `value`: the zoom must be between 0.05 and 20");
             webkit_web_view_set_zoom_level(w.view, z);
             return json(nullptr);
         }},
        {"url",
         [&]() -> Result<json> {
             const char* uri = webkit_web_view_get_uri(w.view);
             // The view has no address until something is loaded, and a JSON string can't be built
             // from a null pointer.
             return json(uri ? uri : "");
         }},
    };
    auto it = ops.find(op);
    if (it == ops.end())
        return fail("unknown window call " + std::string(op));
    return it->second();
}

} // namespace fw::gtk
