// Tiny design tables for engine tests: a few rows whose BM25 scores can be worked out by hand.
#pragma once

#include <map>
#include <string>

#include "mcp/tools/uiux/engine/engine.hpp"

namespace tv::mcp::uiux::testing {

// Lines are given without endings; CR LF is added after each.
inline std::string crlf(std::initializer_list<const char*> lines) {
  std::string s;
  for (const char* l : lines) {
    s += l;
    s += "\r\n";
  }
  return s;
}

// Every row of the style table has five tokens, so every length factor is exactly k1.
inline std::map<std::string, std::string, std::less<>> tiny_tables() {
  std::map<std::string, std::string, std::less<>> t;
  t["styles.csv"] = crlf({
      "STT,Style Category,Type,Keywords,Best For,Effects & Animation,Performance",
      "1,Flat,General,\"flat, clean\",apps,Subtle fades,Good",
      "2,Glass,General,glass blur,apps,Blur layers,Fair",
      "3,Brutal,General,raw bold,web,,Poor",
      "4,Mono,General,general general,docs,,Good",
  });
  t["colors.csv"] = crlf({
      "No,Product Type,Keywords,Primary (Hex),Notes",
      "1,SaaS,\"saas, cloud\",#2563EB,Trust blue",
      "2,SaaS,\"saas, cloud\",#2563EB,Trust blue",
  });
  t["typography.csv"] = crlf({
      "STT,Font Pairing Name,Category,Heading Font,Body Font,Mood/Style Keywords,Best For",
      "1,Classic Elegant,Serif + Sans,Playfair Display,Inter,\"elegant, luxury\",editorial",
  });
  t["stacks/vue.csv"] = crlf({
      "No,Category,Guideline,Description,Do,Don't,Code Good,Code Bad,Severity,Docs URL",
      "1,State,Use ref for primitives,Reactive state,ref(0),reactive(0),const n = ref(0),let n = 0,Medium,https://vuejs.org/guide/",
  });
  return t;
}

inline TableSource source_of(std::map<std::string, std::string, std::less<>> tables) {
  auto held = std::make_shared<std::map<std::string, std::string, std::less<>>>(std::move(tables));
  return [held](std::string_view name) -> std::optional<std::string_view> {
    auto it = held->find(name);
    if (it == held->end()) return std::nullopt;
    return std::string_view(it->second);
  };
}

}  // namespace tv::mcp::uiux::testing
