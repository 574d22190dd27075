// The parameter records of the draft calls. They are read leniently: a missing or unreadable value
// stays empty, and a params text that does not read is no error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "compat/vymodel/message.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::msg_create {

// Text and quote calls: "refMessage" may be an object, a JSON text holding one, or absent.
struct MsgCreateTextSyncParam {
  std::string text;
  bool trans = false;
  std::optional<vymodel::TextOrigin> origin;
  std::string destLang;
  std::string srcLang;
  std::string atAccountInfoList;
  std::string atUserList;
  jsonx::Raw refMessage;
  PC_JSONX_FIELDS(MsgCreateTextSyncParam, PC_JX(text, jsonx::kOpt), PC_JX(trans, jsonx::kOpt),
                  PC_JX(origin, jsonx::kOpt), PC_JX(destLang, jsonx::kOpt), PC_JX(srcLang, jsonx::kOpt),
                  PC_JX(atAccountInfoList, jsonx::kOpt), PC_JX(atUserList, jsonx::kOpt),
                  PC_JX(refMessage, jsonx::kOpt))
};

struct MsgCreateImageSyncParam {
  std::optional<vymodel::Image> originImage;
  std::optional<vymodel::Image> largeImage;
  std::optional<vymodel::Image> thumbImage;
  bool isOriginal = false;
  PC_JSONX_FIELDS(MsgCreateImageSyncParam, PC_JX(originImage, jsonx::kOpt), PC_JX(largeImage, jsonx::kOpt),
                  PC_JX(thumbImage, jsonx::kOpt), PC_JX(isOriginal, jsonx::kOpt))
};

struct MsgCreateVideoSyncParam {
  std::string videoPath;
  int64_t duration = 0;
  std::optional<vymodel::Image> snapshotImage;
  PC_JSONX_FIELDS(MsgCreateVideoSyncParam, PC_JX(videoPath, jsonx::kOpt), PC_JX(duration, jsonx::kOpt),
                  PC_JX(snapshotImage, jsonx::kOpt))
};

struct MsgCreateSoundSyncParam {
  std::string soundPath;
  int64_t duration = 0;
  PC_JSONX_FIELDS(MsgCreateSoundSyncParam, PC_JX(soundPath, jsonx::kOpt), PC_JX(duration, jsonx::kOpt))
};

// File and folder calls.
struct MsgCreateFileSyncParam {
  std::string filePath;
  PC_JSONX_FIELDS(MsgCreateFileSyncParam, PC_JX(filePath, jsonx::kOpt))
};

struct MsgCreateLocationSyncParam {
  std::string title;
  std::string desc;
  double longitude = 0;
  double latitude = 0;
  PC_JSONX_FIELDS(MsgCreateLocationSyncParam, PC_JX(title, jsonx::kOpt), PC_JX(desc, jsonx::kOpt),
                  PC_JX(longitude, jsonx::kOpt), PC_JX(latitude, jsonx::kOpt))
};

struct MessageSyncParam {
  std::optional<vymodel::Message> message;
  PC_JSONX_FIELDS(MessageSyncParam, PC_JX(message, jsonx::kOpt))
};

}  // namespace pc::api_impl::msg_create
