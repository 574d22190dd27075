// Group notifications: four kinds reach the listener, the others are decoded and dropped because
// the local group tables they would update are not kept.
#include <optional>

#include <nlohmann/json.hpp>

#include "internal/group/group.h"
#include "protocol/sdkws/notification.h"
#include "tools/jsonx/jsonx.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::group {
namespace {

namespace sdkws = protocol::sdkws;

constexpr int32_t kJoinGroupApplication = 1503;
constexpr int32_t kGroupApplicationAccepted = 1505;
constexpr int32_t kGroupApplicationRejected = 1506;
constexpr int32_t kGroupOwnerTransferred = 1507;
constexpr int32_t kGroupDismissed = 1511;
// The kinds of the group's table; the decoder knows records of other ranges too.
constexpr int32_t kFirstGroupTips = 1501;
constexpr int32_t kLastGroupTips = 1520;

bool IsApplication(int32_t contentType) {
  return contentType == kJoinGroupApplication || contentType == kGroupApplicationAccepted ||
         contentType == kGroupApplicationRejected;
}

// The application as the listener receives it: the tips' group, when there is one, stands in for
// the request's own group.
template <class Tips>
std::string ApplicationJSON(const Tips& tips) {
  sdkws::GroupRequest request = *tips.Request;
  if (tips.Group) request.GroupInfo = *tips.Group;
  return jsonx::Write(ServerGroupRequestToLocalGroupRequest(request));
}

// Every field written, in the record's order, with the escaping of every other record the host
// receives; the text null without a group.
std::string GroupInfoJSON(const sdkws::GroupInfo* group) {
  if (!group) return "null";
  auto text = protocol::MarshalJSON(*group);
  if (!text) return "null";
  return jsonx::Dump(jsonx::ParseTree<nlohmann::ordered_json>(*text));
}

}  // namespace

template <class Tips>
void Group::application(const Tips& tips, void (omb_rix_sdk_callback::OnGroupListener::*report)(const std::string&)) {
  if (!filter_->ShouldExecute(tips.Uuid)) return;
  if (auto l = listener()) ((*l).*report)(ApplicationJSON(tips));
}

errs::Error Group::doNotification(const ccontext::ContextPtr&, const sdkws::MsgData& msg) {
  // Applications are guarded by the filter's own lock; every other kind is handled under the
  // module's lock, from decoding to the end.
  std::optional<std::unique_lock<std::mutex>> held;
  if (!IsApplication(msg.ContentType)) held.emplace(groupSyncMutex_);

  if (msg.ContentType < kFirstGroupTips || msg.ContentType > kLastGroupTips)
    return errs::New("unknown tips type", {"contentType", msg.ContentType});
  auto tips = sdkws::DecodeTips(msg.ContentType, *msg.Content);
  if (!tips) return tips.error();

  using Listener = omb_rix_sdk_callback::OnGroupListener;
  switch (msg.ContentType) {
    case kJoinGroupApplication:
      application(*tips->As<sdkws::JoinGroupApplicationTips>(), &Listener::OnGroupApplicationAdded);
      return nullptr;
    case kGroupApplicationAccepted:
      application(*tips->As<sdkws::GroupApplicationAcceptedTips>(), &Listener::OnGroupApplicationAccepted);
      return nullptr;
    case kGroupApplicationRejected:
      application(*tips->As<sdkws::GroupApplicationRejectedTips>(), &Listener::OnGroupApplicationRejected);
      return nullptr;
    case kGroupDismissed: {
      const auto& dismissed = *tips->As<sdkws::GroupDismissedTips>();
      if (auto l = listener()) l->OnGroupDismissed(GroupInfoJSON(dismissed.Group.get()));
      return nullptr;
    }
    case kGroupOwnerTransferred:
      if (!tips->As<sdkws::GroupOwnerTransferredTips>()->Group) return errs::NewWrapped("group is nil, groupID: ");
      return nullptr;
    default:
      return nullptr;
  }
}

}  // namespace pc::group
