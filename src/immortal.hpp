// A value that is made once and never destroyed, for state that threads and signal handlers may
// still reach while the process ends (static destructors would pull it from under them).
#pragma once

#include <new>
#include <utility>

namespace velmora {

template <typename T> class Immortal {
  public:
    template <typename... Args> explicit Immortal(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace velmora
