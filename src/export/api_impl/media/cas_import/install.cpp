/*
 * Fills function slots declared by the upload and send code with small adapters to the media
 * store, so that those roads can call it through the slots. Each adapter fits the slot's signature
 * to the function behind it and passes results and errors on unchanged. The slots get this
 * behaviour only once Install has run.
 */
#include "export/api_impl/media/cas_import/install.h"

#include "export/api_impl/media/cas/layout.h"
#include "export/api_impl/media/cas/store.h"
#include "export/api_impl/media/cas_import/message_media.h"
#include "export/api_impl/msg/send/map_seams.h"
#include "export/api_impl/msg/upload/media_seams.h"

namespace pc::api_impl::media_cas_import {

void Install() {
  using msg_upload::MediaSeams;
  msg_upload::installMediaSeam(&MediaSeams::importMessageMediaToCAS,
                               std::function<errs::Error(core::CoreInstance*, vymodel::Message&)>(
                                   [](core::CoreInstance* inst, vymodel::Message& msg) {
                                     return importMessageMediaToCAS(inst, msg);
                                   }));
  msg_upload::installMediaSeam(
      &MediaSeams::rekeyMediaCAS,
      std::function<std::expected<std::string, errs::Error>(core::CoreInstance*, const std::string&,
                                                            const std::string&, bool)>(
          [](core::CoreInstance*, const std::string& oldId, const std::string& newId, bool folder) {
            // The instance is dropped because the store is shared by all accounts of the
            // installation; ids alone decide which entry moves.
            return media_cas::rekeyMediaCAS(oldId, newId, folder);
          }));
  msg_upload::installMediaSeam(
      &MediaSeams::folderZipTempPath,
      std::function<std::expected<std::string, errs::Error>(core::CoreInstance*, const std::string&)>(
          [](core::CoreInstance*, const std::string& msgId) { return media_cas::folderZipTempPath(msgId); }));
  // The message id serves as the archive's name, and the instance is again not needed.
  msg_upload::installMediaSeam(
      &MediaSeams::markDownloadedCacheReadonly,
      std::function<void(const std::string&)>([](const std::string& path) {
        media_cas::markDownloadedCacheReadonly(path);
      }));
  // This slot belongs to the message mapping, not the upload. The source struct is ignored: the
  // step works on the mapped message alone, and it has no error to report.
  msg_send::installMapSeam(&msg_send::MapSeams::fillMissingLocalPathsFromCAS,
                           msg_send::MessageStep([](core::CoreInstance* inst, vymodel::Message& msg,
                                                    const sdk_struct::MsgStruct&) {
                             fillMissingLocalPathsFromCAS(inst, msg);
                           }));
}

}  // namespace pc::api_impl::media_cas_import
