// Levels, log entries and the log clock shared by the logger, its formatters and hooks.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pc::vylog {

// A smaller number is more severe.
enum class Level : int { Panic = 0, Fatal = 1, Error = 2, Warn = 3, Info = 4, Debug = 5, Trace = 6 };

// The name written in lines: fatal is written "panic", trace "debug", unknown levels "info".
std::string_view LevelString(Level level);

// Whether an entry at `entry` passes a logger at `logger`; trace passes any logger at debug or above.
bool Enabled(Level entry, Level logger);

// Field map of one entry; std::string orders keys by unsigned bytes, which the JSON line relies on.
using Fields = std::map<std::string, nlohmann::json, std::less<>>;

using TimePoint = std::chrono::system_clock::time_point;

struct Entry {
  TimePoint Time;
  Level level = Level::Info;
  std::string Message;
  Fields fields;
};

// The log clock zone: fixed, eight hours east of UTC, whatever the machine's zone is.
inline constexpr std::chrono::seconds kLogZoneOffset{28800};
inline constexpr const char* kLogZoneName = "CST";

// The wall clock of the logger and of the file rotation. Tests install their own; a null clock
// restores the system clock.
using Clock = std::function<TimePoint()>;
TimePoint Now();
void SetClock(Clock clock);

// The time in the log clock zone, printed with `layout` (strftime verbs; %z prints +0800). An empty
// layout gives ISO-8601 with up to three fractional digits, trailing zeros dropped, and "+08:00".
std::string formatLogTime(TimePoint time, std::string_view layout = {});

}  // namespace pc::vylog
