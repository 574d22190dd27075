// Whether a local conversation row is shown in the conversation lists at all.
#pragma once

#include "pkg/db/model_struct/local_store_tables.h"

namespace pc::api_impl::conv_events {

// Hidden: hidden by the user until a newer message, the own-command conversation, a group the user
// left with neither messages nor a draft, and any other kind of conversation waiting for deletion.
// A single chat waiting for deletion stays visible. False without a row.
bool isHiddenLocalConversation(const model_struct::LocalConversation* row);

// Left out of a list: hidden by the user; otherwise a disbanded group stays; otherwise hidden as above.
bool shouldOmitFromConvList(const model_struct::LocalConversation* row);

}  // namespace pc::api_impl::conv_events
