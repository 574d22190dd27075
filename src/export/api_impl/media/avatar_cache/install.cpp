/*
 * Fills a table with this area's two avatar functions and hands it to the core, which calls them
 * through those pointers.
 */
#include "export/api_impl/media/avatar_cache/install.h"

#include "export/api_impl/core/instance/object_file_calls.h"
#include "export/api_impl/media/avatar_cache/avatar_calls.h"

namespace pc::api_impl::avatar_cache {

void Install() {
  core::AvatarCalls calls;
  calls.getAvatar = &GetAvatar;
  calls.getLocalAvatarSync = &GetLocalAvatarSync;
  core::SetAvatarCalls(std::move(calls));
}

}  // namespace pc::api_impl::avatar_cache
