// Whether the files of a media message are on the platform's object store, so the message can be
// sent: a receiver fetches media by object id, so a local-media id or a blank one means the upload
// has not finished.
#pragma once

#include "sdk_struct/msg_struct.h"

namespace pc::conversation_msg {

bool picturePlatformUploadComplete(const sdk_struct::PictureElem* elem);
// Also a picture with only its source, uploaded or reachable by its own URL.
bool pictureSendableWithoutSystemB(const sdk_struct::PictureElem* elem);
bool soundPlatformUploadComplete(const sdk_struct::SoundElem* elem);
bool videoPlatformUploadComplete(const sdk_struct::VideoElem* elem);
bool filePlatformUploadComplete(const sdk_struct::FileElem* elem);

}  // namespace pc::conversation_msg
