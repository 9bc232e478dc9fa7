// Text decoding as browsers do it (the WHATWG Encoding Standard's decode).
//
// A byte-order mark at the start picks its encoding over the one asked for and is dropped:
// EF BB BF UTF-8, FF FE UTF-16LE, FE FF UTF-16BE. UTF-16 is therefore only ever used after a
// mark. Malformed input becomes U+FFFD and sets `had_errors`.
//
//   auto d = encoding::decode(bytes, encoding::Encoding::Gbk);
//   if (!d.had_errors) use(d.text);   // UTF-8 text
#pragma once

#include <string>
#include <string_view>

namespace tv::encoding {

enum class Encoding {
  Utf8,
  Utf16Le,
  Utf16Be,
  Gbk,          // decoded as gb18030; a lone 0x80 is "€"
  Windows1252,  // every byte maps; 0x81, 0x8D, 0x8F, 0x90 and 0x9D stand for themselves (C1)
};

struct Decoded {
  std::string text;  // UTF-8
  bool had_errors = false;
  Encoding used = Encoding::Utf8;  // after the byte-order mark had its say
};

Decoded decode(std::string_view bytes, Encoding encoding);

// The encoding a byte-order mark selects and the mark's length, or `fallback` and 0.
std::pair<Encoding, std::size_t> sniff_bom(std::string_view bytes, Encoding fallback);

}  // namespace tv::encoding
