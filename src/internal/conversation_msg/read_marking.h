// Read marking: the mark-read request of the long connection, the messages a read receipt names,
// and the rules that decide whether a conversation has anything to mark and up to where.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pkg/ccontext/context.h"
#include "pkg/db/model_struct/local_store_tables.h"
#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"

namespace pc::interaction {
class LongConnMgr;
}

namespace pc::conversation_msg {

// Mark-read request of the long connection: the server sequences of the messages read. The space
// is always written, even empty, as the server reads it from the body.
struct markMsgsAsReadWSReq {
  std::string spaceId;
  std::string convId;
  int32_t convType = 0;
  std::vector<int64_t> seqs;
  PC_JSONX_FIELDS(markMsgsAsReadWSReq, PC_JX(spaceId), PC_JX(convId), PC_JX(convType), PC_JX(seqs))
};

// Its answer; only the absence of an error counts, `ok` is not looked at.
struct markMsgsAsReadWSResp {
  bool ok = false;
  PC_JSONX_FIELDS(markMsgsAsReadWSResp, PC_JX(ok))
};

// The messages of a read receipt, in the order they were found.
struct asReadSelection {
  std::vector<std::string> clientMsgIDs;
  std::vector<int64_t> seqs;  // server sequences, one per id
};

// The conversation types whose read position the server keeps and is told about.
bool serverKeepsReadPosition(int32_t convType);

// The latest-message flag of a whole-conversation mark: the stored preview is a peer's message at
// or below the read target, so marking the conversation read marks that message read too.
bool previewReadByMark(const model_struct::LocalConversation& row, int64_t readTarget, std::string_view loginUserID);

// Sends the request as 1003 and reads the answer; returns when it arrives or `ctx` ends.
errs::Error sendMarkReadOverLongConn(const std::shared_ptr<interaction::LongConnMgr>& mgr,
                                     const ccontext::ContextPtr& ctx, const markMsgsAsReadWSReq& req,
                                     markMsgsAsReadWSResp* resp);

}  // namespace pc::conversation_msg
