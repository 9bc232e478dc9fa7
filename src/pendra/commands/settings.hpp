// What every settings command shares: one serial lock held by each setter across its change and
// its save (so saves land in the order of the changes), and the JSON form of a declared record.
//
// Readers copy under the configuration lock. Setters change under the lock, release it, then save
// the whole file; a failed save keeps the change and answers "保存配置失败: {}".
#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "utils/json/record.hpp"

namespace tv::ui {

using Result = std::expected<json::Json, std::string>;

// The log target of the settings commands.
inline constexpr std::string_view kUiTarget = "tervane::ui::commands";

namespace detail {

std::mutex& setter_mutex();

template <class F>
std::expected<void, std::string> change_and_save(config::ConfigCell& cell, F&& change) {
  std::lock_guard serial(setter_mutex());
  return config::update_and_save(cell, std::forward<F>(change));
}

// A setter's answer: null, or the save's error.
inline Result null_or(std::expected<void, std::string> st) {
  if (!st) return std::unexpected(st.error());
  return nullptr;
}

// A declared record as a free JSON value.
template <class T>
json::Json to_json(const T& value) {
  return json::to_value(json::to_ordered(value));
}

}  // namespace detail
}  // namespace tv::ui
