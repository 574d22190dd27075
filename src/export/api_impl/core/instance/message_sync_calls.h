// The synchronous message calls (drafts and text splitting) are built in the message areas above
// this package; they install their bodies here when the library loads. Until then the calls keep
// their default answers.
#pragma once

#include <string>

namespace pc::api_impl::core {

class Core;

struct MessageSyncCalls {
  using Sync = std::string (*)(Core& core, const std::string& params, const std::string& tId);
  Sync msgCreateText = nullptr;
  Sync msgCreateReference = nullptr;
  Sync msgCreateImage = nullptr;
  Sync msgCreateVideo = nullptr;
  Sync msgCreateSound = nullptr;
  Sync msgCreateFile = nullptr;
  Sync msgCreateFolder = nullptr;
  Sync msgCreateLocation = nullptr;
  Sync msgCreateForward = nullptr;
  Sync msgSplitMsgText = nullptr;
  Sync msgGetMaxSplitTextLen = nullptr;
};
void SetMessageSyncCalls(const MessageSyncCalls& calls);

// The transfer questions: upload and download figures, save-as.
struct ProgressSyncCalls {
  using Sync = MessageSyncCalls::Sync;
  Sync msgGetUploadProgress = nullptr;
  Sync msgGetDownLoadProgress = nullptr;
  Sync msgGetIsSavingAs = nullptr;
};
void SetProgressSyncCalls(const ProgressSyncCalls& calls);

}  // namespace pc::api_impl::core
