/*
 * Cleans SVG text and turns SVG into PNG. The rendering path parses the text with librsvg,
 * measures the drawing, paints it on a square cairo surface and hands the surface to
 * encode_rgba_png(), which converts the pixels and compresses them with libpng into memory.
 * svg_to_png() adds only the file write to that path. clean_svg() stands apart: rendering does not
 * call it, so callers choose whether to apply it. Library objects are held by unique_ptr with the
 * deleters below, which lets every early return release them.
 */
#include <cairo.h>
#include <png.h>
#include <librsvg/rsvg.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "mcp/tools/icon/api/api.hpp"
#include "utils/fs/fs.hpp"
#include "utils/text/regex.hpp"

namespace tv::mcp::icon {

std::string clean_svg(std::string_view svg) {
  // The patterns are compiled once, on the first call, and reused. Each takes the whitespace
  // before the attribute along with it, so removing one from the middle of a tag leaves no double
  // gap.
  static const text::Regex kClass = text::Regex::must(R"(\s*class\s*=\s*"[^"]*")");
  static const text::Regex kStyle = text::Regex::must(R"(\s*style\s*=\s*"[^"]*")");
  static const text::Regex kStyleSingle = text::Regex::must(R"(\s*style\s*=\s*'[^']*')");
  static const text::Regex kSvgTag = text::Regex::must(R"(<svg\s+)");
  std::string out = kClass.replace_all(svg, "");
  out = kStyle.replace_all(out, "");
  out = kStyleSingle.replace_all(out, "");
  // Runs last because the removals can change what follows the tag name. `<svg  class="a"
  // width="1">` loses its class, leaving two blanks before width, and this reduces them to one.
  // `<svg class="a">` has already become `<svg>`, which has no whitespace to match and stays so.
  return kSvgTag.replace_all(out, "<svg ");
}

namespace {

// The handle is a GObject, so it is released by dropping a reference rather than by a free call.
struct GObjectUnref {
  void operator()(RsvgHandle* h) const { g_object_unref(h); }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDestroy {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Takes ownership of the error. The text is copied before the error is freed, since message
// belongs to it; a null error gives "unknown error".
std::string take_message(GError* error) {
  std::string out = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return out;
}

// Width and height in pixels as the renderer resolves them: absolute sizes of the root, else
// its view box; a drawing with neither counts as 64 × 64.
std::pair<double, double> drawing_size(RsvgHandle* handle) {
  double w = 0, h = 0;
  // A root with no absolute size, such as one carrying only viewBox="0 0 24 24", falls through and
  // measures 24 × 24. Every return gives two positive numbers, which the caller relies on when it
  // divides by the larger side.
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h) && w > 0 && h > 0) return {w, h};
  gboolean has_w = FALSE, has_h = FALSE, has_vb = FALSE;
  RsvgLength lw{}, lh{};
  RsvgRectangle vb{};
  rsvg_handle_get_intrinsic_dimensions(handle, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
  if (has_vb && vb.width > 0 && vb.height > 0) return {vb.width, vb.height};
  return {64.0, 64.0};
}

// Always 8-bit RGBA with straight alpha (cairo's own writer drops the alpha channel of an
// opaque image, and the files must keep one shape whatever they show).
std::expected<std::string, std::string> encode_rgba_png(cairo_surface_t* surface) {
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  // The stride is in bytes and may exceed w × 4, so source rows advance by stride while the packed
  // output rows advance by w × 4.
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // The cast comes first so that the product is computed in size_t. The largest canvas, 4096 ×
  // 4096, needs 67,108,864 bytes.
  std::vector<unsigned char> rows(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    unsigned char* dst = rows.data() + static_cast<std::size_t>(y) * w * 4;
    for (int x = 0; x < w; ++x) {
      // An ARGB32 pixel is one native-endian 32-bit word with alpha in the top byte. Shifting the
      // word, rather than reading single bytes, gives the right channels on either byte order.
      const std::uint32_t px = src[x];
      const unsigned a = px >> 24;
      unsigned r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
      // Cairo stores colours multiplied by alpha and PNG wants them straight. With a = 128 and r =
      // 64 the result is (64 × 255 + 64) / 128 = 128; adding a / 2 rounds to nearest. Alpha 0 is
      // skipped to avoid dividing by zero, and 255 needs no change.
      if (a != 0 && a != 255) {
        r = (r * 255 + a / 2) / a;
        g = (g * 255 + a / 2) / a;
        b = (b * 255 + a / 2) / a;
      }
      dst[4 * x] = static_cast<unsigned char>(r);
      dst[4 * x + 1] = static_cast<unsigned char>(g);
      dst[4 * x + 2] = static_cast<unsigned char>(b);
      dst[4 * x + 3] = static_cast<unsigned char>(a);
    }
  }
  // One object serves both libpng callbacks, as error pointer and as output pointer, so it has to
  // outlive the write struct.
  struct Sink {
    std::string out;
    std::string error;
  } sink;
  png_structp png = png_create_write_struct(
      PNG_LIBPNG_VER_STRING, &sink,
      [](png_structp p, png_const_charp msg) {
        // The message is saved before the jump because libpng requires that an error handler never
        // returns.
        static_cast<Sink*>(png_get_error_ptr(p))->error = msg ? msg : "libpng error";
        png_longjmp(p, 1);
      },
      nullptr);
  if (!png) return std::unexpected(fmt::format(fmt::runtime(kPngSaveFailed), "libpng unavailable"));
  png_infop info = png_create_info_struct(png);
  // Any later libpng error jumps back here, so this branch cleans up for all the write calls
  // below. png and info are not reassigned after setjmp, which keeps their values defined after
  // the jump.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::unexpected(fmt::format(fmt::runtime(kPngSaveFailed), sink.error.empty() ? "libpng error" : sink.error));
  }
  png_set_write_fn(
      png, &sink,
      [](png_structp p, png_bytep bytes, png_size_t n) {
        static_cast<Sink*>(png_get_io_ptr(p))->out.append(reinterpret_cast<const char*>(bytes), n);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, rows.data() + static_cast<std::size_t>(y) * w * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // sink.out is a member, so without the move the whole image would be copied.
  return std::move(sink.out);
}

}  // namespace

std::expected<std::string, std::string> svg_to_png_bytes(std::string_view svg, std::uint32_t png_size) {
  GError* error = nullptr;
  // From memory, no base file: references to other files or addresses cannot be resolved, so
  // rendering reads nothing but this text.
  std::unique_ptr<RsvgHandle, GObjectUnref> handle(
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error));
  if (!handle) return std::unexpected(fmt::format(fmt::runtime(kSvgParseFailed), take_message(error)));
  // Size is checked after parsing, so a broken drawing with size 0 reports the parse error. The
  // upper bound also makes the cast to int below lossless.
  if (png_size == 0) return std::unexpected(std::string(kInvalidSize));
  if (png_size > kMaxPngSize) return std::unexpected(std::string(kCanvasFailed));

  const int edge = static_cast<int>(png_size);
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, edge, edge));
  // Cairo's create functions report failure through an error object, not a null pointer, so the
  // status has to be asked.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::unexpected(std::string(kCanvasFailed));
  std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface.get()));
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::unexpected(std::string(kCanvasFailed));

  const auto [w, h] = drawing_size(handle.get());
  // A 200 × 100 drawing at size 64 gets 0.32 and covers 64 × 32. A 24 × 24 one would get about
  // 2.67, is capped at 1 and keeps its 24 × 24 pixels. The scale is set before the clip and the
  // viewport, so both of those are in drawing units.
  const float scale = std::min(static_cast<float>(png_size) / static_cast<float>(std::max(w, h)), 1.0f);
  cairo_scale(cr.get(), scale, scale);
  // The drawing's own box bounds what it may cover, as in a browser.
  cairo_rectangle(cr.get(), 0, 0, w, h);
  cairo_clip(cr.get());
  const RsvgRectangle viewport{0, 0, w, h};
  GError* render_error = nullptr;
  // A part that cannot be drawn (an unreachable image, say) is left out; what can be drawn is.
  if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &render_error) && render_error)
    g_error_free(render_error);
  cr.reset();
  // The encoder reads the pixel memory directly, so pending drawing has to reach it first.
  cairo_surface_flush(surface.get());

  return encode_rgba_png(surface.get());
}

std::expected<void, std::string> svg_to_png(std::string_view svg, const std::string& output_path, std::uint32_t png_size) {
  // The image is complete in memory before the path is touched, so a failed render leaves an
  // existing file as it was.
  auto png = svg_to_png_bytes(svg, png_size);
  if (!png) return std::unexpected(png.error());
  if (auto st = fs::write_atomic(output_path, *png, 0644); !st)
    return std::unexpected(fmt::format(fmt::runtime(kPngSaveFailed), st.error()));
  return {};
}

}  // namespace tv::mcp::icon
