// One batch as the log service's write request: the JSON log group posted to the log store's
// shard path, signed with the temporary credentials.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compat/clientlogsts/producer_types.h"
#include "compat/platform/transport/http_types.h"

namespace pc::clientlogsts {

inline constexpr std::string_view kApiVersion = "0.6.0";

struct BatchTarget {
  std::string endpoint;  // host[:port], without scheme
  std::string region;
  std::string project;
  std::string logstore;
  std::string topic;
  std::string source;
};

// {"__topic__":..,"__source__":..,"__logs__":[{"__time__":<s>,"k":"v",..},..]}
std::string EncodeLogGroup(const BatchTarget& target, const std::vector<LogRecord>& records);

// "/logstores/<logstore>/shards/lb"
std::string BatchPath(const std::string& logstore);

// The signed POST. A host that is an address (no name to put the project in front of) is
// connected to directly and the project goes into the Host header.
transport::HttpRequest BuildPutLogsRequest(const BatchTarget& target, const std::string& body,
                                           const StsCredentials& credentials, int64_t now_unix_ms);

}  // namespace pc::clientlogsts
