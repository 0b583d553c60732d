// Owning references to GLib objects, so every toolkit handle is released exactly once.
#pragma once

#include <glib-object.h>
#include <utility>

namespace fw::gtk {

template <typename T> class GRef {
  public:
    GRef() = default;
    // Takes over a reference the caller owns (a "transfer full" result).
    static GRef adopt(T* p) { return GRef(p); }
    // Adds a reference of our own to an object someone else owns.
    static GRef retain(T* p) { return GRef(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
    GRef(const GRef& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
    GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    GRef& operator=(GRef o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~GRef() {
        if (p_)
            g_object_unref(p_);
    }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    explicit GRef(T* p) : p_(p) {}
    T* p_ = nullptr;
};

// Frees a g_malloc'd value when it goes out of scope.
struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};

} // namespace fw::gtk
