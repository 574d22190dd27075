// The emoji images with their guide, copied once from the embedded set into
// <app_shared>/_dont_del_res_/emoji so the host can show them by path. A later process copies
// again only when the copied guide is gone or names another version.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"

namespace pc::res {

// The embedded emoji_guide.json: tags in display order and the image file of each tag.
struct EmojiGuide {
  int64_t version = 0;
  std::vector<std::string> tags;
  std::map<std::string, std::string> images;
  PC_JSONX_FIELDS(EmojiGuide, PC_JX(version), PC_JX(tags), PC_JX(images))
};

// What the host receives: the tags in order and the absolute path of each extracted image.
struct EmojiInfos {
  std::vector<std::string> list;
  std::map<std::string, std::string> paths;
  PC_JSONX_FIELDS(EmojiInfos, PC_JX(list), PC_JX(paths))
};

// One extraction with its cached record (the process keeps one; a new object stands for a new
// process). `sharedDir` answers the app-shared directory ("" when there is none).
class EmojiExtractor {
 public:
  explicit EmojiExtractor(std::function<std::string()> sharedDir);

  // The cached record, or extracts and builds it; a failure caches nothing.
  std::expected<EmojiInfos, errs::Error> Get();

 private:
  std::expected<EmojiInfos, errs::Error> Build();

  std::function<std::string()> sharedDir_;
  std::shared_mutex mu_;
  std::optional<EmojiInfos> cached_;
};

// The process's extraction into the client environment's shared directory; "basePath empty"
// before the environment is set.
std::expected<EmojiInfos, errs::Error> GetEmojiInfos();

}  // namespace pc::res
