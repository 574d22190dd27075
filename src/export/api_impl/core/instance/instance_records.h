// The per-account records a core instance keeps for the areas that own them.
#pragma once

#include <cstdint>
#include <string>

#include "compat/vymodel/ids.h"

namespace pc::api_impl::core {

struct AccountInfo {
  std::string accountId;
  std::string accountNo;
  std::string email;
};

// The signed-in account as the instance knows it.
struct accountCache {
  AccountInfo Info;
  bool HasModifyNick = false;
  int64_t Version = 0;
};

// The own member face in one space.
struct spaceSelfFace {
  std::string nickname;
  vymodel::AvatarRef avatar;
  int64_t version = 0;
  // A blank nickname and an empty avatar: such a face is never remembered.
  bool isEmpty() const;
};

struct TranslateLang {
  std::string code;
  std::string name;
};

struct relationAccountCache {
  std::string remark;
  std::string accountNick;
  vymodel::AvatarRef accountAvatar;
};

struct convSenderProfile {
  std::string nick;
  vymodel::AvatarRef avatar;
  int64_t sendTime = 0;
};

struct grpPeerReadMark {
  int64_t partialMax = 0;
  int64_t allReadMax = 0;
};

// Defined by the areas that keep them (folder paging, friend lists).
struct convFolderSyncState;
struct friendListMem;

}  // namespace pc::api_impl::core
