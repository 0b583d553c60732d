// Managed state: one value per type, registered at start-up and shared with every command.
#pragma once

#include <memory>
#include <mutex>
#include <type_traits>
#include <typeindex>
#include <unordered_map>

namespace fw {

class StateMap {
  public:
    // Registers a value; a type is registered once (a second registration keeps the first).
    template <typename T> bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        std::shared_ptr<void> erased =
            std::const_pointer_cast<std::remove_const_t<T>>(std::move(value));
        return map_.emplace(std::type_index(typeid(T)), std::move(erased)).second;
    }
    template <typename T> std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto it = map_.find(std::type_index(typeid(T)));
        if (it == map_.end())
            return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
};

} // namespace fw
