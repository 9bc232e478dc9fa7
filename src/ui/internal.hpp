// Helpers shared by the command sources of this module (not part of its interface).
#pragma once

#include <mutex>

#include "config/config.hpp"
#include "utils/json/record.hpp"

namespace tv::ui::detail {

// Held by every setter across its change and its save.
std::mutex& setter_mutex();

template <class F>
std::expected<void, std::string> change_and_save(config::ConfigCell& cell, F&& change) {
  std::lock_guard serial(setter_mutex());
  return config::update_and_save(cell, std::forward<F>(change));
}

// A declared record as a free JSON value.
template <class T>
json::Json to_json(const T& value) {
  return json::Json::parse(json::to_ordered(value).dump());
}

}  // namespace tv::ui::detail
