// The transfer sessions of one stored message: loaded from and changed in its local extension.
// Every change is one read-change-write of the stored record in a store transaction, so an upload
// session and a download catalog written at once for one message both stay.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/msg/chunk_local_ex/chunk_records.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::msg_chunk_local_ex {

// None without instance or session, when nothing usable is stored, or without an entry of the key.
std::optional<uploadChunkLocal> loadUploadChunkSession(core::CoreInstance* inst, std::string_view tId,
                                                       const vymodel::Message& msg, std::string_view key);
std::optional<downloadChunkLocal> loadDownloadChunkSession(core::CoreInstance* inst, std::string_view tId,
                                                           const vymodel::Message& msg, std::string_view key);

// None removes the entry. The store's error is returned (callers of the transfer flows ignore it).
errs::Error saveUploadChunkSession(core::CoreInstance* inst, std::string_view tId, const vymodel::Message& msg,
                                   std::string_view key, const std::optional<uploadChunkLocal>& session);
errs::Error saveDownloadChunkSession(core::CoreInstance* inst, std::string_view tId, const vymodel::Message& msg,
                                     std::string_view key, const std::optional<downloadChunkLocal>& catalog);

errs::Error clearDownloadChunkSession(core::CoreInstance* inst, std::string_view tId, const vymodel::Message& msg,
                                      std::string_view objectId);

// Removes an object's part staging directory (the media store's).
using RemovePartStaging = std::function<errs::Error(std::string_view objectId)>;
// The catalog cleared, then the object's part staging removed; the first error is returned.
errs::Error finishDownloadObjectChunks(core::CoreInstance* inst, std::string_view tId, const vymodel::Message& msg,
                                       std::string_view objectId, const RemovePartStaging& removePartStaging);

}  // namespace pc::api_impl::msg_chunk_local_ex
