// Parameter and result records of the host's message calls.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "compat/vymodel/message.h"

namespace pc::vymodel {

// forceLocal and forceRemote are independent flags, and the record does not rule out that both are
// set. count is an int16_t, so one request can ask for at most 32767 messages.
struct OrderMsgListOption {
  std::string nodeId;
  std::string spaceId;
  std::string convId;
  int32_t convType = 0;
  int16_t count = 0;
  int64_t lastSeq = 0;
  bool forceLocal = false;
  bool forceRemote = false;
  PC_JSONX_FIELDS(OrderMsgListOption, PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt), PC_JX(convId), PC_JX(convType),
                  PC_JX(count), PC_JX(lastSeq), PC_JX(forceLocal), PC_JX(forceRemote))
};

// Has a flag for each direction, because a page taken from the middle of a conversation can go on
// towards older and towards newer messages.
struct UIOrderMidMsgListResult {
  std::vector<Message> msgs;
  bool hasMoreOlder = false;
  bool hasMoreNewer = false;
  PC_JSONX_FIELDS(UIOrderMidMsgListResult, PC_JX(msgs, jsonx::kKeepEmpty), PC_JX(hasMoreOlder), PC_JX(hasMoreNewer))
};

// Has a single hasMore and does not say which direction it refers to, so the caller has to
// remember what it asked for. curSeq has the same type as lastSeq in OrderMsgListOption.
struct UIOrderOldNewMsgListResult {
  std::vector<Message> msgs;
  bool hasMore = false;
  int64_t curSeq = 0;
  PC_JSONX_FIELDS(UIOrderOldNewMsgListResult, PC_JX(msgs, jsonx::kKeepEmpty), PC_JX(hasMore), PC_JX(curSeq))
};

// nodeId is marked kOpt here, while MsgGetOperateListParam has the same five fields without that
// mark on nodeId. The two are therefore not interchangeable.
struct MsgShardParam {
  std::string nodeId;
  std::string spaceId;
  std::string convId;
  int32_t convType = 0;
  std::string msgId;
  PC_JSONX_FIELDS(MsgShardParam, PC_JX(nodeId, jsonx::kOpt), PC_JX(spaceId, jsonx::kOpt), PC_JX(convId),
                  PC_JX(convType), PC_JX(msgId))
};

struct MsgDeleteShardParam {
  std::string nodeId;
  std::string spaceId;
  std::string convId;
  int32_t convType = 0;
  // Needs a second decoding after the record itself. For messages m1 and m2 the member holds the
  // text ["m1","m2"], not a JSON array.
  std::string msgIds;  // JSON text of the message identifiers
  PC_JSONX_FIELDS(MsgDeleteShardParam, PC_JX(nodeId, jsonx::kOpt), PC_JX(spaceId, jsonx::kOpt), PC_JX(convId),
                  PC_JX(convType), PC_JX(msgIds))
};

struct MsgGetOperateListParam {
  std::string nodeId;
  std::string spaceId;
  std::string convId;
  int32_t convType = 0;
  std::string msgId;
  PC_JSONX_FIELDS(MsgGetOperateListParam, PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt), PC_JX(convId),
                  PC_JX(convType), PC_JX(msgId))
};

struct MsgOperateListItem {
  std::string icon;
  bool disable = false;
  std::string name;
  std::string tag;
  PC_JSONX_FIELDS(MsgOperateListItem, PC_JX(icon), PC_JX(disable), PC_JX(name), PC_JX(tag))
};

// Repeats the five fields of MsgGetOperateListParam, so an answer can be matched to its
// conversation and message without keeping the request.
struct MsgGetOperateListResp {
  std::string nodeId;
  std::string spaceId;
  std::string convId;
  int32_t convType = 0;
  std::string msgId;
  std::vector<MsgOperateListItem> list;
  PC_JSONX_FIELDS(MsgGetOperateListResp, PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt), PC_JX(convId),
                  PC_JX(convType), PC_JX(msgId), PC_JX(list, jsonx::kKeepEmpty))
};

struct GroupMsgReadListParam {
  std::string spaceId;
  std::string msgId;
  std::string nodeId;
  std::string convId;
  int32_t convType = 0;
  PC_JSONX_FIELDS(GroupMsgReadListParam, PC_JX(spaceId, jsonx::kOpt), PC_JX(msgId), PC_JX(nodeId), PC_JX(convId),
                  PC_JX(convType))
};

// Both members are JSON inside JSON. Reading this record succeeds even if one of the inner texts
// is malformed, so each needs its own decoding and its own error check.
struct SendForWardMessageParam {
  std::string forWardTargets;  // JSON text of ForWardTarget list
  std::string messages;        // JSON text of Message list
  PC_JSONX_FIELDS(SendForWardMessageParam, PC_JX(forWardTargets), PC_JX(messages))
};

struct SplitMsgTextParams {
  std::string text;
  std::string atAccountInfoList;
  PC_JSONX_FIELDS(SplitMsgTextParams, PC_JX(text), PC_JX(atAccountInfoList))
};

// Adds atUserList to the two fields of SplitMsgTextParams. Both lists are texts, the form Message
// and TextElem use for fields of these names, so they can be assigned without conversion.
struct SplitMsgTextInfo {
  std::string text;
  std::string atAccountInfoList;
  std::string atUserList;
  PC_JSONX_FIELDS(SplitMsgTextInfo, PC_JX(text), PC_JX(atAccountInfoList), PC_JX(atUserList))
};

struct TranslateSendTextParam {
  std::string nodeId;
  std::string spaceId;
  int32_t convType = 0;
  std::string convId;
  std::string text;
  std::string atAccountInfoList;
  std::string sendLang;
  PC_JSONX_FIELDS(TranslateSendTextParam, PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt), PC_JX(convType),
                  PC_JX(convId), PC_JX(text), PC_JX(atAccountInfoList), PC_JX(sendLang))
};

// The conversation address of TranslateSendTextParam without the text. The sendLang of a
// SelfTrSendLang has the same type as the one TranslateSendTextParam takes.
struct GetSelfTrSendLangParam {
  std::string nodeId;
  std::string spaceId;
  int32_t convType = 0;
  std::string convId;
  PC_JSONX_FIELDS(GetSelfTrSendLangParam, PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt), PC_JX(convType),
                  PC_JX(convId))
};

struct SelfTrSendLang {
  std::string sendLang;
  std::string showLang;
  std::string langName;
  PC_JSONX_FIELDS(SelfTrSendLang, PC_JX(sendLang), PC_JX(showLang), PC_JX(langName))
};

// Carries the values as they were sent and checks no range: a negative pageIndex or count decodes
// like any other number. The defaults of 0 are only starting values, not a usable page size.
struct SearchParam {
  std::string keyword;
  int64_t bizTypeMask = 0;
  std::string nodeId;
  std::string spaceId;
  std::string convId;
  int32_t convType = 0;
  int64_t timeBegin = 0;
  int64_t timePeriod = 0;
  bool isMix = false;
  bool hiddenFav = false;
  int64_t pageIndex = 0;
  int64_t count = 0;
  PC_JSONX_FIELDS(SearchParam, PC_JX(keyword), PC_JX(bizTypeMask), PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt),
                  PC_JX(convId), PC_JX(convType), PC_JX(timeBegin), PC_JX(timePeriod), PC_JX(isMix),
                  PC_JX(hiddenFav), PC_JX(pageIndex), PC_JX(count))
};

struct SearchResultItem {
  int64_t bizType = 0;
  std::string nodeId;
  std::string spaceId;
  int32_t convType = 0;
  std::string convId;
  int64_t count = 0;
  std::string showName;
  AvatarRef avatar;
  // Plain JSON, because this type does not fix the shape of the entries. A default-constructed
  // value is null, not an empty array, so set it to an array where the reader expects one.
  nlohmann::json list;
  PC_JSONX_FIELDS(SearchResultItem, PC_JX(bizType), PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt), PC_JX(convType),
                  PC_JX(convId), PC_JX(count), PC_JX(showName, jsonx::kOpt), PC_JX(avatar), PC_JX(list))
};

// Two texts to decode separately: conv becomes the list and msg the single message, the same two
// parts that BatchSendTask holds in decoded form.
struct BatchSendParam {
  std::string conv;  // JSON text of BatchConvUniqueModel list
  std::string msg;   // JSON text of a Message
  PC_JSONX_FIELDS(BatchSendParam, PC_JX(conv), PC_JX(msg))
};

struct BatchSendTask {
  std::string taskId;
  std::string nodeId;
  std::string spaceId;
  // An entry must be tested before it is dereferenced, and the size of the list may exceed the
  // number of usable conversations.
  std::vector<std::optional<BatchConvUniqueModel>> conv;  // the host may list null entries
  std::optional<Message> msg;
  int16_t status = 0;
  // A std::map iterates in key order, so walking it does not follow the order of conv.
  std::map<std::string, int16_t> progress;
  int64_t createTime = 0;
  // From here on the members are texts marked kOpt, while createTime, status and progress, which
  // hold the plain values, are not.
  std::string createFormatTime;
  std::string statusText;
  std::string progressText;
  std::string convDescText;
  std::string firstConvName;
  PC_JSONX_FIELDS(BatchSendTask, PC_JX(taskId), PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt), PC_JX(conv), PC_JX(msg),
                  PC_JX(status), PC_JX(progress), PC_JX(createTime), PC_JX(createFormatTime, jsonx::kOpt),
                  PC_JX(statusText, jsonx::kOpt), PC_JX(progressText, jsonx::kOpt), PC_JX(convDescText, jsonx::kOpt),
                  PC_JX(firstConvName, jsonx::kOpt))
};

struct BatchSendConvItem {
  std::string showName;
  AvatarRef avatar;
  std::optional<ConvUniqueModel> unique;
  // An int32_t with validText beside it, not a bool, so it has room for more than two states.
  int32_t valid = 0;
  std::string validText;
  PC_JSONX_FIELDS(BatchSendConvItem, PC_JX(showName), PC_JX(avatar), PC_JX(unique), PC_JX(valid), PC_JX(validText))
};

struct DownloadMsgElemOption {
  std::string spaceId;
  int32_t convType = 0;
  std::string nodeId;
  std::string convId;
  std::string msgId;
  // Optional, yet without the kOpt mark that spaceId has. The message may be absent even though
  // msgId is filled, so test it before use.
  std::optional<Message> msg;
  int16_t elemType = 0;
  int16_t elemSubType = 0;
  std::string newFileName;
  std::string params;
  bool isSaveAs = false;
  std::string saveAsDir;
  PC_JSONX_FIELDS(DownloadMsgElemOption, PC_JX(spaceId, jsonx::kOpt), PC_JX(convType), PC_JX(nodeId), PC_JX(convId),
                  PC_JX(msgId), PC_JX(msg), PC_JX(elemType), PC_JX(elemSubType), PC_JX(newFileName), PC_JX(params),
                  PC_JX(isSaveAs), PC_JX(saveAsDir))
};

// Marks nodeId as kOpt, which DownloadMsgElemOption does not, and has no elemType, only the
// elemSubType.
struct CopyMsgFileOption {
  std::string spaceId;
  int32_t convType = 0;
  std::string nodeId;
  std::string convId;
  std::string msgId;
  int16_t elemSubType = 0;
  std::string destPath;
  PC_JSONX_FIELDS(CopyMsgFileOption, PC_JX(spaceId, jsonx::kOpt), PC_JX(convType), PC_JX(nodeId, jsonx::kOpt),
                  PC_JX(convId), PC_JX(msgId), PC_JX(elemSubType), PC_JX(destPath))
};

// totalSize starts at 0, so a percentage needs a guard against division by zero. Both sizes are
// integers: 50 / 200 gives 0, while 50 * 100 / 200 gives 25.
struct UploadProcess {
  int64_t totalSize = 0;
  int64_t currentSize = 0;
  bool canBeCancel = false;
  PC_JSONX_FIELDS(UploadProcess, PC_JX(totalSize), PC_JX(currentSize), PC_JX(canBeCancel))
};

struct DownloadProcess {
  int64_t totalSize = 0;
  int64_t currentSize = 0;
  bool canBeCancel = false;
  PC_JSONX_FIELDS(DownloadProcess, PC_JX(totalSize), PC_JX(currentSize), PC_JX(canBeCancel))
};

// An entry with isFolder set has no list of children. The place of an entry in the tree can be
// told only from its filePath.
struct FolderFile {
  std::string filePath;
  std::string fileName;
  std::string fileType;
  int64_t fileSize = 0;
  std::string calcFileSize;
  bool isFolder = false;
  PC_JSONX_FIELDS(FolderFile, PC_JX(filePath), PC_JX(fileName), PC_JX(fileType), PC_JX(fileSize),
                  PC_JX(calcFileSize), PC_JX(isFolder))
};

// files is one flat list, with folders and files as entries of the same type.
struct FolderInfo {
  std::string path;
  std::string fileName;
  int64_t fileSize = 0;
  std::vector<FolderFile> files;
  PC_JSONX_FIELDS(FolderInfo, PC_JX(path, jsonx::kOpt), PC_JX(fileName, jsonx::kOpt), PC_JX(fileSize, jsonx::kOpt),
                  PC_JX(files, jsonx::kOpt))
};

}  // namespace pc::vymodel
