// A loopback stand-in for the icon service on 127.0.0.1 (port of the system's choosing). It
// records every request: method, path, form or query pairs in order, headers and arrival time.
//
// POST /api/icon/search.json (form), by the field q:
//   flaky     500 on the first request, then the default page
//   stall     answers only after `stall` (every time)
//   failing   {"code": 500, "message": "参数错误"}
//   nodata    {"code": 200, "data": null}
//   strid     an icon whose id is the string "7"
//   nocount   a page without "count"
//   bare      the default page without show_svg (saving must ask the detail endpoint)
//   bench     50 icons of about 2 KB of SVG each, count 50
//   anything else: the default page: count 120, icons "{q}-{id}" with id = page×1000 + i,
//             page_size icons on full pages (50, 50, 20 for the default size)
// GET /api/icon/detail.json?id=N:
//   42        an icon without show_svg         13   status 500
//   14        text that is no SVG               15   {"code": 404}
//   anything else: the icon's drawing (kSquareSvg with its id in a comment)
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tv::fakes {

struct IconRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> fields;  // form body or query, decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::steady_clock::time_point at;

  std::optional<std::string> field(const std::string& name) const;
  std::optional<std::string> header(const std::string& name) const;  // ASCII case ignored
};

// A 1024 × 1024 drawing that covers its whole view box, with class and style attributes to clean.
inline constexpr const char* kSquareSvg =
    "<svg  class=\"icon\" style=\"width: 1em;\" viewBox=\"0 0 1024 1024\" version=\"1.1\" "
    "xmlns=\"http://www.w3.org/2000/svg\"><path class=\"fg\" d=\"M0 0h1024v1024H0z\" fill=\"#336699\"/></svg>";

class FakeIcons {
 public:
  explicit FakeIcons(std::chrono::milliseconds stall = std::chrono::milliseconds(3000));
  ~FakeIcons();
  FakeIcons(const FakeIcons&) = delete;
  FakeIcons& operator=(const FakeIcons&) = delete;

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  std::vector<IconRequest> requests() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The drawing the fake gives for an icon id (kSquareSvg carrying the id).
std::string fake_icon_svg(unsigned long long id);

}  // namespace tv::fakes
