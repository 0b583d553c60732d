/*
 * Keeps shared objects under numeric ids, each tied to an owner, and offers a plugin through which
 * a page closes its own. The owner is a window's label: the close command passes the calling
 * webview, and the window event handler passes the label of the destroyed window. One mutex guards
 * the entries and the id counter.
 */
#include "fw/resources.hpp"

#include "fw/app.hpp"

#include <vector>

namespace fw {

namespace {

std::string id_text(ResourceTable::Rid rid) {
    return "Resource id " + std::to_string(rid);
}

} // namespace

ResourceTable::Rid ResourceTable::add(std::string owner, std::shared_ptr<Resource> resource) {
    std::lock_guard lock(mutex_);
    // Ids still open are skipped, so after a wrap a long-lived entry keeps its number; 0 is never
    // handed out.
    do {
        ++last_;
        if (last_ == 0)
            last_ = 1; // after the largest number, start again below the open ones
    } while (entries_.contains(last_));
    entries_.emplace(last_, Entry{std::move(owner), std::move(resource)});
    return last_;
}

Result<std::shared_ptr<Resource>> ResourceTable::find(const std::string& owner, Rid rid) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end())
        return fail(id_text(rid) + " isn't open.");
    if (it->second.owner != owner)
        return fail(id_text(rid) + " belongs to another window.");
    // The caller gets a share of its own, so the object outlives a close that happens while it is
    // in use.
    return it->second.resource;
}

Result<void> ResourceTable::close(const std::string& owner, Rid rid) {
    std::shared_ptr<Resource> released; // let go of outside the lock: closing may take a moment
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end())
        return fail(id_text(rid) + " isn't open.");
    if (it->second.owner != owner)
        return fail(id_text(rid) + " belongs to another window.");
    released = std::move(it->second.resource);
    entries_.erase(it);
    return {};
}

std::size_t ResourceTable::close_all(const std::string& owner) {
    // Declared before the lock, so it is destroyed after the unlock: the resources' destructors
    // run without the mutex and may call back into the table.
    std::vector<std::shared_ptr<Resource>> released;
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.owner == owner) {
            released.push_back(std::move(it->second.resource));
            // erase returns the next entry, which keeps the loop valid while entries go.
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    return released.size();
}

std::size_t ResourceTable::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

Plugin resources_plugin() {
    Plugin p;
    p.name = "resources";
    p.setup = [](App& app) -> Result<void> {
        // A table already managed by the app is kept, along with the ids open in it.
        if (!app.state<ResourceTable>())
            app.state().manage(std::make_shared<ResourceTable>());
        return {};
    };
    p.commands["close"] = Command::sync(RunOn::task, [](App& app, const Request& req) -> Reply {
        auto rid = arg<ResourceTable::Rid>(req, "rid");
        if (!rid)
            return rid.error();
        auto table = app.state<ResourceTable>();
        // Without a table no id can be open, so the answer is the same as for an unknown id.
        if (!table)
            return fail(id_text(*rid) + " isn't open.");
        if (auto r = table->close(req.webview, *rid); !r)
            return r.error();
        return Body(json(nullptr));
    });
    // A window that is gone can't close its handles any more.
    p.on_window_event = [](App& app, const WindowEvent& event) {
        if (event.kind != WindowEventKind::destroyed)
            return;
        if (auto table = app.state<ResourceTable>())
            table->close_all(event.label);
    };
    return p;
}

} // namespace fw
