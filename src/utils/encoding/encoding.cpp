/*
 * Converts bytes in one of five encodings to UTF-8. decode lets a byte order mark override the
 * requested encoding, removes the mark and passes the rest to the matching decoder. The decoders
 * append to the same Decoded result; malformed input becomes U+FFFD and sets had_errors, and
 * decoding continues where it can. Windows-1252 gives each byte a character and so reports no
 * errors. GB18030 is checked structurally here first, and only well-formed runs reach iconv.
 */
#include "utils/encoding/encoding.hpp"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <optional>

namespace tv::encoding {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Picks the shortest form for the code point. 0x20AC falls in the three-byte range and gives E2,
// 82, AC. Surrogates and values above 0x10FFFF are not checked, so callers must not pass them.
void append_cp(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Valid sequences are copied unchanged, so this is a validation pass more than a conversion. A
// broken sequence gives one replacement for the part that was valid so far, and reading resumes at
// the byte that broke it.
void decode_utf8(std::string_view in, Decoded& d) {
  std::string& out = d.text;
  out.reserve(in.size());
  std::size_t i = 0;
  const std::size_t n = in.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      // Copies a whole stretch of ASCII in one append instead of byte by byte.
      std::size_t j = i + 1;
      while (j < n && static_cast<unsigned char>(in[j]) < 0x80) ++j;
      out.append(in.substr(i, j - i));
      i = j;
      continue;
    }
    std::size_t needed = 0;
    // Range allowed for the next continuation byte. Some lead bytes narrow it for the first one
    // only.
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      // E0 followed by less than A0 would be an overlong form, and ED followed by more than 9F
      // would encode a surrogate. F0 and F4 below are narrowed likewise, against overlong forms
      // and values above U+10FFFF.
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
      needed = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
      needed = 3;
    } else {
      // Stray continuation bytes, C0, C1 and F5 upwards cannot start a sequence, so each gets its
      // own replacement.
      out.append(kReplacement);
      d.had_errors = true;
      ++i;
      continue;
    }
    std::size_t seen = 0;
    std::size_t j = i + 1;
    bool bad = false;
    while (seen < needed) {
      if (j >= n) {
        bad = true;
        break;
      }
      const auto c = static_cast<unsigned char>(in[j]);
      if (c < lower || c > upper) {
        bad = true;  // this byte is looked at again on its own
        break;
      }
      // The narrowed range applied to the first continuation byte; later ones use the full range.
      lower = 0x80;
      upper = 0xBF;
      ++seen;
      ++j;
    }
    if (bad) {
      out.append(kReplacement);
      d.had_errors = true;
    } else {
      out.append(in.substr(i, j - i));
    }
    // After an error j points at the offending byte, not past it. For E2 82 41 the first two bytes
    // become one U+FFFD and 41 is then read as "A".
    i = j;
  }
}

void decode_utf16(std::string_view in, bool little, Decoded& d) {
  std::string& out = d.text;
  out.reserve(in.size());
  // Holds a high surrogate until the next unit shows whether it completes a pair.
  std::optional<char32_t> lead_surrogate;
  std::size_t i = 0;
  for (; i + 1 < in.size(); i += 2) {
    const auto a = static_cast<unsigned char>(in[i]);
    const auto b = static_cast<unsigned char>(in[i + 1]);
    const char32_t unit = little ? (static_cast<char32_t>(b) << 8 | a) : (static_cast<char32_t>(a) << 8 | b);
    if (lead_surrogate) {
      const char32_t lead = *lead_surrogate;
      lead_surrogate.reset();
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // Joins ten bits from each half. D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        append_cp(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      out.append(kReplacement);
      d.had_errors = true;
      // The unit is taken again below on its own.
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead_surrogate = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out.append(kReplacement);
      d.had_errors = true;
    } else {
      append_cp(out, unit);
    }
  }
  // Input ended after half a pair or with an odd byte. Even if both are true, one replacement is
  // added.
  if (lead_surrogate || i < in.size()) {
    out.append(kReplacement);
    d.had_errors = true;
  }
}

// Length of the gb18030 sequence that starts at `p` (its structure already checked).
std::size_t gb_sequence_length(std::string_view in, std::size_t p) {
  const auto b2 = static_cast<unsigned char>(in[p + 1]);
  return (b2 >= 0x30 && b2 <= 0x39) ? 4 : 2;
}

// Converts whole, well-formed gb18030 sequences with iconv; a sequence that iconv refuses (no
// character at that pointer) becomes U+FFFD, and a refused pair's ASCII second byte is read again.
void convert_gb_run(iconv_t cd, std::string_view in, std::size_t begin, std::size_t end, Decoded& d) {
  std::size_t p = begin;
  std::string buffer;
  while (p < end) {
    const std::size_t len = end - p;
    // A two-byte character commonly becomes three bytes of UTF-8, so twice the input plus some
    // room normally suffices in one call.
    buffer.resize(len * 2 + 8);
    char* src = const_cast<char*>(in.data() + p);
    std::size_t src_left = len;
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    const std::size_t rc = ::iconv(cd, &src, &src_left, &dst, &dst_left);
    d.text.append(buffer.data(), buffer.size() - dst_left);
    // iconv moves src past what it converted and leaves it at the start of a sequence it refuses,
    // so p is the place to resume in each case.
    p = static_cast<std::size_t>(src - in.data());
    if (rc != static_cast<std::size_t>(-1)) break;
    // Only the buffer was full. The output so far has been kept and p has advanced, so the loop
    // converts the rest.
    if (errno == E2BIG) continue;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    d.text.append(kReplacement);
    d.had_errors = true;
    if (p >= end) break;
    const std::size_t seq = gb_sequence_length(in, p);
    const auto b2 = static_cast<unsigned char>(in[p + 1]);
    if (seq == 2 && b2 < 0x80) {
      d.text += static_cast<char>(b2);
    }
    p += seq;
  }
}

// Collects adjacent multi-byte sequences into a run and converts them together. Anything written
// directly must flush the pending run first, or the output would come out of order.
void decode_gb18030(std::string_view in, Decoded& d) {
  iconv_t cd = ::iconv_open("UTF-8", "GB18030");
  // iconv_open signals failure with this value, not with null.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // Without the converter nothing can be trusted: report the text as not GBK.
    d.text.clear();
    d.had_errors = true;
    return;
  }
  std::string& out = d.text;
  out.reserve(in.size() * 3 / 2);
  const std::size_t n = in.size();
  std::size_t run_start = 0;
  bool in_run = false;
  auto flush = [&](std::size_t at) {
    if (in_run) convert_gb_run(cd, in, run_start, at, d);
    in_run = false;
  };
  auto error = [&] {
    out.append(kReplacement);
    d.had_errors = true;
  };
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = byte(i);
    if (b < 0x80) {
      flush(i);
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    if (b == 0x80) {
      // A single 0x80 is written as the euro sign here and is kept out of the runs given to iconv.
      flush(i);
      out.append("\xE2\x82\xAC");  // €
      ++i;
      continue;
    }
    if (b == 0xFF) {
      flush(i);
      error();
      ++i;
      continue;
    }
    // A lead byte 0x81..0xFE.
    if (i + 1 >= n) {
      flush(i);
      error();
      break;
    }
    const unsigned char b2 = byte(i + 1);
    if (b2 >= 0x30 && b2 <= 0x39) {
      if (i + 2 >= n || i + 3 >= n) {
        flush(i);
        error();
        break;  // the stream ended inside the sequence: one replacement for all of it
      }
      const unsigned char b3 = byte(i + 2), b4 = byte(i + 3);
      // A four-byte form must be lead, digit, lead, digit. With 81 30 41 42 the third byte fails,
      // so 81 becomes U+FFFD and "0AB" is read as ordinary text.
      if (b3 < 0x81 || b3 > 0xFE || b4 < 0x30 || b4 > 0x39) {
        flush(i);
        error();
        ++i;  // the bytes after the lead are read again
        continue;
      }
      if (!in_run) {
        run_start = i;
        in_run = true;
      }
      i += 4;
      continue;
    }
    // A two-byte form. 7F is excluded as a second byte, as is FF.
    if ((b2 >= 0x40 && b2 <= 0x7E) || (b2 >= 0x80 && b2 <= 0xFE)) {
      if (!in_run) {
        run_start = i;
        in_run = true;
      }
      i += 2;
      continue;
    }
    flush(i);
    error();
    // An ASCII second byte is kept: 81 20 gives U+FFFD and a space. The remaining case, 81 FF for
    // example, is consumed whole with one replacement.
    i += b2 < 0x80 ? 1 : 2;
  }
  // Converts a run that reaches the end of the input, which no later byte has flushed. The
  // converter must stay open until this is done.
  flush(i < n ? i : n);
  ::iconv_close(cd);
}

// 0x80..0x9F; every other byte stands for the code point of its value.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void decode_windows1252(std::string_view in, Decoded& d) {
  d.text.reserve(in.size() + in.size() / 2);
  for (char ch : in) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) d.text += ch;
    else if (b < 0xA0) append_cp(d.text, kWindows1252High[b - 0x80]);
    else append_cp(d.text, b);
  }
}

}  // namespace

// Returns the encoding to use and the number of bytes to skip. Without a mark, empty input
// included, the fallback is used and nothing is skipped.
std::pair<Encoding, std::size_t> sniff_bom(std::string_view bytes, Encoding fallback) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return {Encoding::Utf8, 3};
  if (bytes.starts_with("\xFF\xFE")) return {Encoding::Utf16Le, 2};
  if (bytes.starts_with("\xFE\xFF")) return {Encoding::Utf16Be, 2};
  return {fallback, 0};
}

Decoded decode(std::string_view bytes, Encoding encoding) {
  auto [used, skip] = sniff_bom(bytes, encoding);
  Decoded d;
  d.used = used;
  // The mark is removed here, so it does not appear in the text as U+FEFF.
  const std::string_view rest = bytes.substr(skip);
  switch (used) {
    case Encoding::Utf8: decode_utf8(rest, d); break;
    case Encoding::Utf16Le: decode_utf16(rest, true, d); break;
    case Encoding::Utf16Be: decode_utf16(rest, false, d); break;
    case Encoding::Gbk: decode_gb18030(rest, d); break;
    case Encoding::Windows1252: decode_windows1252(rest, d); break;
  }
  return d;
}

}  // namespace tv::encoding
