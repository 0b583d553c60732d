// Numbered handles to native objects that a page holds between calls (an open file, for one).
// Each handle belongs to the webview that opened it and is closed through "resources|close".
#pragma once

#include "fw/plugin.hpp"
#include "fw/result.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace fw {

// A native object behind a handle; it is released when the last holder lets go of it, so a call
// still using it finishes safely after the page closed the handle.
class Resource {
  public:
    virtual ~Resource() = default;
};

class ResourceTable {
  public:
    using Rid = std::uint32_t;

    // Gives the object a small positive number that no open handle has.
    Rid add(std::string owner, std::shared_ptr<Resource> resource);

    // The object behind a handle that `owner` opened, when it is of type T.
    template <typename T> Result<std::shared_ptr<T>> get(const std::string& owner, Rid rid) const {
        auto any = find(owner, rid);
        if (!any)
            return any.error();
        auto typed = std::dynamic_pointer_cast<T>(any.value());
        if (!typed)
            return fail("Resource id " + std::to_string(rid) +
                        " isn't the kind of handle asked for.");
        return typed;
    }

    Result<void> close(const std::string& owner, Rid rid);
    // Closes every handle of a webview that has gone; answers how many there were.
    std::size_t close_all(const std::string& owner);
    std::size_t size() const;

  private:
    struct Entry {
        std::string owner;
        std::shared_ptr<Resource> resource;
    };
    Result<std::shared_ptr<Resource>> find(const std::string& owner, Rid rid) const;

    mutable std::mutex mutex_;
    std::map<Rid, Entry> entries_;
    Rid last_ = 0;
};

// The framework's "resources" group: `close {rid}`. Registers a ResourceTable when none is.
Plugin resources_plugin();

} // namespace fw
