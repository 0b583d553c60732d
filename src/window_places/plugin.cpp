/*
 * Ties the store and the rules to the framework's events. Set-up creates the store, and a
 * navigation finds windows not seen before, marks them ready and puts them back in place. From
 * then on moves and resizes update the store in memory, while a close request or the exit of the
 * app also asks for a write. The set of ready windows is shared by the plugin's callbacks, and the
 * store is reached through a pointer guarded by a mutex.
 */
#include "window_places/plugin.hpp"

#include "fw/app.hpp"
#include "window_places/rules.hpp"
#include "window_places/store.hpp"

#include <limits>
#include <memory>
#include <mutex>
#include <set>

namespace velmora::window_places {
namespace {

bool remembered(const std::string& label) {
    return label == "main" || label == "prompter";
}

// One store per process, made by the first set-up and kept to the end.
std::mutex store_mutex;
std::shared_ptr<Store> the_store;

// Hands out a copy of the pointer, so the lock is held only for the copy and not while the store
// is used. It is null until a set-up has succeeded.
std::shared_ptr<Store> store() {
    std::lock_guard lock(store_mutex);
    return the_store;
}

struct Windows {
    fw::App* app = nullptr;
    // Windows whose place was looked up since they were made; only their events are noted.
    std::set<std::string> ready;
};

// The prompter opened full screen on a display is neither remembered nor moved.
bool fills_a_display(fw::App& app, const std::string& label) {
    if (label != "prompter")
        return false;
    auto url = app.backend().window_call(label, "url", nullptr);
    // If the URL can't be had, the prompter is treated as an ordinary window and is remembered.
    return url && url->is_string() && asks_for_fullscreen(url->get<std::string>());
}

// An empty result means the window gave no usable answer, which each caller settles with its own
// default.
std::optional<bool> ask_flag(fw::App& app, const std::string& label, const char* op) {
    auto r = app.backend().window_call(label, op, nullptr);
    if (!r || !r->is_boolean())
        return std::nullopt;
    return r->get<bool>();
}

template <typename T> std::optional<T> field(const fw::json& j, const char* key) {
    // A missing key, a float or a value outside T's range all give nothing, so callers need only
    // one test per field.
    if (!j.is_object() || !j.contains(key) || !j[key].is_number_integer())
        return std::nullopt;
    const auto v = j[key].get<std::int64_t>();
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return std::nullopt;
    return static_cast<T>(v);
}

// Gathers what can be seen of the window and passes it to the store; `write` says whether the
// store may go to disk now.
void note(fw::App& app, const std::string& label, bool write) {
    if (fills_a_display(app, label))
        return;
    auto fullscreen = ask_flag(app, label, "is_fullscreen");
    // An unknown state counts as full screen, so a failed request can't overwrite the remembered
    // place.
    if (!fullscreen || *fullscreen)
        return;
    Seen seen;
    // A window that doesn't answer is taken as minimized, which skips the geometry below.
    seen.minimized = ask_flag(app, label, "is_minimized").value_or(true);
    seen.maximized = ask_flag(app, label, "is_maximized").value_or(false);
    // Only a normal window is asked for its geometry; a maximized or minimized one would report
    // numbers that are not worth going back to.
    if (!seen.minimized && !seen.maximized) {
        if (auto size = app.backend().window_call(label, "inner_size", nullptr)) {
            auto w = field<std::uint32_t>(*size, "width");
            auto h = field<std::uint32_t>(*size, "height");
            // A size with a zero in it is dropped, and the position is still noted on its own.
            if (w && h && *w && *h)
                seen.size = std::pair(*w, *h);
        }
        if (auto at = app.backend().window_call(label, "outer_position", nullptr)) {
            auto x = field<std::int32_t>(*at, "x");
            auto y = field<std::int32_t>(*at, "y");
            if (x && y)
                seen.position = std::pair(*x, *y);
        }
    }
    if (auto s = store())
        s->note(label, seen, write);
}

// No result means the displays couldn't be listed, which is not the same as an empty list, though
// both keep a position from being restored. Entries with missing parts are left out.
std::optional<std::vector<Display>> displays(fw::App& app) {
    auto list = app.backend().screen_call("available_monitors", nullptr);
    if (!list || !list->is_array())
        return std::nullopt;
    std::vector<Display> out;
    for (const auto& m : *list) {
        if (!m.is_object() || !m.contains("position") || !m.contains("size"))
            continue;
        auto x = field<std::int64_t>(m["position"], "x");
        auto y = field<std::int64_t>(m["position"], "y");
        auto w = field<std::int64_t>(m["size"], "width");
        auto h = field<std::int64_t>(m["size"], "height");
        if (x && y && w && h)
            out.push_back({*x, *y, *w, *h});
    }
    return out;
}

// Window requests that fail are ignored: the window then stays as it was made.
void restore(fw::App& app, const std::string& label, const Place& place) {
    auto& b = app.backend();
    const Restore r = plan_restore(place, displays(app));
    // Size and position go first and maximizing last, so the normal geometry is in place before
    // the window is maximized.
    if (r.size)
        (void)b.window_call(label, "set_size",
                            {{"width", r.size->first}, {"height", r.size->second}});
    if (r.position)
        (void)b.window_call(label, "set_position",
                            {{"x", r.position->first}, {"y", r.position->second}});
    if (r.maximize)
        (void)b.window_call(label, "maximize", nullptr);
}

// A window that has just been made gets its place back before its page shows it.
void made(fw::App& app, Windows& windows, const std::string& label) {
    // Marked even if there is no store or no remembered place, so the lookup happens once per
    // window and a first-time window still has its events noted.
    windows.ready.insert(label);
    auto s = store();
    if (!s)
        return;
    // A local copy, which keeps the iterator valid whatever happens to the store during the window
    // calls.
    const Places places = s->places();
    auto it = places.find(label);
    if (it != places.end() && !fills_a_display(app, label))
        restore(app, label, it->second);
}

} // namespace

fw::Plugin plugin() {
    // The callbacks outlive this function and share this one object through their captured
    // pointers.
    auto windows = std::make_shared<Windows>();
    fw::Plugin p{.name = "window-places"};
    p.setup = [windows](fw::App& app) -> fw::Result<void> {
        windows->app = &app;
        if (app.paths().config.empty())
            return fw::fail("the configuration folder is unknown");
        std::lock_guard lock(store_mutex);
        // A later set-up keeps the existing store, along with places noted but not yet written.
        if (!the_store)
            the_store = std::make_shared<Store>(app.paths().config / "window-places.json");
        return {};
    };
    // The framework tells plugins of navigations, not of new windows: a window's first
    // navigation, its page starting to load, is when a new window of a remembered label is
    // found and put in place, still hidden.
    p.on_navigation = [windows](std::string_view) {
        // Without a set-up there is no app to ask. Each path returns true, so this plugin never
        // holds up a navigation.
        fw::App* app = windows->app;
        if (!app)
            return true;
        // The callback isn't told which window navigates, so all labels are searched for ones not
        // yet ready.
        for (const auto& label : app->backend().window_labels())
            if (remembered(label) && !windows->ready.contains(label))
                made(*app, *windows, label);
        return true;
    };
    p.on_window_event = [windows](fw::App& app, const fw::WindowEvent& e) {
        // Moves and resizes before the lookup are ignored; otherwise a new window's starting
        // geometry would replace the place it is about to get back.
        if (!remembered(e.label) || !windows->ready.contains(e.label))
            return;
        switch (e.kind) {
        case fw::WindowEventKind::moved:
        case fw::WindowEventKind::resized:
            note(app, e.label, false);
            break;
        case fw::WindowEventKind::close_requested:
            note(app, e.label, true);
            break;
        case fw::WindowEventKind::destroyed:
            // Forgetting the label lets the next window made under it be restored again.
            windows->ready.erase(e.label);
            break;
        default:
            break;
        }
    };
    p.on_exit = [](fw::App& app) {
        // Windows still open are noted one last time. A label without a window is skipped, and
        // what the store holds for it stays.
        for (const char* label : {"main", "prompter"})
            if (app.backend().has_window(label))
                note(app, label, true);
    };
    return p;
}

} // namespace velmora::window_places
