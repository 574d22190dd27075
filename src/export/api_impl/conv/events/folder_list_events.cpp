#include "export/api_impl/conv/events/folder_list_events.h"

#include "export/api_impl/conv/events/folder_active_tab.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "export/api_impl/listener/host/event_queues.h"
#include "tools/jsonx/writer.h"

namespace pc::api_impl::conv_events {
namespace {

using Deliver = void (api_intf::IntfListener::*)(const std::string&, const std::string&);

struct FolderEvent {
  const char* name;
  const char* logWord;  // the word of the "conv-page- emit" lines
  Deliver deliver;
  bool sentWhenEmpty;
};

const FolderEvent kPageReset{"OnFolderConvListPageReset", "PageReset", &api_intf::IntfListener::OnFolderConvListPageReset,
                             true};
const FolderEvent kChanged{"OnFolderConvListChanged", "Change", &api_intf::IntfListener::OnFolderConvListChanged, false};
const FolderEvent kDeleted{"OnFolderConvListDeleted", "Delete", &api_intf::IntfListener::OnFolderConvListDeleted, false};

void emitFolderEvent(const FolderEvent& event, core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                     std::string_view folderId, const ConvListItems& items) {
  if (items.empty() && !event.sentWhenEmpty) return;
  auto self = inst.weak_from_this().lock();
  if (!self) return;
  if (!shouldReportActiveFolder(inst, nodeId, folderId)) {
    inst.LogI(tId, "conv_events", std::string("conv-page- emit ") + event.logWord +
                                      " suppressed nodeId=%v folderId=%v count=%v",
              nodeId, folderId, items.size());
    return;
  }
  nlohmann::ordered_json payload = {{"nodeId", nodeId}, {"folderId", folderId}, {"convList", items}};
  std::string text = jsonx::Dump(payload);
  inst.LogI(tId, "conv_events", std::string("conv-page- emit ") + event.logWord + " nodeId=%v folderId=%v count=%v",
            nodeId, folderId, items.size());
  listener::emitListener(self, event.name, text,
                         [deliver = event.deliver, text, op = std::string(tId)](const listener::ListenerPtr& l) {
                           ((*l).*deliver)(text, op);
                         });
  queueFolderUnreadReport(inst, tId);
}

}  // namespace

void emitFolderConvListPageReset(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                                 std::string_view folderId, const ConvListItems& items) {
  emitFolderEvent(kPageReset, inst, tId, nodeId, folderId, items);
}

void emitFolderConvListChangedItems(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                                    std::string_view folderId, const ConvListItems& items) {
  emitFolderEvent(kChanged, inst, tId, nodeId, folderId, items);
}

void emitFolderConvListDeletedItems(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                                    std::string_view folderId, const ConvListItems& items) {
  emitFolderEvent(kDeleted, inst, tId, nodeId, folderId, items);
}

void queueFolderUnreadReport(core::CoreInstance& inst, std::string_view tId) {
  std::weak_ptr<core::CoreInstance> weak = inst.weak_from_this();
  engine_runtime::dispatchFolderUnreadReport(inst, [weak, op = std::string(tId)] {
    if (auto self = weak.lock()) engine_runtime::reportFolderConvUnreadCountsNow(*self, op);
  });
}

}  // namespace pc::api_impl::conv_events
