// The log lines a floor writes for the lines the library's call prescribes, in plain code: one JSON
// line per message (level, logger, message, thread, local time), written with one write to
// standard output and one to a log file. A payload goes into a message in its log form: decoded,
// the sensitive keys' values masked at any depth, encoded again with sorted keys, cut at 4096 bytes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace pc_bench {

class FloorLogLines {
 public:
  explicit FloorLogLines(const std::string& path)
      : file_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}
  ~FloorLogLines() {
    if (file_ >= 0) ::close(file_);
  }
  FloorLogLines(const FloorLogLines&) = delete;
  FloorLogLines& operator=(const FloorLogLines&) = delete;

  void Line(const char* level, std::string msg) {
    char when[64];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S+08:00", &local);
    const std::string line = nlohmann::json{{"level", level},
                                            {"lgr", "ParlovaCore"},
                                            {"msg", std::move(msg)},
                                            {"tId", "t-bench"},
                                            {"time", when}}
                                 .dump() +
                             "\n";
    benchmark::DoNotOptimize(::write(STDOUT_FILENO, line.data(), line.size()));
    if (file_ >= 0) benchmark::DoNotOptimize(::write(file_, line.data(), line.size()));
  }

  static std::string LogForm(const std::string& text) {
    nlohmann::json v = nlohmann::json::parse(text, nullptr, false);
    return Cut(v.is_discarded() ? text : (Mask(v), v.dump()));
  }

  // The log form of a value the caller holds decoded (so its keys sorted already): masked and
  // written, without reading its text again.
  static std::string LogFormOfValue(nlohmann::json v) {
    Mask(v);
    return Cut(v.dump());
  }

  // The log form of a list the caller wrote itself (so known to decode), from its elements: only
  // those that reach the cut are sorted, masked and written.
  static std::string LogFormOfList(const std::vector<nlohmann::ordered_json>& list) {
    std::string out = "[";
    for (const auto& e : list) {
      if (out.size() > 4096) break;
      nlohmann::json v = nlohmann::json::parse(e.dump());
      Mask(v);
      if (out.size() > 1) out += ',';
      out += v.dump();
    }
    if (out.size() <= 4096) out += ']';
    return Cut(std::move(out));
  }

 private:
  static std::string Cut(std::string out) {
    if (out.size() > 4096) {
      out.resize(4096);
      out += "...(truncated)";
    }
    return out;
  }
  static bool Sensitive(std::string key) {
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* s : {"password", "accesstoken", "token", "refreshtoken", "oldpassword", "newpassword"}) {
      if (key == s) return true;
    }
    return false;
  }
  static void Mask(nlohmann::json& v) {
    if (v.is_object()) {
      for (auto& [key, value] : v.items()) {
        if (Sensitive(key)) {
          value = "***";
        } else {
          Mask(value);
        }
      }
    } else if (v.is_array()) {
      for (auto& e : v) Mask(e);
    }
  }

  int file_;
};

}  // namespace pc_bench
