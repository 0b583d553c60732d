/*
 * Keeps the windows' places in a map that is filled from the file once, at construction, and
 * afterwards changed by `note`, which also decides when to save. One mutex covers the map and the
 * dirty flag. `write_file` takes no lock itself and relies on `note` holding it.
 */
#include "window_places/store.hpp"

#include "fw/log.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace velmora::window_places {

namespace fs = std::filesystem;

Store::Store(fs::path file) : file_(std::move(file)) {
    std::ifstream in(file_, std::ios::binary);
    if (!in)
        return;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return;
    if (auto places = parse_places(text))
        places_ = std::move(*places);
}

Places Store::places() const {
    std::lock_guard lock(mutex_);
    return places_;
}

void Store::note(const std::string& label, const Seen& seen, bool write) {
    std::lock_guard lock(mutex_);
    Place& place = places_[label];
    const Place before = place;
    if (seen.size) {
        place.width = seen.size->first;
        place.height = seen.size->second;
    }
    if (seen.position) {
        place.x = seen.position->first;
        place.y = seen.position->second;
    }
    if (write && !seen.minimized)
        place.maximized = seen.maximized;
    // The flag outlives the call: a move from x 10 to 20 noted without `write` sets it, and a
    // later call with `write` and the same 20 still saves.
    if (!(place == before))
        dirty_ = true;
    if (write && dirty_) {
        write_file();
        dirty_ = false;
    }
}

void Store::write_file() {
    // Written whole beside the file, then moved over it.
    fs::path temporary = file_;
    temporary.replace_extension(".json.tmp");
    const auto warn = [](const std::string& why) {
        fw::log::warn("couldn't keep the windows' places: " + why);
    };
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    if (ec)
        return warn(ec.message());
    const std::string text = places_text(places_);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return warn(std::strerror(errno));
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing here flushes the buffer while the stream's state can still be checked, so a late
        // write error returns before the rename replaces the previous file.
        out.close();
        if (!out)
            return warn(std::strerror(errno));
    }
    fs::rename(temporary, file_, ec);
    if (ec)
        return warn(ec.message());
}

} // namespace velmora::window_places
