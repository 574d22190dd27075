// Hand-written validators and log summaries of the common records.
#include "protocol/sdkws/sdkws.h"

namespace pc::protocol::sdkws {

namespace {
// OA notifications get a type of their own here because MsgData::Check ties this one content type
// to one session type.
constexpr int32_t kContentTypeOANotification = 1400;
constexpr int32_t kSessionTypeNotification = 201;
// The limit itself is allowed: 50 entries still pass the record through, 51 reduce it to a length.
constexpr size_t kMaxSeqLogEntries = 50;
}  // namespace

// The first failing test decides the message, and the null test must lead because the others read
// through the pointer.
errs::Error MsgData::Check(const MsgData* rec) {
  if (!rec) return CheckError("msgData is nil");
  if (rec->SendID.empty()) return CheckError("sendID is empty");
  // Presence, not length: a body set to empty (JSON "") passes.
  if (!rec->Content.has_value()) return CheckError("content is empty");
  // The rule works one way: content type 1400 needs session type 201, but session type 201 may
  // carry other content types.
  if (rec->ContentType == kContentTypeOANotification && rec->SessionType != kSessionTypeNotification)
    return CheckError("OA notification must use notification session type");
  return nullptr;
}

// Unlike CheckRequestPage, this also demands a positive page size, so page 1 with size 0 fails
// here and passes there.
errs::Error RequestPagination::Check(const RequestPagination* rec) {
  if (!rec) return CheckError("pagination is nil");
  if (rec->PageNumber <= 0) return CheckError("pageNumber is invalid");
  if (rec->ShowNumber <= 0) return CheckError("showNumber is invalid");
  return nullptr;
}

errs::Error CheckRequestPage(const Box<RequestPagination>& page) {
  if (!page) return CheckError("pagination is empty");
  if (page->PageNumber <= 0) return CheckError("pageNumber is invalid");
  return nullptr;
}

// MaxSeqs is tested first, so 60 and 70 entries report 60.
FormatResult<GetMaxSeqResp> GetMaxSeqResp::Format() const {
  if (MaxSeqs.size() > kMaxSeqLogEntries) return LenIs(static_cast<int64_t>(MaxSeqs.size()));
  if (MinSeqs.size() > kMaxSeqLogEntries) return LenIs(static_cast<int64_t>(MinSeqs.size()));
  return std::cref(*this);
}

}  // namespace pc::protocol::sdkws
