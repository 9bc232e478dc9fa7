// A small deterministic generator for made-up test texts: the same numbers on every standard
// library, so a seed names one input for good.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tv::testing {

struct Rng {
  std::uint64_t s;  // never 0
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

}  // namespace tv::testing
