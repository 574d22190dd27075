// Common records of the messaging service (schema sdkws/sdkws.proto) and their rules.
#pragma once

#include "protocol/sdkws/sdkws.pb.h"
#include "protocol/wrapperspb/wrapperspb.h"

namespace pc::protocol::sdkws {

// The page rule the paged requests share: present, with a page number of 1 or more (the page size
// is the server's business).
errs::Error CheckRequestPage(const Box<RequestPagination>& page);

}  // namespace pc::protocol::sdkws
