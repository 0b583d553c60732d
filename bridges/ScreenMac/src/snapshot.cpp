/*
 * Turns a grabbed picture into a JPEG data address: the pixels are repacked as RGB, scaled,
 * encoded in memory and written as base64. An empty picture, or a scaling or encoding step that
 * fails, gives nothing.
 */
#include "snapshot.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <memory>

namespace screenmac {

std::optional<std::string> jpeg_data_url(const x11::Image& image, Size size) {
    if (image.width <= 0 || image.height <= 0)
        return std::nullopt;
    const int stride = image.width * 3;
    std::vector<guchar> rgb(static_cast<std::size_t>(stride) * image.height);
    // The source has four bytes a pixel, blue first, and the pixbuf wants three, red first; the
    // fourth byte is dropped.
    for (std::size_t i = 0, n = static_cast<std::size_t>(image.width) * image.height; i < n; ++i) {
        rgb[i * 3] = image.pixels[i * 4 + 2];
        rgb[i * 3 + 1] = image.pixels[i * 4 + 1];
        rgb[i * 3 + 2] = image.pixels[i * 4];
    }
    auto unref = [](GdkPixbuf* p) { g_object_unref(p); };
    // The pixbuf borrows rgb without copying or freeing it, so rgb is declared earlier and
    // outlives it.
    std::unique_ptr<GdkPixbuf, decltype(unref)> full(
        gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, image.width,
                                 image.height, stride, nullptr, nullptr),
        unref);
    if (!full)
        return std::nullopt;
    std::unique_ptr<GdkPixbuf, decltype(unref)> scaled(
        gdk_pixbuf_scale_simple(full.get(), static_cast<int>(size.width),
                                static_cast<int>(size.height), GDK_INTERP_BILINEAR),
        unref);
    if (!scaled)
        return std::nullopt;
    gchar* buffer = nullptr;
    gsize length = 0;
    if (!gdk_pixbuf_save_to_buffer(scaled.get(), &buffer, &length, "jpeg", nullptr, "quality",
                                   "80", nullptr) ||
        !buffer || length == 0) {
        g_free(buffer);
        return std::nullopt;
    }
    gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(buffer), length);
    g_free(buffer);
    // The string copies the text, so GLib's buffer can be freed right after.
    std::string out = std::string("data:image/jpeg;base64,") + base64;
    g_free(base64);
    return out;
}

} // namespace screenmac
