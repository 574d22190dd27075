// What the instance-bound message mapping asks of areas built elsewhere: local paths from the media
// store, read fields, the received translation, the prompt, and the member setting that holds the
// platform's notice switch. Until an owner installs its step, the step gives nothing (no path, no
// field, the switch open).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/msg/map/msg_to_host.h"
#include "sdk_struct/msg_struct.h"

namespace pc::api_impl::msg_send {

using MessageStep = std::function<void(core::CoreInstance*, vymodel::Message&, const sdk_struct::MsgStruct&)>;

struct MapSeams {
  MessageStep fillMissingLocalPathsFromCAS;
  MessageStep fillReadFields;
  MessageStep fillRecvTranslateFromLocalEx;
  MessageStep fillPromptFromLocalEx;
  // The own member setting of the selected space; none when it cannot be loaded.
  std::function<std::optional<nlohmann::json>(core::CoreInstance*)> uiSpaceMemberSetting;
  // The setting key of this client's platform; "" when the platform has none.
  std::function<std::string()> noticeSwitchSettingField;
  // The conversation row's remind inputs; none installed: the stored row through the engine.
  std::function<std::optional<msg_map::ConvRemindSnap>(core::CoreInstance*, int32_t, std::string_view)>
      readConvRemind;
};

// Installs one step; an empty function restores its stand-in.
template <class Fn>
void installMapSeam(Fn MapSeams::* field, Fn fn);
// The installed steps, shared and never changed after they are handed out.
std::shared_ptr<const MapSeams> mapSeams();

namespace detail {
void replaceMapSeams(const std::function<void(MapSeams&)>& edit);
}  // namespace detail

template <class Fn>
void installMapSeam(Fn MapSeams::* field, Fn fn) {
  detail::replaceMapSeams([&](MapSeams& s) { s.*field = std::move(fn); });
}

}  // namespace pc::api_impl::msg_send
