// Owning pointers to GLib objects and strings.
#pragma once

#include <glib-object.h>
#include <memory>

namespace fw::plugins::opener {

struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
// Takes over a reference the caller already owns and adds none, so a borrowed object needs
// g_object_ref first. A null pointer never reaches the deleter.
template <typename T> using GPtr = std::unique_ptr<T, ObjectUnref>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GFree>;

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, ErrorFree>;

} // namespace fw::plugins::opener
