// Benchmarks measured beside their floor, the best plain code for the same work. After the runs
// each pair prints the project's time per iteration, the floor's and their ratio, taken from the
// medians when the benchmarks ran with repetitions (from the single run otherwise): wall time for
// benchmarks that use real time, processor time of the process for those that measure it, of the
// benchmark thread for the others.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pc_bench {

// Whether a benchmark of this run could not measure what it names; the program then exits 1.
inline bool& AnyFailed() {
  static bool failed = false;
  return failed;
}
// Skips the benchmark with the reason and marks the run failed.
inline void Fail(benchmark::State& state, const std::string& why) {
  AnyFailed() = true;
  state.SkipWithError(why.c_str());
}

struct FloorPair {
  std::string label;
  std::string project;  // benchmark run names, e.g. "BM_Page_Store" or "BM_Sync/threads:1/real_time"
  std::string floor;
};

class FloorReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      const std::string name = r.run_name.str();
      // Wall time where the benchmark asks for it (other threads work for it); else processor
      // time, which other load on the machine does not stretch: the calling thread's, or the whole
      // process's where the benchmark measures that ("process_time": worker threads count too).
      const std::string& timeType = r.run_name.time_type;
      const bool wall =
          timeType.find("real_time") != std::string::npos || timeType.find("manual_time") != std::string::npos;
      const double seconds =
          (wall ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime()) / benchmark::GetTimeUnitMultiplier(r.time_unit);
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name == "median" && r.aggregate_unit == benchmark::kTime) medians_[name] = seconds;
      } else {
        auto& [sum, n] = runs_[name];
        sum += seconds;
        ++n;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Seconds per iteration: the median of the repetitions, else the mean of the runs.
  std::optional<double> Seconds(const std::string& name) const {
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    if (auto it = runs_.find(name); it != runs_.end() && it->second.second > 0) {
      return it->second.first / it->second.second;
    }
    return std::nullopt;
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, std::pair<double, int>> runs_;
};

inline std::string TimeText(double seconds) {
  char buf[32];
  if (seconds >= 1e-3) std::snprintf(buf, sizeof buf, "%.3f ms", seconds * 1e3);
  else if (seconds >= 1e-6) std::snprintf(buf, sizeof buf, "%.3f us", seconds * 1e6);
  else std::snprintf(buf, sizeof buf, "%.1f ns", seconds * 1e9);
  return buf;
}

// On `out`: programs that load the library print their figures on standard error, the library
// copying its log lines to standard output.
inline void PrintFloors(const FloorReporter& reporter, const std::vector<FloorPair>& pairs, FILE* out = stdout) {
  std::fprintf(out, "\n%-28s %14s %14s %8s\n", "project / floor", "project", "floor", "ratio");
  for (const auto& p : pairs) {
    auto project = reporter.Seconds(p.project);
    auto floor = reporter.Seconds(p.floor);
    if (!project || !floor || *floor <= 0) continue;
    std::fprintf(out, "%-28s %14s %14s %8.3f\n", p.label.c_str(), TimeText(*project).c_str(),
                 TimeText(*floor).c_str(), *project / *floor);
  }
}

// Runs the selected benchmarks, then prints the pairs that ran on `out`; 1 when one failed.
inline int RunWithFloors(int argc, char** argv, const std::vector<FloorPair>& pairs, FILE* out = stdout) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FloorReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintFloors(reporter, pairs, out);
  benchmark::Shutdown();
  return AnyFailed() ? 1 : 0;
}

}  // namespace pc_bench
