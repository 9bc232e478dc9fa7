/*
 * Answers the icon search and detail routes of a local HTTP server with canned JSON and logs what
 * was asked. A search body is split into decoded pairs and logged, then its q picks the answer; a
 * detail request is logged from its query string and answered by id. Handlers run on the server's
 * threads while a test reads the log, so the log and the counts per q are reached under one mutex,
 * and readers get a copy. The routes must be in place before the server starts, which is the
 * constructor's last step.
 */
#include "fakes/icons/fake_icons.hpp"

#include <map>
#include <mutex>

#include "fakes/common/loopback.hpp"

namespace tv::fakes {

namespace {

using OJ = nlohmann::ordered_json;

// The casts to unsigned char matter: std::tolower is undefined for a negative value, which a plain
// char above 0x7F can be.
bool iequals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// "a+b%21" becomes "a b!". An escape counts only with two characters after the '%', so a trailing
// "%4" is copied unchanged.
std::string decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') out += ' ';
    else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += s[i];
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_pairs(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  // An empty text gives no pairs. With "a=1&" the last round starts at text.size() and adds one
  // pair with an empty name and value.
  while (start <= text.size() && !text.empty()) {
    std::size_t amp = text.find('&', start);
    if (amp == std::string::npos) amp = text.size();
    const std::string pair = text.substr(start, amp - start);
    // The first '=' splits, so "a=b=c" gives the value "b=c". Decoding comes after the splitting,
    // so an escaped '&' or '=' stays part of its value.
    const std::size_t eq = pair.find('=');
    if (eq == std::string::npos) out.emplace_back(decode(pair), "");
    else out.emplace_back(decode(pair.substr(0, eq)), decode(pair.substr(eq + 1)));
    start = amp + 1;
    if (amp == text.size()) break;
  }
  return out;
}

std::string padded_svg(unsigned long long id) {
  // About 2 KB: a drawing of many small squares, as real icons carry long path data.
  std::string d;
  // The length ends the loop, not a number of squares. The remainder keeps each corner at 999 or
  // less, so a square of 24 ends by 1023, inside the 1024 view box. For i = 1 the piece is "M37
  // 53h24v24h-24z".
  for (int i = 0; d.size() < 1900; ++i) d += "M" + std::to_string((i * 37) % 1000) + " " + std::to_string((i * 53) % 1000) + "h24v24h-24z";
  return "<svg class=\"icon\" style=\"width:1em\" viewBox=\"0 0 1024 1024\" xmlns=\"http://www.w3.org/2000/svg\"><!-- " +
         std::to_string(id) + " --><path class=\"p\" d=\"" + d + "\" fill=\"#333\"/></svg>";
}

OJ icon_json(unsigned long long id, const std::string& name, bool with_svg, bool big) {
  OJ icon = {{"id", id}, {"name", name}, {"font_class", name}, {"unicode", "e6" + std::to_string(id % 100)}};
  // Without with_svg the member is absent, not null or empty.
  if (with_svg) icon["show_svg"] = big ? padded_svg(id) : fake_icon_svg(id);
  icon["user"] = {{"nickname", "fake-author"}};
  icon["repository"] = {{"id", 9}, {"name", "fake-repo"}};
  icon["created_at"] = "2024-01-02 03:04:05";
  icon["unused_member"] = {1, 2};
  return icon;
}

}  // namespace

std::string fake_icon_svg(unsigned long long id) {
  std::string svg = kSquareSvg;
  // The id makes each drawing's text differ while the picture stays the same. The insert relies on
  // kSquareSvg containing "<path": std::string::insert throws when find gives npos.
  svg.insert(svg.find("<path"), "<!-- " + std::to_string(id) + " -->");
  return svg;
}

// The first of several equal names wins. nullopt means the name was absent; a name sent without a
// value gives "".
std::optional<std::string> IconRequest::field(const std::string& name) const {
  for (const auto& [k, v] : fields)
    if (k == name) return v;
  return std::nullopt;
}
std::optional<std::string> IconRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

struct FakeIcons::Impl {
  // Set before the server starts and read-only from then on, so it needs no lock; `seen` and
  // `hits` do.
  std::chrono::milliseconds stall;
  mutable std::mutex mutex;
  std::vector<IconRequest> seen;
  std::map<std::string, int> hits;
  LoopbackServer http;  // last: stopped before the rest goes

  // Returns how many requests with the same q came before this one: 0 for the first. Requests
  // without a q, such as a detail request by id, share the count under "".
  int record(const httplib::Request& req, std::vector<std::pair<std::string, std::string>> fields) {
    IconRequest r{req.method, req.path, std::move(fields), {}, std::chrono::steady_clock::now()};
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    std::lock_guard lock(mutex);
    // Must be read before r is moved into the log on the next line.
    const std::string q = r.field("q").value_or("");
    seen.push_back(std::move(r));
    return hits[q]++;
  }
  std::vector<IconRequest> copy() const {
    std::lock_guard lock(mutex);
    return seen;
  }
  void wait_stall() { http.wait(stall); }
};

FakeIcons::FakeIcons(std::chrono::milliseconds stall) : impl_(std::make_unique<Impl>()) {
  impl_->stall = stall;
  // Handlers capture the Impl pointer, not `this`; the Impl stays at one address for as long as
  // its server exists.
  auto* impl = impl_.get();
  impl->http.server.Post("/api/icon/search.json", [impl](const httplib::Request& req, httplib::Response& res) {
    auto fields = parse_pairs(req.body);
    const int before = impl->record(req, fields);
    auto get = [&](const std::string& k, const std::string& dflt) {
      for (const auto& [key, v] : fields)
        if (key == k) return v;
      return dflt;
    };
    const std::string q = get("q", "");
    const unsigned page = static_cast<unsigned>(std::stoul(get("page", "1")));
    const unsigned size = static_cast<unsigned>(std::stoul(get("pageSize", "50")));
    // The second "flaky" request finds before == 1 and falls through to the default page.
    if (q == "flaky" && before == 0) {
      res.status = 500;
      return res.set_content("busy", "text/plain");
    }
    if (q == "stall") impl->wait_stall();
    if (q == "failing") return res.set_content(R"({"code": 500, "message": "参数错误"})", "application/json");
    if (q == "nodata") return res.set_content(R"({"code": 200, "data": null})", "application/json");
    if (q == "strid")
      return res.set_content(R"({"code": 200, "data": {"icons": [{"id": "7", "name": "x"}], "count": 1}})", "application/json");
    OJ icons = OJ::array();
    unsigned total = 120;
    if (q == "bench") {
      total = 50;
      // pageSize is ignored here and every page holds 50 icons; just the ids differ, 2000 to 2049
      // on page 2.
      for (unsigned i = 0; i < 50; ++i) icons.push_back(icon_json(page * 1000 + i, "bench-" + std::to_string(i), true, true));
    } else {
      // For page 3 of size 50, first is 100 and i runs from 100 to 119: 20 icons with ids 3000 to
      // 3019. Page 4 starts at 150, past the total, and has an empty list with the count still
      // 120.
      const unsigned first = (page - 1) * size;
      for (unsigned i = first; i < total && i < first + size; ++i) {
        const unsigned long long id = page * 1000ULL + (i - first);
        icons.push_back(icon_json(id, q + "-" + std::to_string(id), q != "bare", false));
      }
    }
    OJ data = {{"icons", icons}};
    if (q != "nocount") data["count"] = total;
    res.set_content(OJ{{"code", 200}, {"message", "ok"}, {"data", data}}.dump(), "application/json");
  });
  impl->http.server.Get("/api/icon/detail.json", [impl](const httplib::Request& req, httplib::Response& res) {
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& [k, v] : req.params) fields.emplace_back(k, v);
    impl->record(req, fields);
    const unsigned long long id = std::stoull(req.get_param_value("id"));
    if (id == 13) {
      res.status = 500;
      return res.set_content("down", "text/plain");
    }
    if (id == 15) return res.set_content(R"({"code": 404})", "application/json");
    OJ icon = {{"id", id}, {"name", "detail-" + std::to_string(id)}};
    // Id 42 matches neither branch, so its icon has no show_svg member at all.
    if (id == 14) icon["show_svg"] = "this is not a drawing";
    else if (id != 42) icon["show_svg"] = fake_icon_svg(id);
    res.set_content(OJ{{"code", 200}, {"data", {{"icon", icon}}}}.dump(), "application/json");
  });
  impl->http.start();
}

FakeIcons::~FakeIcons() { stop(); }

void FakeIcons::stop() { impl_->http.stop(); }

int FakeIcons::port() const { return impl_->http.port(); }
std::string FakeIcons::base_url() const { return impl_->http.origin(); }
std::vector<IconRequest> FakeIcons::requests() const { return impl_->copy(); }

}  // namespace tv::fakes
