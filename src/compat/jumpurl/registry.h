// The jump-URL registry and its resolver: a page number and parameters become the address of a web
// page the host opens (a page of the system's own web applications under a head per environment,
// or a page of the public web site).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"

namespace pc::jumpurl {

// The address head of each environment; "${getConsoleUrl}" stands for the node's console.
struct UrlHeadItem {
  std::string devUrlHead;
  std::string preUrlHead;
  std::string prodUrlHead;
  PC_JSONX_FIELDS(UrlHeadItem, PC_JX(devUrlHead), PC_JX(preUrlHead), PC_JX(prodUrlHead))
};

struct UrlDataConfig {
  std::map<std::string, UrlHeadItem> urlHead;
  PC_JSONX_FIELDS(UrlDataConfig, jsonx::F("url_head", &Self::urlHead))
};

struct UrlEntry {
  int64_t index = 0;
  std::string name;
  std::string url;
  int32_t jumpType = 0;
  std::map<std::string, int32_t> jumpTypeSpecial;
  bool isTail = false;
  std::string tailType;
  bool notAutoLogin = false;
  bool multiLanguage = false;
  std::vector<std::string> needParams;
  PC_JSONX_FIELDS(UrlEntry, PC_JX(index), PC_JX(name), PC_JX(url), jsonx::F("jump_type", &Self::jumpType),
                  jsonx::F("jump_type_special", &Self::jumpTypeSpecial), jsonx::F("is_tail", &Self::isTail),
                  jsonx::F("tail_type", &Self::tailType), jsonx::F("not_auto_login", &Self::notAutoLogin),
                  jsonx::F("multi_language", &Self::multiLanguage), jsonx::F("need_params", &Self::needParams))
};

struct UrlProductConfig {
  UrlDataConfig urlData;
  std::vector<UrlEntry> urls;
  PC_JSONX_FIELDS(UrlProductConfig, jsonx::F("url_data", &Self::urlData), PC_JX(urls))
};

inline constexpr std::string_view kDefaultProductId = "default_product_id";

// What the resolver answers.
struct Result {
  std::string url;
  int32_t jumpType = 0;
  PC_JSONX_FIELDS(Result, PC_JX(url), PC_JX(jumpType))
};

// Where a resolution happens: the client environment's type and machine locale.
struct BuildSide {
  int32_t envType = 2;
  std::string machLocale;
};

// A loaded registry; immutable. A registry whose file could not be read or decoded, or that has no
// entries for the product, answers that failure to every Build.
class Registry {
 public:
  // `file`: the registry file's bytes (none when it is missing). The product's configuration is
  // taken, else that of "default_product_id"; `machPlat` picks the platform's special jump types.
  static Registry Load(std::optional<std::string_view> file, std::string_view productId, std::string_view machPlat);

  // 50110 "err_args" for an unknown page, a missing parameter or no head for the environment.
  std::expected<Result, errs::Error> Build(int32_t urlType, const std::map<std::string, std::string>& params,
                                           std::string_view consoleAddress, const BuildSide& side) const;

 private:
  errs::Error loadErr_;
  std::map<int64_t, UrlEntry> entries_;
  std::map<std::string, UrlHeadItem> heads_;
  std::string platform_;
};

// The node console: the platform API address without trailing "/", then "/html/index.html"; ""
// for a blank address.
std::string NodeConsoleUrl(std::string_view platformApiAddress);

// The process's registry (the embedded file, loaded on the first call with the client
// environment's product and platform), resolved with the environment's type and locale.
std::expected<Result, errs::Error> Build(int32_t urlType, const std::map<std::string, std::string>& params,
                                         std::string_view consoleAddress);

// The embedded registry file; none when the build carries none.
std::optional<std::string_view> EmbeddedRegistryFile();

}  // namespace pc::jumpurl
