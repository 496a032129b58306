// Collects the engine's log lines for as long as it lives: some reasons a
// step fails reach only the log, and tests look for them there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/log.h"

namespace velmo::testing {

class LogCapture {
 public:
  explicit LogCapture(log::Level level = log::Level::kDebug) {
    Lines().clear();
    log::SetSink(
        [](log::Level, std::string_view line) { Lines().emplace_back(line); },
        level);
  }
  ~LogCapture() { log::SetSink(nullptr, log::Level::kError); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool Saw(std::string_view needle) const {
    for (const std::string& line : Lines()) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  const std::vector<std::string>& lines() const { return Lines(); }

 private:
  // The sink is a plain function pointer, so the lines live in a static.
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
};

}  // namespace velmo::testing
