/*
 * Reduces release tags to comparable numbers, picks the file to download and turns the updater's
 * records into JSON. A tag passes through `clean_tag`, and `is_newer` splits both versions with
 * `version_numbers` before comparing them position by position. All of it works on its arguments
 * alone, without shared state or input and output.
 */
#include <charconv>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "pendra/features/updater/io.hpp"
#include "pendra/features/updater/updater.hpp"

namespace tv::pendra::updater {

std::string clean_tag(std::string_view tag) {
  std::string out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(tag.data());
  const auto length = static_cast<std::int32_t>(tag.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // Malformed UTF-8 gives a negative value; U8_NEXT has already moved `i` on, so skipping cannot
    // loop forever.
    if (c < 0 || c == 'v') continue;
    const auto type = u_charType(c);
    // The original bytes are copied, so a non-ASCII digit survives here, but `version_numbers`
    // later drops the piece that holds it.
    if (c == '.' || type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER)
      out.append(tag.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

// A piece that does not parse leaves no gap: "1.x.3" gives {1, 3}, so later numbers move up one
// position.
std::vector<std::uint32_t> version_numbers(std::string_view version) {
  std::vector<std::uint32_t> out;
  std::size_t at = 0;
  // `at` ends one past the size: for "1.2" it goes 0, 2, 4. An empty text or a trailing dot yields
  // one empty piece, which is ignored.
  while (at <= version.size()) {
    auto dot = version.find('.', at);
    if (dot == std::string_view::npos) dot = version.size();
    std::string_view piece = version.substr(at, dot - at);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    std::uint32_t n = 0;
    if (!piece.empty() && piece.front() != '+' && piece.front() != '-') {
      auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
      // The whole piece must be consumed, so "3a" is dropped, and so is 4294967296, which
      // overflows 32 bits.
      if (ec == std::errc() && end == piece.data() + piece.size()) out.push_back(n);
    }
    at = dot + 1;
  }
  return out;
}

// Numeric, not textual: "1.10" is newer than "1.9.5" because 10 > 9 at the second position. "1.2"
// and "1.2.0" are equal.
bool is_newer(std::string_view latest, std::string_view current) {
  const auto a = version_numbers(latest);
  const auto b = version_numbers(current);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint32_t x = i < a.size() ? a[i] : 0;
    const std::uint32_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

namespace {

using io::ends_with;

// The pointer leads into the given Json and is valid only while that value lives unchanged.
const std::string* text_member(const Json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::optional<ChosenAsset> choose_asset(const Json& assets, std::string_view platform_key) {
  if (!assets.is_array()) return std::nullopt;
  for (const auto& asset : assets) {
    const auto* name = text_member(asset, "name");
    if (name == nullptr || name->find(platform_key) == std::string::npos || ends_with(*name, ".sig")) continue;
    const auto* url = text_member(asset, "browser_download_url");
    // A matching name without a text address does not end the search; a later asset may still be
    // chosen.
    if (url == nullptr) continue;
    ChosenAsset chosen{*name, *url, std::nullopt};
    // Searched from the start again, since the signature may be listed before its file. Without
    // one the asset is still returned, with `signature_url` empty.
    for (const auto& other : assets) {
      const auto* other_name = text_member(other, "name");
      const auto* other_url = text_member(other, "browser_download_url");
      if (other_name != nullptr && other_url != nullptr && *other_name == *name + ".sig") {
        chosen.signature_url = *other_url;
        break;
      }
    }
    return chosen;
  }
  return std::nullopt;
}

namespace {

// Keeps the key in the output with null when there is no value.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Json to_json(const NetworkStatus& s) {
  return Json{{"country", s.country},
              {"city", opt(s.city)},
              {"ip", opt(s.ip)},
              {"using_proxy", s.using_proxy},
              {"proxy_host", opt(s.proxy_host)},
              {"proxy_port", s.proxy_port ? Json(*s.proxy_port) : Json(nullptr)},
              {"proxy_type", opt(s.proxy_type)},
              {"github_reachable", s.github_reachable}};
}

Json to_json(const UpdateInfo& info) {
  return Json{{"available", info.available},
              {"current_version", info.current_version},
              {"latest_version", info.latest_version},
              {"release_notes", info.release_notes},
              {"download_url", info.download_url},
              {"network_status", to_json(info.network_status)}};
}

Json to_json(const UpdateProgress& p) {
  return Json{{"chunk_length", p.chunk_length},
              {"content_length", p.content_length ? Json(*p.content_length) : Json(nullptr)},
              {"downloaded", p.downloaded},
              {"percentage", p.percentage}};
}

}  // namespace tv::pendra::updater
