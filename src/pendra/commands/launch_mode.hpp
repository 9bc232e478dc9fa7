// How pendra was started, worked out once from the command line (pendra/cli.hpp) and held by
// `AppState` for the whole run: the settings application, one request file, a `--cli` request or
// the icon picker.
#pragma once

#include <string>

#include "utils/json/json.hpp"

namespace tv::app {

struct IconOptions {
  std::string query, style, save_path, project_root;
};

struct LaunchMode {
  enum class Kind { Settings, Request, Cli, IconPicker };
  Kind kind = Kind::Settings;
  std::string request_file;  // Request
  json::Json cli_request;    // Cli: the request built from the options
  IconOptions icon;          // IconPicker: empty texts were not given

  // The popup runs print exactly one answer line on standard output and then end.
  bool answers_once() const { return kind != Kind::Settings; }
};

}  // namespace tv::app
