// The documentation-service settings of the settings application: the stored API key, its
// change, and one trial request of the kind the `context7` tool sends.
//
// The trial goes to the tool's own address (built in, or TERVANE_CONTEXT7_BASE_URL) with the
// tool's path rule: every segment of the library encoded, "." and ".." refused. Whatever goes
// wrong after the key has been read is an answer with `success` false, never a failed command.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "mcp/tools/context7/context7.hpp"
#include "utils/json/json.hpp"
#include "utils/json/record.hpp"

namespace tv::app {
class CommandRegistry;
}

namespace tv::pendra::context7 {

inline constexpr std::string_view kDefaultLibrary = "spring-projects/spring-framework";
inline constexpr std::string_view kDefaultTopic = "core";
// The preview's byte limit before "...".
inline constexpr std::size_t kPreviewBytes = 300;

inline constexpr std::string_view kConnected = "连接成功! 已获取 {} 文档";
inline constexpr std::string_view kNotConnected = "连接失败: {}";
inline constexpr std::string_view kNoContent = "未找到文档内容";
inline constexpr std::string_view kRequestFailed = "请求失败: {}";
inline constexpr std::string_view kUnreadableError = "无法读取错误信息";
inline constexpr std::string_view kBadKey = "API 密钥无效或已过期";
inline constexpr std::string_view kUnknownLibrary = "库 \"{}\" 不存在，请检查库标识符是否正确";
inline constexpr std::string_view kRateLimited = "速率限制已达上限，建议配置 API Key";
inline constexpr std::string_view kServerError = "Context7 服务器错误: {}";
inline constexpr std::string_view kOtherStatus = "请求失败 (状态码: {}): {}";

struct Context7ConfigResponse {
  std::optional<std::string> api_key;
  static const json::RecordDesc<Context7ConfigResponse>& record();
};

struct TestConnectionResponse {
  bool success = false;
  std::string message;
  std::optional<std::string> preview;
  static const json::RecordDesc<TestConnectionResponse>& record();
};

// What a successful answer's body shows: "未找到文档内容" when blank, the body itself up to 300
// bytes, else its first 300 bytes (never half a character) cut back to before their last line
// feed when they hold one, then "...".
std::string preview_of(std::string_view body);

// The failure message for a status outside 200..299.
std::string status_message(int status, std::string_view library, std::string_view body);

// One trial request against `settings` (its address, key and documentation time limit).
TestConnectionResponse test_connection(const mcp::context7::Settings& settings, std::string_view library,
                                       std::string_view topic);

using Result = std::expected<json::Json, std::string>;

Result get_context7_config(config::ConfigCell& cell);
Result save_context7_config(config::ConfigCell& cell, std::string_view api_key);
Result test_context7_connection(config::ConfigCell& cell, const std::optional<std::string>& library,
                                const std::optional<std::string>& topic);

void serve_context7_commands(app::CommandRegistry& registry);

}  // namespace tv::pendra::context7
