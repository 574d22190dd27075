// One object part fetched from its address into a file: the body is streamed to "<dest>.tmp", its
// encrypted head (the first 1,040 bytes at most, the only bytes ever held) decrypted as it arrives,
// and the file renamed into place once the body is whole. The request is a plain GET through the
// object-store client (no identity header, token or client certificate); it fails with 50105 when
// nothing moves for the client's no-progress limit, and the task's cancel signal is polled before
// every read and while a read waits.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/msg/progress/transfer_progress.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::file_object_download {

struct ObjectPartFetch {
  std::string url;
  int64_t wireSize = 0;     // as the store serves it; 0 or less when not known
  int64_t maxWireBytes = 0;  // when the wire size is not known: more bytes than this fail (0: no cap)
  std::string providerId;
  std::string objectKey;
  std::string taskKey;        // its cancel signal stops the fetch; blank: never cancelled
  int64_t progressTotal = 0;  // progress is reported only when above 0
  int64_t doneBefore = 0;     // bytes of the download counted before this part
  core::CoreInstance* inst = nullptr;
  msg_progress::MsgProgressIdent ident;
  std::string dest;
};

// The plain length written to `dest`. A status outside 200-299: an objectHTTPError with the first
// 4096 bytes of the answer; a body whose length differs from the wire size (or passes the cap):
// 50133, checked as the bytes arrive; the cancel signal: 50131; the task's stop: 50104; transport
// failures and stalls: 50105; the decryption and file system errors as they come. No file is left
// at `dest` or beside it on any failure.
std::expected<int64_t, errs::Error> downloadObjectPartToFile(const ccontext::ContextPtr& ctx,
                                                             const ObjectPartFetch& part);

}  // namespace pc::api_impl::file_object_download
