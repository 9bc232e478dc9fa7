/*
 * Converts Markdown in passes over one working string: code is lifted out into numbered pieces,
 * headers and bold become private-use marker characters, and a last pass escapes the remaining
 * text and turns markers into real markup. This order keeps the header and bold passes out of
 * code, and the escaping off markup made earlier. Button data is written and looked up through the
 * same encoder, so a press leads back to its option. Marker choice, length counting and splitting
 * all read characters through one UTF-8 decoder.
 */
#include "pendra/features/telegram/format.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "config/config.hpp"
#include "utils/text/regex.hpp"
#include "utils/text/text.hpp"

namespace tv::telegram {

namespace {

// Decodes the code point at `i` (valid UTF-8 assumed; a stray byte counts as one).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) & 0x3F : 0; };
  if (b < 0x80) return len = 1, b;
  // The lead byte's high bits give the length, and its low bits join six bits from each following
  // byte. E2 9C 85 gives 0x2000 + 0x700 + 0x05 = U+2705.
  if ((b >> 5) == 0x6 && i + 1 < s.size()) return len = 2, ((b & 0x1F) << 6) | cont(1);
  if ((b >> 4) == 0xE && i + 2 < s.size()) return len = 3, ((b & 0x0F) << 12) | (cont(1) << 6) | cont(2);
  if ((b >> 3) == 0x1E && i + 3 < s.size())
    return len = 4, ((b & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
  // A stray continuation byte, or a lead byte cut off by the end of the text, comes back as its
  // own value with length 1, so loops that step by `len` always move on.
  return len = 1, b;
}

// The reverse of decode_at: U+E000 becomes EE 80 80. The markers all lie in the three-byte range.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The backslash is in the set too, so one typed by the user is doubled instead of escaping
// whatever follows it.
constexpr std::string_view kReserved = "_*[]()~`>#+-=|{}.!\\";

// Working byte by byte cannot split a character: the reserved ones are ASCII, and the bytes of a
// longer UTF-8 sequence are all 0x80 or above.
void escape_into(std::string& out, std::string_view text) {
  for (char c : text) {
    if (kReserved.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
}

// Inside code only the backslash and the backtick need escaping.
void escape_code_into(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\\' || c == '`') out += '\\';
    out += c;
  }
}

// `open` and `close` enclose the number of a lifted code piece; `quote` and `bold` stand for the
// final ">" and "*" until the last pass, which would otherwise escape them.
struct Markers {
  std::string open, close, quote, bold;
};

// Four private-use characters that the text does not contain, so nothing the user wrote can pass
// for a placeholder or for markup made here.
std::optional<Markers> pick_markers(std::string_view text) {
  std::set<char32_t> used;
  for (std::size_t i = 0, len = 0; i < text.size(); i += len) {
    char32_t c = decode_at(text, i, len);
    if (c >= 0xE000 && c <= 0xF8FF) used.insert(c);
  }
  std::vector<std::string> picked;
  // Takes the lowest free code points, U+E000 to U+E003 for a text that uses none of the range.
  for (char32_t c = 0xE000; c <= 0xF8FF && picked.size() < 4; ++c) {
    if (used.contains(c)) continue;
    std::string s;
    append_utf8(s, c);
    picked.push_back(std::move(s));
  }
  // Fewer than four are left only when the text itself uses nearly the whole range; the caller
  // then gives up formatting.
  if (picked.size() < 4) return std::nullopt;
  return Markers{picked[0], picked[1], picked[2], picked[3]};
}

// `raw` keeps its backticks, and the position in the vector is the number written into the
// placeholder.
struct Piece {
  std::string raw;
  bool fenced;
};

// Strips the fence, escapes the inside and puts the fence back. `raw` must hold both fences, which
// the scans ensure by looking for the closing one after the opening one. A language name after a
// fence is part of the inside and stays.
std::string render_code(const Piece& piece) {
  std::string out;
  std::size_t fence = piece.fenced ? 3 : 1;
  std::string_view inner = std::string_view(piece.raw).substr(fence, piece.raw.size() - 2 * fence);
  if (inner.empty()) {  // Telegram refuses an empty code entity: show the backticks themselves
    escape_into(out, piece.raw);
    return out;
  }
  out.append(fence, '`');
  escape_code_into(out, inner);
  out.append(fence, '`');
  return out;
}

// memmem: much faster than a first-byte scan when the needle starts with a frequent "**".
std::size_t find_from(const std::string& text, const std::string& needle, std::size_t from) {
  // Keeps the unsigned subtraction below from wrapping.
  if (from > text.size()) return std::string::npos;
  const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return hit == nullptr ? std::string::npos : static_cast<const char*>(hit) - text.data();
}

// Step 4 on `t`: "\*\*([^*]+)\*\*", where markup made here counts as an asterisk inside; each
// round replaces every occurrence of the leftmost match. Bold made here cannot take part in a
// later match, so everything before the end of a replacement is final: the text is read once,
// and rebuilt only when the matched text occurs again further on.
void convert_bold(std::string& t, const std::string& bold) {
  // The lookahead stops a match from running across bold already made, and [^*] stops it at an
  // asterisk. Line feeds are allowed inside.
  const auto re = text::Regex::must("\\*\\*((?:(?!" + text::regex_escape(bold) + ")[^*])+)\\*\\*");
  std::string done;
  done.reserve(t.size());
  std::size_t off = 0;
  // With B as the marker, "**a** b **a**" first puts "BaB" into `done`; the second "**a**" is
  // replaced while `rest` is built as " b BaB", where the next search finds nothing more.
  while (auto m = re.find(t, off)) {
    const std::size_t start = m->start(), end = m->end();
    // Copied out, since `t` may be replaced before the round ends.
    const std::string whole(m->group(0));
    const std::string replacement = bold + std::string(m->group(1)) + bold;
    done.append(t, off, start - off);
    done += replacement;
    std::size_t hit = find_from(t, whole, end);
    // No repeat further on: `t` stays as it is and the search resumes behind the match.
    if (hit == std::string::npos) {
      off = end;
      continue;
    }
    // Holds just the text behind the match, because everything up to `end` is already in `done`;
    // hence `off` goes back to 0.
    std::string rest;
    std::size_t pos = end;
    for (; hit != std::string::npos; hit = find_from(t, whole, pos)) {
      rest.append(t, pos, hit - pos);
      rest += replacement;
      pos = hit + whole.size();
    }
    rest.append(t, pos, std::string::npos);
    t = std::move(rest);
    off = 0;
  }
  done.append(t, off, std::string::npos);
  t = std::move(done);
}

}  // namespace

std::string markdown_to_markdown_v2(std::string_view markdown) {
  auto markers = pick_markers(markdown);
  // Without free markers the whole text is escaped: the formatting is lost, the words are kept.
  if (!markers) {
    std::string out;
    escape_into(out, markdown);
    return out;
  }
  const Markers& m = *markers;
  std::vector<Piece> pieces;
  // The number is read before the piece is added, so the first one is CODEBLOCK0. A placeholder
  // has no asterisk or line feed, so bold around code still matches and a header line stays one
  // line.
  auto placeholder = [&](std::string raw, bool fenced) {
    std::string p = m.open + fmt::format("CODEBLOCK{}", pieces.size()) + m.close;
    pieces.push_back({std::move(raw), fenced});
    return p;
  };

  // 1. Fenced code: from a run of three backticks to the next one.
  std::string t;
  {
    std::size_t pos = 0;
    for (;;) {
      std::size_t open = markdown.find("```", pos);
      if (open == std::string_view::npos) break;
      std::size_t close = markdown.find("```", open + 3);
      // An unclosed fence stays in the text for step 2. "```x" there gives an empty code span from
      // the first two backticks, shown as escaped backticks, and a lone third one that is escaped
      // as well.
      if (close == std::string_view::npos) break;
      t.append(markdown.substr(pos, open - pos));
      t += placeholder(std::string(markdown.substr(open, close + 3 - open)), true);
      pos = close + 3;
    }
    t.append(markdown.substr(pos));
  }
  // 2. Inline code: from a backtick to the next one.
  {
    std::string u;
    std::size_t pos = 0;
    for (;;) {
      // The closing backtick may be on a later line; one without a partner stays as text.
      std::size_t open = t.find('`', pos);
      if (open == std::string::npos) break;
      std::size_t close = t.find('`', open + 1);
      if (close == std::string::npos) break;
      u.append(t, pos, open - pos);
      u += placeholder(t.substr(open, close + 1 - open), false);
      pos = close + 1;
    }
    u.append(t, pos, std::string::npos);
    t = std::move(u);
  }
  // 3. Header lines become quotation lines.
  {
    // Needs whitespace and some text after one to six "#". "####### x" has seven, so it does not
    // match and its signs are escaped later.
    static const text::Regex kHeader = text::Regex::must(R"(^(#{1,6})\s+(.+)$)");
    std::string u;
    u.reserve(t.size());
    std::size_t pos = 0;
    for (;;) {
      std::size_t nl = t.find('\n', pos);
      std::string_view line = std::string_view(t).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      if (auto header = kHeader.find(line)) {
        // Only the title is kept; "## a.b" ends up as ">a\.b".
        u += m.quote;
        u += header->group(2);
      } else {
        u += line;
      }
      if (nl == std::string::npos) break;
      u += '\n';
      pos = nl + 1;
    }
    t = std::move(u);
  }
  // 4. **bold** becomes *bold*.
  convert_bold(t, m.bold);
  // 5. Escape every reserved character; the markup made above becomes real markup.
  std::string out;
  out.reserve(t.size() + t.size() / 8);
  // Markers are tested before reserved characters, and real markup goes straight to `out`, so it
  // is never escaped.
  for (std::size_t i = 0; i < t.size();) {
    if (t.compare(i, m.quote.size(), m.quote) == 0) {
      out += '>';
      i += m.quote.size();
    } else if (t.compare(i, m.bold.size(), m.bold) == 0) {
      out += '*';
      i += m.bold.size();
    } else if (t.compare(i, m.open.size(), m.open) == 0) {
      // 6. Code back in place of its placeholder.
      std::size_t digits = i + m.open.size() + 9;  // after "CODEBLOCK"
      std::size_t close = t.find(m.close, digits);
      std::size_t index = 0;
      std::from_chars(t.data() + digits, t.data() + close, index);
      // Open markers come only from the placeholder lambda, so the number read is an index into
      // `pieces`.
      out += render_code(pieces[index]);
      i = close + m.close.size();
    } else {
      if (kReserved.find(t[i]) != std::string_view::npos) out += '\\';
      out += t[i++];
    }
  }
  return out;
}

// `index` must be within `options`. The prefix takes 7 bytes, leaving 57 for the option: twenty
// Chinese characters at 3 bytes each make 67 bytes, so the index form is used. Options starting
// with "#" always take that form, so an option "#1" cannot be confused with index 1.
std::string option_callback_data(const std::vector<std::string>& options, std::size_t index) {
  const std::string& option = options[index];
  std::string data = std::string(kTogglePrefix) + option;
  if (data.size() > kMaxCallbackBytes || option.starts_with('#')) return fmt::format("{}#{}", kTogglePrefix, index);
  return data;
}

// Encodes each option again and compares, so an index past the end of the list matches nothing. Of
// duplicate options the first is returned, which has the same text.
std::optional<std::string> option_for_callback(const std::vector<std::string>& options, std::string_view data) {
  if (!data.starts_with(kTogglePrefix)) return std::nullopt;
  for (std::size_t i = 0; i < options.size(); ++i)
    if (option_callback_data(options, i) == data) return options[i];
  return std::nullopt;
}

json::Json build_option_keyboard(const std::vector<std::string>& options, const std::vector<std::string>& selected) {
  json::Json rows = json::Json::array();
  for (std::size_t i = 0; i < options.size(); ++i) {
    const bool on = std::find(selected.begin(), selected.end(), options[i]) != selected.end();
    json::Json button = {{"text", on ? "✅ " + options[i] : options[i]},
                         {"callback_data", option_callback_data(options, i)}};
    // A new row starts at every even index, so three options give rows of two and one, and
    // `rows.back()` exists from the first button on.
    if (i % 2 == 0) rows.push_back(json::Json::array());
    rows.back().push_back(std::move(button));
  }
  return {{"inline_keyboard", std::move(rows)}};
}

// Telegram expects an array of rows, so the single row is wrapped in another array.
json::Json build_action_keyboard(bool continue_enabled) {
  json::Json row = json::Json::array();
  if (continue_enabled) row.push_back({{"text", kContinueButton}});
  row.push_back({{"text", kSendButton}});
  return {{"keyboard", json::Json::array({row})}, {"resize_keyboard", true}, {"one_time_keyboard", true}};
}

std::string build_confirmation_text(const std::vector<std::string>& selected, std::string_view user_text,
                                    bool is_continue, std::string_view continue_prompt) {
  std::string out = "✅ 发送成功！\n\n📝 选中的选项：\n";
  // A continue answer shows the prompt alone; selection and typed text are left out, as they are
  // from the answer itself.
  if (is_continue) return out + "• ⏩ " + std::string(continue_prompt);
  for (const auto& option : selected) out += "• " + option + "\n";
  if (selected.empty()) out += "• 无";
  if (!user_text.empty()) out += "\n📝 补充说明：\n" + std::string(user_text);
  return out;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // from_chars takes a minus but no plus, so the plus is removed by hand; without this test
    // "+-5" would pass as -5.
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses "12 " and "12a"; a number beyond 64 bits is refused through `ec`.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::expected<std::int64_t, std::string> parse_chat_id(std::string_view text) {
  if (text.starts_with('@')) return std::unexpected(std::string(kUsernameChatId));
  auto id = parse_i64(text);
  if (!id) return std::unexpected(std::string(kInvalidChatId));
  return *id;
}

std::optional<std::string> custom_api_url(std::string_view api_base_url) {
  // Compared byte for byte, so even an extra trailing slash makes the address a custom one.
  if (api_base_url == config::default_api_base_url()) return std::nullopt;
  return std::string(api_base_url);
}

std::expected<void, std::string> check_absolute_url(std::string_view url) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  if (url.empty() || !alpha(url[0])) return std::unexpected(std::string("relative URL without a base"));
  while (i < url.size() && (alpha(url[i]) || digit(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.')) ++i;
  if (i == url.size() || url[i] != ':') return std::unexpected(std::string("relative URL without a base"));
  std::string scheme(url.substr(0, i));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = url.substr(i + 1);
  // Other schemes pass once the colon is found; host and port are examined for http and https
  // alone.
  if (scheme != "http" && scheme != "https") return {};
  while (rest.starts_with('/') || rest.starts_with('\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  // User info goes first, so that its colon is not taken for the port's: "u:p@h:8443" becomes
  // "h:8443", then host "h" and port "8443".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  // A bracketed IPv6 address has colons of its own, so it is not split.
  if (!authority.starts_with('[')) {
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
  }
  if (host.empty()) return std::unexpected(std::string("empty host"));
  if (host.find_first_of(" <>^|%") != std::string_view::npos) return std::unexpected(std::string("invalid domain character"));
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || end != port.data() + port.size() || value > 65535)
      return std::unexpected(std::string("invalid port number"));
  }
  return {};
}

// Characters from U+10000 on take a surrogate pair in UTF-16, so "a" followed by an emoji such as
// U+1F600 counts 3.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0, len = 0;
  for (std::size_t i = 0; i < text.size(); i += len) units += decode_at(text, i, len) >= 0x10000 ? 2 : 1;
  return units;
}

// Takes the longest prefix that fits, then moves the cut back to a line feed if one is late
// enough. Nothing is dropped, so the parts joined give the text again; an empty text gives no
// parts. `max_units` must be at least 2, so that a character of two units fits.
std::vector<std::string> split_message(std::string_view text, std::size_t max_units) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    std::size_t units = 0, i = 0, len = 0, last_break = 0, break_units = 0;
    while (i < text.size()) {
      char32_t c = decode_at(text, i, len);
      std::size_t w = c >= 0x10000 ? 2 : 1;
      if (units + w > max_units) break;
      units += w;
      i += len;
      // Both values include the line feed, which therefore ends the earlier part.
      if (c == '\n') last_break = i, break_units = units;
    }
    std::size_t cut = i;
    // A break counts only from half the limit on, which avoids very short parts. With a limit of
    // 10, a feed ending at unit 5 is used, while one at unit 4 is ignored and the part runs to 10.
    if (i < text.size() && last_break > 0 && break_units * 2 >= max_units) cut = last_break;
    parts.emplace_back(text.substr(0, cut));
    text.remove_prefix(cut);
  }
  return parts;
}

}  // namespace tv::telegram
