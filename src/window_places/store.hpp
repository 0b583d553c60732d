// The places of the remembered windows, in memory and in "window-places.json".
#pragma once

#include "window_places/place.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace velmora::window_places {

// What a window showed when it was looked at. A minimized or maximized window has no size or
// position to give, so its place keeps the last normal ones.
struct Seen {
    bool minimized = false;
    bool maximized = false;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    std::optional<std::pair<std::int32_t, std::int32_t>> position;
};

class Store {
  public:
    // Reads the file; a missing, unreadable or invalid one gives no places.
    explicit Store(std::filesystem::path file);

    Places places() const;
    // Records what was seen of the window. With `write`, also its maximized state (unless it is
    // minimized), and the file is written when anything changed since the last write.
    void note(const std::string& label, const Seen& seen, bool write);

  private:
    void write_file();

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    Places places_;
    bool dirty_ = false;
};

} // namespace velmora::window_places
