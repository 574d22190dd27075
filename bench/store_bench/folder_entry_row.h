// The floors' decoding of a folder entry row: the columns space, folder, conversation id, type,
// pinned, order key, unread count and receive option, in that order.
#pragma once

#include <sqlite3.h>

#include "pkg/db/database.h"

namespace pc_bench {

inline pc::model_struct::LocalFolderVisibleConvEntry ReadFolderEntryRow(sqlite3_stmt* s) {
  pc::model_struct::LocalFolderVisibleConvEntry e;
  e.SpaceId = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  e.FolderId = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
  e.ConvId = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
  e.ConvType = sqlite3_column_int(s, 3);
  e.IsPinned = static_cast<int16_t>(sqlite3_column_int(s, 4));
  e.OrderKey = sqlite3_column_int64(s, 5);
  e.CalcUnreadCount = sqlite3_column_int(s, 6);
  e.RecvOpt = sqlite3_column_int(s, 7);
  return e;
}

}  // namespace pc_bench
