/*
 * Builds the error for a list that outran its bounds, putting the counts reached beside both
 * limits to show which was hit.
 */
#include "pkg/network/paged.h"

#include "pkg/sdkerrs/sdkerrs.h"

namespace pc::network {

errs::Error PagedBoundError(std::string_view route, int pages, int64_t items) {
  return sdkerrs::ErrInternal()->WrapMsg("paged list exceeds its bound",
                                         {"api", route, "pages", pages, "items", items, "maxPages", kMaxPages,
                                          "maxItems", kMaxPagedItems});
}

}  // namespace pc::network
