// The design tables compiled into the program: one blob per CSV file, named by its path
// relative to the data folder ("styles.csv", "stacks/vue.csv").
#pragma once

#include <string_view>
#include <vector>

namespace tv::mcp::uiux {

struct EmbeddedBlob {
  std::string_view name;
  std::string_view bytes;
};

// Sorted by name. Defined in the source generated from the data folder.
const std::vector<EmbeddedBlob>& embedded_blobs();

}  // namespace tv::mcp::uiux
