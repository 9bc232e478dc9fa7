/*
 * Runs one prompt enhancement from settings to result. A PromptEnhancer is made from the
 * configuration, then run_enhancement looks up the project's blob names, builds the request with
 * its history, posts it and feeds the reply through the line splitter and answer reader. Progress
 * goes to the optional event sink while the same facts are collected in the returned
 * EnhanceResponse. Missing blob names only make the request poorer; they do not stop it.
 */
#include "mcp/tools/enhance/core/enhancer.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "contract/history/history.hpp"
#include "utils/crypto/crypto.hpp"
#include "utils/fs/fs.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::enhance {

namespace {

namespace stdfs = std::filesystem;

// Bytes outside A to Z are left alone, so UTF-8 text stays intact and the result does not depend
// on the locale.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A projects.json that is there and reads; nothing (with the reason logged) otherwise.
std::optional<tools::ostrel::BlobNameMap> read_projects_file(const stdfs::path& path) {
  // The error_code overload does not throw for file system errors; a check that fails counts as a
  // missing file.
  std::error_code ec;
  if (!stdfs::exists(path, ec)) {
    TV_DEBUG(kCoreTarget, "projects.json 不存在，跳过 blob 加载: {}", text::path_text(path));
    return std::nullopt;
  }
  auto text = fs::read_file(path);
  if (!text) {
    TV_DEBUG(kCoreTarget, "读取 projects.json 失败: {}", text.error());
    return std::nullopt;
  }
  auto parsed = json::read_text<tools::ostrel::BlobNameMap>(*text);
  if (!parsed) {
    TV_DEBUG(kCoreTarget, "解析 projects.json 失败: {}", parsed.error());
    return std::nullopt;
  }
  return std::move(*parsed);
}

// The key exactly, else the first key equal to it without ASCII case.
std::optional<std::pair<std::string, std::vector<std::string>>> find_project(const tools::ostrel::BlobNameMap& map,
                                                                              const std::string& key) {
  // The exact key is tried first so that two projects whose paths differ only in case are kept
  // apart. The fallback scan takes the first match in the map's order.
  if (auto it = map.find(key); it != map.end()) return *it;
  const std::string lowered = ascii_lower(key);
  for (const auto& entry : map)
    if (ascii_lower(entry.first) == lowered) return entry;
  return std::nullopt;
}

// The cap is applied before narrowing to eight bits, so a long answer cannot wrap the value: 3
// pieces give 6, 45 give 90, and 200 still give 90.
std::uint8_t chunk_progress(std::size_t pieces) {
  return static_cast<std::uint8_t>(std::min<std::size_t>(pieces * kChunkProgressStep, kChunkProgressCap));
}

// An absent value leaves the key out altogether instead of writing null.
void put_optional(json::Json& out, const char* key, std::optional<std::string> value) {
  if (value) out[key] = std::move(*value);
}

}  // namespace

json::Json to_json(const EnhanceResponse& r) {
  json::Json out;
  // Written on failure too, as an empty string, so a reader should go by "success".
  out["enhanced_prompt"] = r.enhanced_prompt;
  out["original_prompt"] = r.original_prompt;
  out["success"] = r.success;
  put_optional(out, "error", r.error);
  out["blob_count"] = r.blob_count;
  out["history_count"] = r.history_count;
  put_optional(out, "project_root_path", r.project_root_path);
  put_optional(out, "blob_source_root", r.blob_source_root);
  return out;
}

json::Json to_json(EnhanceStreamEvent e) {
  json::Json out;
  out["event_type"] = std::move(e.event_type);
  put_optional(out, "chunk", std::move(e.chunk));
  put_optional(out, "accumulated_text", std::move(e.accumulated_text));
  put_optional(out, "enhanced_prompt", std::move(e.enhanced_prompt));
  put_optional(out, "error", std::move(e.error));
  out["progress"] = e.progress;
  return out;
}

// The project root stays unset here because it belongs to a single request; run_enhancement fills
// it in on its own copy.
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
  // find_project compares whole keys, so a trailing slash must go: "/a/b/" would not match a
  // stored "/a/b".
  std::string key = tools::ostrel::project_key(*enhancer.project_root);
  while (!key.empty() && key.back() == '/') key.pop_back();
  // The code index's own file first, then the one older releases kept beside the histories.
  std::vector<stdfs::path> places;
  if (auto index_file = tools::ostrel::projects_file_path()) places.push_back(*index_file);
  auto home = fs::home_dir();
  stdfs::path legacy = (home ? *home : stdfs::path(".")) / ".tervane" / "projects.json";
  std::error_code ec;
  // Keeps the same file from being read twice, even when the two paths differ but lead to one
  // file. If equivalent fails, for instance because neither file exists, it returns false and the
  // legacy path is added; read_projects_file then copes with a missing file.
  if (places.empty() || !(places[0] == legacy || stdfs::equivalent(places[0], legacy, ec))) places.push_back(legacy);
  // A file that reads but lacks the project does not end the search. The first match wins, and
  // names from the two files are never merged.
  for (const auto& place : places) {
    auto map = read_projects_file(place);
    if (!map) continue;
    if (auto found = find_project(*map, key)) {
      TV_DEBUG(kCoreTarget, "已加载 blob_names: count={}, source_root={}", found->second.size(), found->first);
      // The stored key is returned rather than the one searched for, since the two may differ in
      // case.
      return {found->second, found->first};
    }
  }
  TV_DEBUG(kCoreTarget, "未在 projects.json 中匹配到项目: {}", key);
  return {};
}

BuiltRequest build_enhance_request(const PromptEnhancer& enhancer, const EnhanceRequest& request,
                                   const std::vector<std::string>& blob_names) {
  // An absent id list means the newest entries, while an empty one means no history at all.
  // Without history the summary lines are left out as well, because both come from the project's
  // history handle.
  const bool with_history = request.include_history &&
                            (!request.selected_history_ids || !request.selected_history_ids->empty()) &&
                            enhancer.project_root.has_value();
  std::vector<ChatEntry> history;
  std::vector<std::string> lines;
  if (with_history) {
    auto manager = chat_history_new(*enhancer.project_root);
    // Chosen ids may name entries older than the newest few, so the whole file is loaded for them.
    if (request.selected_history_ids)
      history = select_history(load_chat_history(manager).entries, request.selected_history_ids);
    else
      history = recent_chat_entries(manager, kRecentCount);
    // These summaries are added even when specific chat entries were chosen. Entries that compact
    // to nothing are dropped, so there may be fewer lines than entries.
    for (const auto& e : history::recent_narv_history(manager, kRecentCount))
      if (auto line = summary_line(e.prompt, e.user_reply)) lines.push_back(std::move(*line));
  }
  // Must stay ahead of the block below, which moves `history` away and would leave its size
  // unreliable.
  TV_INFO(kCoreTarget, "构建增强请求: blob_count={}, history_count={}, narv_history_count={}", blob_names.size(),
          history.size(), lines.size());
  // Each request gets a fresh random conversation id, so earlier turns have to travel in the body
  // itself.
  RequestParts parts{.message = message_text(request.prompt, lines),
                     .path = request.current_file_path.value_or(""),
                     .history = std::move(history),
                     .blob_names = blob_names,
                     .conversation_id = crypto::uuid_v4()};
  // Counts the entries actually sent, not the ids asked for: three ids of which one is unknown
  // give 2.
  return {request_body(parts), parts.history.size()};
}

std::expected<EnhanceResponse, std::string> run_enhancement(const PromptEnhancer& base, const EnhanceRequest& request,
                                                             const EventSink& events) {
  // The project root comes from the request alone; one already set in `base` is ignored, and
  // `base` stays unchanged.
  PromptEnhancer enhancer{base.base_url, base.token, base.client, request.project_root_path};
  auto blobs = load_project_blob_names(enhancer);
  auto built = build_enhance_request(enhancer, request, blobs.names);

  EnhanceResponse out;
  // Filled in before sending, so error responses carry the counts and paths too.
  out.original_prompt = request.prompt;
  out.blob_count = blobs.names.size();
  out.history_count = built.history_count;
  out.project_root_path = request.project_root_path;
  out.blob_source_root = blobs.source_root;

  const bool streaming = static_cast<bool>(events);
  // Without a sink it returns before `fill` runs, so a silent run skips copying the accumulated
  // answer for every piece.
  auto report = [&](std::string_view type, auto&& fill) {
    if (!streaming) return;
    EnhanceStreamEvent e{.event_type = std::string(type)};
    fill(e);
    events(std::move(e));
  };
  auto report_error = [&](const std::string& message) {
    report(kErrorEvent, [&](EnhanceStreamEvent& e) { e.error = message; });
  };

  const std::string url = fmt::format("{}/chat-stream", enhancer.base_url);
  if (streaming)
    TV_INFO(kCoreTarget, "发送流式增强请求: url={}", http::loggable_url(url));
  else
    TV_INFO(kCoreTarget, "发送增强请求: url={}", http::loggable_url(url));

  LineSplitter splitter;
  AnswerReader reader;
  std::size_t pieces = 0;
  // The reader has already appended the piece to its answer, so the piece itself can be moved into
  // the event. Lines without text do not advance the progress.
  auto on_line = [&](const std::string& line) {
    auto piece = reader.add_line(line);
    if (!piece) return;
    ++pieces;
    report(kChunkEvent, [&](EnhanceStreamEvent& e) {
      e.chunk = std::move(*piece);
      e.accumulated_text = reader.answer();
      e.progress = chunk_progress(pieces);
    });
  };

  // The head tells a streamed answer, read line by line as it comes, from an error answer,
  // whose body is kept whole for the message.
  std::optional<int> status;
  std::string error_body;
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Authorization", fmt::format("Bearer {}", enhancer.token)}, {"Content-Type", "application/json"}};
  req.body = json::to_compact(built.body);
  req.on_head = [&](const http::Response& head) {
    status = head.status;
    return true;
  };
  // Bytes that arrive while no status is known also land in `error_body`; they are sorted out once
  // the request has ended.
  req.on_chunk = [&](std::string_view chunk) {
    if (status && *status >= 200 && *status <= 299)
      splitter.feed(chunk, on_line);
    else
      error_body.append(chunk);
    return true;
  };
  auto answer = enhancer.client.send(req);
  // Only a failure before the head becomes the error side of the result. After a head, the status
  // and whatever arrived are still evaluated below.
  if (!answer && !status) return std::unexpected(http::transport_message(answer.error()));
  if (!status) {
    // No head was reported (it cannot be told apart from the body here): judge by the end.
    status = answer->status;
    // The whole body goes through the splitter at once, so the chunk events still occur, only
    // late. Emptying `error_body` moves the bytes over rather than leaving a second copy.
    if (answer->is_success()) splitter.feed(std::exchange(error_body, {}), on_line);
  }
  // An HTTP error is a normal response with `success` false, so the caller still gets the counts
  // and the original prompt.
  if (*status < 200 || *status > 299) {
    // The body of an error answer counts only when it arrived whole.
    out.error = fmt::format("HTTP {} - {}", http::status_text(*status), answer ? text::utf8_lossy(error_body) : "");
    report_error(*out.error);
    return out;
  }
  // A 2xx body that broke off does not return here: if the closing tag had already arrived, the
  // enhancement still succeeds. A streaming caller can therefore see an error event followed by a
  // complete event, or by a second error event.
  if (!answer) {
    const std::string failure = fmt::format(fmt::runtime(kReadFailure), http::transport_message(answer.error()));
    TV_DEBUG(kCoreTarget, "{}", failure);
    // A streaming reader stops where the failure struck; a silent one still reads the last line.
    report_error(failure);
    if (!streaming) splitter.finish(on_line);
  } else {
    splitter.finish(on_line);
  }

  auto extracted = extract_enhanced_prompt(reader.answer());
  // A tag pair with nothing between counts as no result, so success implies a non-empty prompt.
  if (!extracted || extracted->empty()) {
    out.error = std::string(kNotExtracted);
    report_error(*out.error);
    return out;
  }
  out.enhanced_prompt = std::move(*extracted);
  out.success = true;
  // The accumulated text is the raw answer, tags included, while `enhanced_prompt` is only what
  // stood between them. It is copied because `out` is still returned.
  report(kCompleteEvent, [&](EnhanceStreamEvent& e) {
    e.accumulated_text = reader.answer();
    e.enhanced_prompt = out.enhanced_prompt;
    e.progress = 100;
  });
  return out;
}

}  // namespace tv::mcp::enhance
