// The shared key-value store of start-up and the key that protects credentials kept in it.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "tools/errs/errs.h"

namespace pc::kvstore {
class Store;
}

namespace pc::api_impl::startup {

// The working store: the current one, when it is open.
std::shared_ptr<kvstore::Store> WorkingSharedStore();
// Whether `store` is the one kept in `kvDir` (its "kvst" folder).
bool IsStoreOf(const kvstore::Store& store, const std::string& kvDir);

// A sound store for `kvDir`, not made current by this call. When the working store lives there
// it is checked again and kept if sound (a repeated start-up must not meet its own lock); if it
// fails the check it is closed and the folder opened afresh, which repairs or resets it. Any
// other folder is opened and checked; the working store is then left as it is.
std::expected<std::shared_ptr<kvstore::Store>, errs::Error> PrepareSharedStore(const std::string& kvDir);

// Makes `store` current (closing the one it replaces) and installs the credential key of
// `appSharedDir` for the environment `envName`.
void UseSharedStore(std::shared_ptr<kvstore::Store> store, const std::string& appSharedDir,
                    const std::string& envName);

}  // namespace pc::api_impl::startup
