// A loopback stand-in for the code-index service on 127.0.0.1 (port of the system's choosing),
// recording every request it gets.
//
//   GET  /health                      {"status":"ok"} (or the scripted status)
//   POST /batch-upload                {"blob_names": [...]}: each blob named as the client names
//                                     it (SHA-256 of path then content, lower-case hex)
//   POST /agents/codebase-retrieval   {"formatted_retrieval": "fake-ostrel: <N> blobs searched for: <query>"}
//                                     with N the length of "added_blobs"
//   POST /chat-stream                 a streamed enhancement of "更清晰的提示词" between the tags
//                                     ("data:" lines and bare ones, lines to skip, a character cut
//                                     between two writes, a last line without a line feed); a
//                                     marker in the message picks another answer:
//       [[no-tag]]        pieces without the tags
//       [[pieces:N]]      N pieces of 4 letters ([[pieces:N:B]]: B letters), the first opening
//                         the tag and the last closing it, written at once ([[pieces:N:B:P]]:
//                         one write each, P ms apart)
//       [[empty-pieces]]  only pieces whose text is empty
//       [[http-401]]      401 with the body "token expired: 请重新登录"
//       [[stall-head]]    nothing for the script's `stall`, then 504
//       [[stall-mid]]     the head and a piece opening the tag, then silence for `stall`, then a cut
//       [[stall-late]]    the whole tagged answer and a last line without its line feed, then the
//                         same silence and cut
//   GET  /_log                        the request log as JSON (for tests in other processes)
//
// A script bends the answers of the POST routes (see FakeOstrelScript).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tv::fakes {

struct FakeOstrelScript {
  int unavailable_first = 0;    // the first N POSTs answer 503 "upstream connection reset"
  bool unauthorized = false;    // every POST answers 401 "invalid token"
  int names_missing_batch = 0;  // the N-th upload (from 1) answers {"ok": true}
  int names_empty_batch = 0;    // the N-th upload answers {"blob_names": []}
  bool not_json = false;        // POSTs answer 200 with a body that is no JSON
  bool redirect = false;        // POSTs answer 301 to /moved
  bool empty_retrieval = false;  // retrieval answers {"formatted_retrieval": ""}
  int stall_first = 0;          // the first N POSTs answer 504 after `stall` (logged on arrival)
  std::chrono::milliseconds stall{3000};  // also the silence of the chat stalls
  std::chrono::milliseconds delay{0};  // every answer but /_log waits this long first
  int health_status = 200;              // what GET /health answers
  int health_fail_nth = 0;              // the N-th GET /health (from 1) answers 500
  int post_status = 0;                  // not 0: every POST answers this status with `post_body`
  std::string post_body;
};

struct OstrelSeen {
  std::string method;
  std::string path;
  std::optional<std::string> authorization;
  std::string body;
  int status = 0;
  std::size_t blobs = 0;  // blobs in an upload, names in a retrieval
  // A streamed chat answer: when its last piece was written, just before the closing chunk (wall
  // clock, epoch milliseconds), so a reader in another process can time what it does after that;
  // 0 until then.
  double finished_ms = 0;
};

class FakeOstrel {
 public:
  explicit FakeOstrel(FakeOstrelScript script = {});
  ~FakeOstrel();
  FakeOstrel(const FakeOstrel&) = delete;
  FakeOstrel& operator=(const FakeOstrel&) = delete;

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  void set_script(FakeOstrelScript script);  // also restarts the counters of the script
  std::vector<OstrelSeen> requests() const;
  std::size_t count(const std::string& path) const;
  // Blobs of every upload answered with names.
  std::size_t uploaded_blobs() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The name the service gives a blob.
std::string fake_blob_name(const std::string& path, const std::string& content);

}  // namespace tv::fakes
