// The popup's answer: the answer builders the page calls, the test popup, the image picker, and
// the delivery of the answer (`send_mcp_response`) on the private standard output.
#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/popup/popup.hpp"
#include "pendra/commands/state.hpp"
#include "utils/json/json.hpp"

namespace tv::app {
class CommandRegistry;
}

namespace tv::ui {

using Result = std::expected<json::Json, std::string>;

inline constexpr std::string_view kSerializeFailed = "序列化响应失败: {}";
inline constexpr std::string_view kEmptyResponse = "响应内容不能为空";
inline constexpr std::string_view kFlushFailed = "刷新stdout失败: {}";
inline constexpr std::string_view kSenderFailed = "获取响应通道失败: {}";
inline constexpr std::string_view kCancelledByUser = "用户取消操作";
// A one-shot program prints one answer line; a second line would be garbage to the reader.
inline constexpr std::string_view kAlreadyAnswered = "响应已发送，不能重复发送";
inline constexpr std::string_view kBadRequestArgs = "解析请求参数失败: {}";
inline constexpr std::string_view kTestPopupFailed = "创建测试popup失败: {}";
// The request id names a file in the shared temporary folder.
inline constexpr std::string_view kBadRequestId = "无效的请求ID（只允许 1 到 64 个字母、数字、_ 或 -）: {}";

Result build_mcp_send_response(const std::optional<std::string>& user_input,
                               const std::vector<std::string>& selected_options,
                               const std::vector<mcp::ImageAttachment>& images,
                               const std::optional<std::string>& request_id, const std::string& source);
Result build_mcp_continue_response(const std::optional<std::string>& request_id, const std::string& source);
Result select_image_files();
// The placeholder image answered by `select_image_files`.
std::string placeholder_image_url();
Result create_test_popup(const json::Json& request);
bool valid_request_id(std::string_view id);

// Where answers go: the private standard output and error of the process, and the immediate
// exit of a command-line cancel. Tests substitute their own.
struct AnswerSink {
  // Writes the whole text; the error is the system's message.
  std::function<std::expected<void, std::string>(std::string_view)> write_out;
  std::function<void(std::string_view)> write_err;
  std::function<void(int status)> exit_now;
};
AnswerSink process_answer_sink();

// `send_mcp_response` for the state's launch mode, with the one-shot guard: in the command-line,
// request and icon-picker modes only the first successfully printed answer goes out (a `--cli`
// cancel then ends the program with status 2); the settings application hands the text to a
// waiting receiver.
class AnswerDelivery {
 public:
  explicit AnswerDelivery(AnswerSink sink) : sink_(std::move(sink)) {}
  Result send(const json::Json& response, app::AppState& state);

 private:
  AnswerSink sink_;
  std::mutex mutex_;
  bool delivered_ = false;
};
AnswerDelivery& process_answer_delivery();

void serve_answer_commands(app::CommandRegistry& registry);

}  // namespace tv::ui
