#include "mcp/tools/enhance/core/enhancer.hpp"

#include <fmt/format.h>

#include "contract/history/history.hpp"
#include "utils/crypto/crypto.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::enhance {

namespace {

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::expected<PromptEnhancer, std::string> enhancer_from_config(const tools::ostrel::OstrelConfig& config,
                                                                std::chrono::milliseconds timeout) {
  if (!config.base_url) return std::unexpected(std::string(kNoBaseUrl));
  if (!config.token) return std::unexpected(std::string(kNoToken));
  http::ClientOptions options;
  options.timeout = timeout;
  return PromptEnhancer{normalise_base_url(*config.base_url), *config.token, http::Client(options), std::nullopt};
}

std::expected<PromptEnhancer, std::string> new_prompt_enhancer() {
  auto config = tools::ostrel::load_ostrel_config();
  if (!config) return std::unexpected(config.error());
  return enhancer_from_config(*config);
}

ProjectBlobs load_project_blob_names(const PromptEnhancer& enhancer) {
  if (!enhancer.project_root) return {};
  std::string key = tools::ostrel::project_key(*enhancer.project_root);
  while (!key.empty() && key.back() == '/') key.pop_back();
  auto map = tools::ostrel::load_blob_name_map();
  auto found = map.find(key);
  if (found == map.end()) {
    const std::string lowered = ascii_lower(key);
    for (auto it = map.begin(); it != map.end(); ++it)
      if (ascii_lower(it->first) == lowered) {
        found = it;
        break;
      }
  }
  if (found == map.end()) {
    TV_DEBUG(kCoreTarget, "未在 projects.json 中匹配到项目: {}", key);
    return {};
  }
  TV_DEBUG(kCoreTarget, "已加载 blob_names: count={}, source_root={}", found->second.size(), found->first);
  return {found->second, found->first};
}

BuiltRequest build_enhance_request(const PromptEnhancer& enhancer, const EnhanceRequest& request,
                                   const std::vector<std::string>& blob_names) {
  const bool with_history = request.include_history &&
                            (!request.selected_history_ids || !request.selected_history_ids->empty()) &&
                            enhancer.project_root.has_value();
  std::vector<ChatEntry> history;
  std::vector<std::string> lines;
  if (with_history) {
    auto manager = chat_history_new(*enhancer.project_root);
    if (request.selected_history_ids)
      history = select_history(load_chat_history(manager).entries, request.selected_history_ids);
    else
      history = recent_chat_entries(manager, kRecentCount);
    for (const auto& e : history::recent_narv_history(manager, kRecentCount))
      if (auto line = summary_line(e.prompt, e.user_reply)) lines.push_back(std::move(*line));
  }
  TV_INFO(kCoreTarget, "构建增强请求: blob_count={}, history_count={}, narv_history_count={}", blob_names.size(),
          history.size(), lines.size());
  RequestParts parts{.message = message_text(request.prompt, lines),
                     .path = request.current_file_path.value_or(""),
                     .history = std::move(history),
                     .blob_names = blob_names,
                     .conversation_id = crypto::uuid_v4()};
  return {request_body(parts), parts.history.size()};
}

std::expected<EnhanceResponse, std::string> run_enhancement(const PromptEnhancer& base, const EnhanceRequest& request,
                                                             const PieceSink& on_piece) {
  PromptEnhancer enhancer{base.base_url, base.token, base.client, request.project_root_path};
  auto blobs = load_project_blob_names(enhancer);
  auto built = build_enhance_request(enhancer, request, blobs.names);

  EnhanceResponse out;
  out.original_prompt = request.prompt;
  out.blob_count = blobs.names.size();
  out.history_count = built.history_count;
  out.project_root_path = request.project_root_path;
  out.blob_source_root = blobs.source_root;

  const std::string url = fmt::format("{}/chat-stream", enhancer.base_url);
  TV_INFO(kCoreTarget, "发送增强请求: url={}", http::loggable_url(url));

  // The status is known only once the transfer ends, so the raw bytes are kept for an error
  // answer's text while the lines are read as they come.
  std::string raw;
  bool got_bytes = false;
  LineSplitter splitter;
  AnswerReader reader;
  auto on_line = [&](const std::string& line) {
    if (auto piece = reader.add_line(line); piece && on_piece) on_piece(*piece, reader.answer());
  };
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Authorization", fmt::format("Bearer {}", enhancer.token)}, {"Content-Type", "application/json"}};
  req.body = json::to_compact(built.body);
  req.on_chunk = [&](std::string_view chunk) {
    got_bytes = true;
    raw.append(chunk);
    return true;
  };
  auto answer = enhancer.client.send(req);
  if (!answer) {
    if (!got_bytes) return std::unexpected(http::transport_message(answer.error()));
    // The answer broke off mid-stream: what arrived is still read.
    TV_DEBUG(kCoreTarget, "读取流式响应失败: {}", http::transport_message(answer.error()));
  } else if (!answer->is_success()) {
    out.error = fmt::format("HTTP {} - {}", answer->status_text(), text::utf8_lossy(raw));
    return out;
  }
  splitter.feed(raw, on_line);
  splitter.finish(on_line);

  auto extracted = extract_enhanced_prompt(reader.answer());
  if (!extracted || extracted->empty()) {
    out.error = std::string(kNotExtracted);
    return out;
  }
  out.enhanced_prompt = std::move(*extracted);
  out.success = true;
  return out;
}

}  // namespace tv::mcp::enhance
