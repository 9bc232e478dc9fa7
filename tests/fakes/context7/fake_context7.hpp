// A loopback stand-in for the documentation service: answers under /api/v2 on 127.0.0.1 with a
// port of the system's choosing, and records every request it gets.
//
// Documentation ("/api/v2/docs/code/<library>"), by library:
//   acme/ok       200 with kDocBody          acme/blank    200 with blanks and line breaks
//   acme/unauth   401                        acme/limited  429
//   acme/busy     503 with the body "busy"   acme/teapot   418 with the body "short and stout"
//   acme/stall    200 after `stall` (a time-limit test)
//   acme/long     200 with long_doc_body()   acme/longline 200 with long_line_body()
//   acme/exact    200 with exact_doc_body()  acme/empty    200 with no body at all
//   anything else 404
// Search ("/api/v2/search?query=..."), by query:
//   nothing  {"results": []}                 broken  a body that is no JSON
//   down     500                             stall   200 after `stall`
//   anything else: kSearchHits (seven hits)
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tv::fakes {

struct SeenRequest {
  std::string method;
  std::string target;  // path and query exactly as sent
  std::string path;    // decoded path
  std::vector<std::pair<std::string, std::string>> params;  // decoded query, in order
  std::optional<std::string> authorization;
};

inline constexpr const char* kDocBody = "## Routing\n\nUse the app folder.\n";

class FakeContext7 {
 public:
  explicit FakeContext7(std::chrono::milliseconds stall = std::chrono::milliseconds(3000));
  ~FakeContext7();
  FakeContext7(const FakeContext7&) = delete;
  FakeContext7& operator=(const FakeContext7&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>/api/v2"
  std::string base_url() const;
  std::vector<SeenRequest> requests() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Bodies beyond a 300-byte preview: lines of 72 bytes (the last line feed before byte 300 ends
// the fourth line); one line of "a" and 150 three-byte characters (byte 300 falls inside the
// 100th); exactly 300 bytes of one line.
std::string long_doc_body();
std::string long_line_body();
std::string exact_doc_body();

// The hits JSON of the default search answer.
std::string search_hits_json();

}  // namespace tv::fakes
