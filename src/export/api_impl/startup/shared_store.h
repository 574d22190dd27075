// The shared key-value store of start-up and the key that protects credentials kept in it.
#pragma once

#include <string>

#include "tools/errs/errs.h"

namespace pc::api_impl::startup {

// Opens the store in `kvDir` (its "kvst" folder) unless the open store already lives there: a
// repeated start-up keeps it rather than meet its own lock. A store of another directory is
// closed first. Then installs the credential key of `appSharedDir` for the environment `envName`.
errs::Error OpenSharedStore(const std::string& kvDir, const std::string& appSharedDir, const std::string& envName);

}  // namespace pc::api_impl::startup
