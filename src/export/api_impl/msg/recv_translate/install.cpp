/*
 * Connects receive translation to three callers: the delivery of received messages, the mapping of
 * stored records and the host's call. Nothing is translated here; the installed functions do their
 * work when those callers reach them.
 */
#include "export/api_impl/msg/recv_translate/install.h"

#include "export/api_impl/core/instance/translate_calls.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "export/api_impl/msg/recv_translate/msg_translate_call.h"
#include "export/api_impl/msg/recv_translate/recv_entry.h"
#include "export/api_impl/msg/recv_translate/recv_run.h"
#include "export/api_impl/msg/send/map_seams.h"

namespace pc::api_impl::msg_recv_translate {

void Install() {
  engine_runtime::installNeighbour(&engine_runtime::NeighbourSeams::handleRecvedMsgIfNeedTr,
                                   std::function<void(core::CoreInstance&, const vymodel::Message&)>(
                                       &handleRecvedMsgIfNeedTr));
  msg_send::installMapSeam(&msg_send::MapSeams::fillRecvTranslateFromLocalEx,
                           msg_send::MessageStep([](core::CoreInstance*, vymodel::Message& out,
                                                    const sdk_struct::MsgStruct& rec) {
                             // The seam also passes an instance, which reading back does not need,
                             // since the record itself holds the extension.
                             fillRecvTranslateFromLocalEx(out, rec);
                           }));
  core::SetMsgTranslateCall(&MsgTranslate);
}

}  // namespace pc::api_impl::msg_recv_translate
