// How the conversation folder pages see the engine: the store of their folder tables and the
// conversation rows, answered by the database of the account signed in now.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/conversation_msg/conversation.h"

namespace pc::conversation_msg {

class conversationFolderStore {
 public:
  using Entry = model_struct::LocalFolderVisibleConvEntry;
  using PageState = model_struct::LocalFolderConvPageState;
  virtual ~conversationFolderStore() = default;

  virtual Result<int64_t> CountFolderConvRelationsLaterThanOnLock(const ccontext::ContextPtr& ctx,
                                                                  const std::string& folderId,
                                                                  const Entry& anchor) const = 0;
  virtual Result<int64_t> CountFolderConvRelationsOnLock(const ccontext::ContextPtr& ctx,
                                                         const std::string& folderId) const = 0;
  virtual errs::Error DeleteFolderConvRelationOnLock(const ccontext::ContextPtr& ctx, const std::string& folderId,
                                                     const std::string& convId, int32_t convType) const = 0;
  virtual errs::Error DeleteFolderConvRelationsByConvOnLock(const ccontext::ContextPtr& ctx, const std::string& convId,
                                                            int32_t convType) const = 0;
  virtual Result<std::optional<Entry>> FindFolderConvRelationOnLock(const ccontext::ContextPtr& ctx,
                                                                    const std::string& folderId,
                                                                    const std::string& convId,
                                                                    int32_t convType) const = 0;
  virtual Result<std::optional<Entry>> FindFolderConvRelationTailOnLock(const ccontext::ContextPtr& ctx,
                                                                        const std::string& folderId) const = 0;
  // The `limit` last entries of the folder's list, the last one first.
  virtual Result<std::vector<Entry>> ListFolderConvRelationTailOnLock(const ccontext::ContextPtr& ctx,
                                                                      const std::string& folderId,
                                                                      int32_t limit) const = 0;
  virtual Result<int32_t> GetFolderConvUnreadCountOnLock(const ccontext::ContextPtr& ctx,
                                                         const std::string& folderId) const = 0;
  virtual Result<std::vector<LocalConversation>> GetLocalConversations(const ccontext::ContextPtr& ctx,
                                                                       const std::vector<LocalConvKey>& keys) const = 0;
  virtual Result<bool> HasFolderConvPageStoreOnLock(const ccontext::ContextPtr& ctx, const std::string& spaceId,
                                                    const std::string& folderId) const = 0;
  virtual Result<std::vector<Entry>> ListFolderConvRelationsLaterThanOnLock(const ccontext::ContextPtr& ctx,
                                                                            const std::string& folderId,
                                                                            const Entry& anchor,
                                                                            int32_t limit) const = 0;
  virtual Result<std::vector<Entry>> ListFolderConvRelationsOnLock(const ccontext::ContextPtr& ctx,
                                                                   const std::string& folderId,
                                                                   int32_t limit) const = 0;
  virtual errs::Error ReplaceFolderConvRelationsOnLock(const ccontext::ContextPtr& ctx, const std::string& folderId,
                                                       const std::vector<Entry>& entries) const = 0;
  virtual errs::Error UpsertFolderConvRelationOnLock(const ccontext::ContextPtr& ctx, const Entry& entry) const = 0;
  // Many entries in one transaction; a failing entry undoes no other. The number written.
  virtual Result<size_t> UpsertFolderConvRelationsOnLock(const ccontext::ContextPtr& ctx,
                                                         const std::vector<Entry>& entries) const = 0;
  // The entries of a merge and the paging states after them in one transaction; a failing row
  // undoes no other.
  virtual db_interface::FolderMergeWritten WriteFolderMergeOnLock(const ccontext::ContextPtr& ctx,
                                                                  const std::vector<Entry>& entries,
                                                                  const std::vector<PageState>& states) const = 0;
  // One row by key in the context's space (the shared memos row is read in "main").
  virtual Result<LocalConversation> GetLocalConversation(const ccontext::ContextPtr& ctx, const std::string& convId,
                                                         int32_t convType) const = 0;
};

// The engine as the folder pages' store. A missing engine answers every call as a store that is
// not ready, like an engine without its database.
std::shared_ptr<conversationFolderStore> NewConversationFolderStore(std::shared_ptr<Conversation> engine);

}  // namespace pc::conversation_msg
