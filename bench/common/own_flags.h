// Flags a benchmark program reads itself ("--name=<n>"), taken out of argv before the benchmark
// library parses the rest (it refuses flags it does not know).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

namespace pc_bench {

struct Int64Flag {
  std::string_view prefix;  // with the "=", e.g. "--mib="
  int64_t* value;
  int64_t min;  // smaller values are raised to this
};

inline void TakeInt64Flags(int& argc, char** argv, std::initializer_list<Int64Flag> flags) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    bool taken = false;
    for (const auto& f : flags) {
      if (arg.starts_with(f.prefix)) {
        *f.value = std::max<int64_t>(std::atoll(argv[i] + f.prefix.size()), f.min);
        taken = true;
        break;
      }
    }
    if (!taken) argv[kept++] = argv[i];
  }
  argc = kept;
}

}  // namespace pc_bench
