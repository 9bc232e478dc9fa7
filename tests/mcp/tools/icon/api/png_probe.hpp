// Reads PNG bytes back with cairo, to look at what a rendering drew.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace tv::testing {

// Decodes once in the constructor and keeps both forms: the surface for pixel queries and the raw
// bytes for header fields. It owns the surface, so copying is disabled to prevent a double
// destroy. After a failed decode width and height stay 0, so check ok() before asking for pixels.
struct Png {
  int width = 0, height = 0;
  cairo_surface_t* surface = nullptr;
  std::string bytes;

  explicit Png(std::string data) : bytes(std::move(data)) {
    struct Cursor {
      const std::string* src;
      std::size_t at;
    } cursor{&bytes, 0};
    surface = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* out, unsigned int length) -> cairo_status_t {
          auto* c = static_cast<Cursor*>(closure);
          // cairo asks for the data in portions; a truncated file must end in a read error and not
          // in a copy past the end.
          if (c->at + length > c->src->size()) return CAIRO_STATUS_READ_ERROR;
          std::copy_n(c->src->data() + c->at, length, out);
          c->at += length;
          return CAIRO_STATUS_SUCCESS;
        },
        &cursor);
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
      width = cairo_image_surface_get_width(surface);
      height = cairo_image_surface_get_height(surface);
    }
  }
  ~Png() { cairo_surface_destroy(surface); }
  Png(const Png&) = delete;
  Png& operator=(const Png&) = delete;

  bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
  std::uint8_t alpha(int x, int y) const {
    const auto* data = cairo_image_surface_get_data(surface);
    // Rows may be padded, so the byte distance between them comes from cairo and not from width *
    // 4.
    const int stride = cairo_image_surface_get_stride(surface);
    const auto px = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
    return static_cast<std::uint8_t>(px >> 24);
  }
  // PNG header fields: IHDR's bit depth and colour type.
  int bit_depth() const { return static_cast<unsigned char>(bytes.at(24)); }
  // Offsets: 8 signature bytes, 4 length, 4 type, 4 width and 4 height put the bit depth at 24 and
  // this field at 25.
  int colour_type() const { return static_cast<unsigned char>(bytes.at(25)); }
  // Opaque pixels inside the rectangle [x0, x1) × [y0, y1) and in the whole image.
  int opaque_in(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += alpha(x, y) == 255;
    return n;
  }
  // Counts partly transparent pixels too, so 0 means nothing was drawn there.
  int nonclear_in(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += alpha(x, y) != 0;
    return n;
  }
};

}  // namespace tv::testing
