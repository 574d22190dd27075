/*
 * Gathers the table definitions held by the models' Meta() objects into one list, built on the
 * first call and shared by later ones. It stores pointers, not copies, which works because those
 * models are never destroyed. A new model joins the list only when its definition is added here.
 */
#include "pkg/db/model_struct/all_tables.h"

#include "pkg/db/model_struct/local_store_tables.h"

namespace pc::model_struct {

const std::vector<const sqlite::TableDef*>& ModelTables() {
  static const std::vector<const sqlite::TableDef*> tables = {
      &LocalAppSDKVersion::Meta().def,       &LocalRelationAccount::Meta().def,
      &LocalConversation::Meta().def,        &LocalFolderVisibleConvEntry::Meta().def,
      &LocalFolderConvPageState::Meta().def, &LocalSendingMessages::Meta().def,
      &LocalVersionSync::Meta().def,         &LocalMsgSpecialStatus::Meta().def,
      &LocalBatchSendTask::Meta().def,       &LocalKvStoreInfo::Meta().def,
      &LocalTermEntry::Meta().def,           &LocalTermEntryConfig::Meta().def,
      &LocalConvFolderPref::Meta().def,      &LocalConvFolder::Meta().def,
      &LocalConvFolderMember::Meta().def,
  };
  return tables;
}

}  // namespace pc::model_struct
