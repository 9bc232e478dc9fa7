/*
 * Checks how SVG text is tidied and how it is rendered to PNG. The rendering tests build small SVG
 * documents, decode the resulting bytes with the Png probe and count pixels in rectangles, which
 * shows size, scale and position without comparing images. The failure tests go through the
 * variant that writes a file, so they can also check what is left on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mcp/tools/icon/api/api.hpp"
#include "mcp/tools/icon/api/png_probe.hpp"

namespace tv::mcp::icon {
namespace {

namespace stdfs = std::filesystem;
using testing::Png;

TEST(CleanSvg, DropsClassAndStyleAndTidiesTheTag) {
  // Rows pin the exact output text. A single-quoted class stays while a single-quoted style goes,
  // and blanks around the equals sign are accepted. White space in front of a removed attribute
  // goes with it, so a tag left without attributes closes up to <g/>.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"(<svg   class="icon" style="width: 1em" viewBox="0 0 24 24"></svg>)", R"(<svg viewBox="0 0 24 24"></svg>)"},
      {"<svg\nviewBox=\"0 0 1 1\"/>", "<svg viewBox=\"0 0 1 1\"/>"},
      {"<svg\u3000 id=\"a\"/>", "<svg id=\"a\"/>"},  // Unicode white space counts
      {"<svg>", "<svg>"},
      {R"(<svg class='keep' style='gone' a="1"/>)", R"(<svg class='keep' a="1"/>)"},
      {R"(<svg data-class="x" font-style="italic"/>)", R"(<svg data- font-/>)"},
      {R"(<svg viewBox="0 0 2 2"><path class="p" d="M0 0" /><g  style = "x"/></svg>)",
       R"(<svg viewBox="0 0 2 2"><path d="M0 0" /><g/></svg>)"},
      {"<?xml version=\"1.0\"?>\n<!-- c -->\n<svg  x=\"1\">\n</svg>\n", "<?xml version=\"1.0\"?>\n<!-- c -->\n<svg x=\"1\">\n</svg>\n"},
      {"<svg class=\"a\nb\"/>", "<svg/>"},  // a value may span lines
  };
  for (const auto& c : cases) EXPECT_EQ(clean_svg(c.in), c.out) << c.in;
}

// The rectangle fills the whole w × h area with opaque black, so the number of opaque pixels tells
// the drawn size. The extra text lands inside the opening svg tag.
std::string square(int w, int h, const std::string& extra = "") {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) +
         "\"" + extra + "><rect width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) +
         "\" fill=\"#000\"/></svg>";
}

// The canvas is a square with the requested side. Larger drawings shrink in proportion: 200 × 100
// at size 100 is halved to 100 × 50 and leaves the lower half clear. Smaller ones keep their size
// in the top left corner.
TEST(SvgToPng, ScalesDownNeverUpTopLeft) {
  {
    Png png(*svg_to_png_bytes(square(1024, 1024), 64));
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(png.width, 64);
    EXPECT_EQ(png.height, 64);
    EXPECT_EQ(png.opaque_in(0, 0, 64, 64), 64 * 64);
    EXPECT_EQ(png.bit_depth(), 8);
    EXPECT_EQ(png.colour_type(), 6);  // RGBA
  }
  {
    Png png(*svg_to_png_bytes(square(24, 24), 64));
    EXPECT_EQ(png.opaque_in(0, 0, 24, 24), 24 * 24);
    // The strip to the right and the one below the drawing cover the rest of the canvas without
    // overlap. Counts cannot be negative, so a sum of zero means both are clear.
    EXPECT_EQ(png.nonclear_in(24, 0, 64, 64) + png.nonclear_in(0, 24, 24, 64), 0);
  }
  {
    Png png(*svg_to_png_bytes(square(200, 100), 100));
    EXPECT_EQ(png.width, 100);
    EXPECT_EQ(png.opaque_in(0, 0, 100, 50), 100 * 50);
    EXPECT_EQ(png.nonclear_in(0, 50, 100, 100), 0);
  }
  {
    // A view box alone gives the size; so does neither, as 64 × 64.
    Png by_box(*svg_to_png_bytes(
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 16"><rect width="32" height="16"/></svg>)", 64));
    EXPECT_EQ(by_box.opaque_in(0, 0, 32, 16), 32 * 16);
    EXPECT_EQ(by_box.nonclear_in(0, 16, 64, 64) + by_box.nonclear_in(32, 0, 64, 16), 0);
    Png bare(*svg_to_png_bytes(R"(<svg xmlns="http://www.w3.org/2000/svg"><rect width="100" height="100"/></svg>)", 128));
    // The rectangle is 100 wide but the default drawing size is 64, so it is clipped there
    // although the canvas has room up to 128.
    EXPECT_EQ(bare.opaque_in(0, 0, 64, 64), 64 * 64);
    EXPECT_EQ(bare.nonclear_in(64, 0, 128, 128) + bare.nonclear_in(0, 64, 64, 128), 0);
  }
}

// The order of checks is parsing, zero size, canvas creation, saving. The second row shows it: bad
// text together with size 0 reports the parse error.
TEST(SvgToPng, FailuresInTheirOrderAndNothingWritten) {
  const auto dir = stdfs::path(::testing::TempDir()) / "svg_to_png_fail";
  stdfs::remove_all(dir);
  stdfs::create_directories(dir);
  struct Case {
    std::string svg;
    std::string path;
    std::uint32_t size;
    std::string error_prefix;
  } cases[] = {
      {square(8, 8), (dir / "a.png").string(), 0, "无效的尺寸"},
      {"not svg at all", (dir / "b.png").string(), 0, "SVG 解析失败: "},  // parsing comes first
      {"<svg", (dir / "c.png").string(), 64, "SVG 解析失败: "},
      {square(8, 8), (dir / "d.png").string(), 5000, "创建画布失败"},
      {square(8, 8), (dir / "missing" / "e.png").string(), 64, "PNG 保存失败: "},
  };
  for (const auto& c : cases) {
    auto st = svg_to_png(c.svg, c.path, c.size);
    ASSERT_FALSE(st) << c.path;
    EXPECT_EQ(st.error().rfind(c.error_prefix, 0), 0u) << st.error();
    // Prefixes ending in a blank are followed by a variable reason; the other messages must match
    // completely.
    if (c.error_prefix.back() != ' ') EXPECT_EQ(st.error(), c.error_prefix);
  }
  // Also proves that the absent parent directory was not created.
  EXPECT_TRUE(stdfs::is_empty(dir));
  // The largest accepted size still renders.
  EXPECT_TRUE(svg_to_png_bytes(square(8, 8), kMaxPngSize));
  // Success writes the file and replaces an old one.
  std::ofstream(dir / "ok.png") << "old";
  ASSERT_TRUE(svg_to_png(square(8, 8), (dir / "ok.png").string(), 16));
  std::ifstream in(dir / "ok.png", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  Png png(bytes);
  EXPECT_EQ(png.width, 16);
}

TEST(SvgToPng, LoadsNothingOutsideTheText) {
  const auto dir = stdfs::path(::testing::TempDir()) / "svg_to_png_ext";
  stdfs::create_directories(dir);
  const auto image = dir / "red.png";
  // The referenced files really exist and hold opaque pixels, so a reference that was followed
  // would show up in the count below.
  ASSERT_TRUE(svg_to_png(square(32, 32), image.string(), 32));
  const std::string refs[] = {
      R"(<image href="file://)" + image.string() + R"(" width="32" height="32"/>)",
      R"(<image href=")" + image.string() + R"(" width="32" height="32"/>)",
      R"(<image href="red.png" width="32" height="32"/>)",
      R"(<use href="file://)" + (dir / "other.svg").string() + R"(#r"/>)",
  };
  std::ofstream(dir / "other.svg") << square(32, 32, " id=\"r\"");
  for (const auto& ref : refs) {
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32">)" + ref + "</svg>";
    auto png_bytes = svg_to_png_bytes(svg, 32);
    // An outside reference is not an error; the rendering succeeds and just draws nothing for it.
    ASSERT_TRUE(png_bytes) << png_bytes.error();
    Png png(*png_bytes);
    EXPECT_EQ(png.nonclear_in(0, 0, 32, 32), 0) << ref;
  }
}

}  // namespace
}  // namespace tv::mcp::icon
