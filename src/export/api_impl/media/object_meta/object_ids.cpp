/*
 * Picks the object id of pictures, sounds, files, videos and video covers by one shared rule, with
 * an empty string for a null element.
 */
#include "export/api_impl/media/object_meta/object_ids.h"

#include "tools/text/text.h"

namespace pc::api_impl::media_object_meta {

// The choice is made before trimming: an id of blanks still wins over a filled UUID and gives "".
std::string objectIdOr(std::string_view objectId, std::string_view uuid) {
  return text::Trimmed(!objectId.empty() ? objectId : uuid);
}

std::string pictureObjectId(const sdk_struct::PictureBaseInfo* picture) {
  return picture ? objectIdOr(picture->ObjectId, picture->UUID) : std::string();
}
std::string soundObjectId(const sdk_struct::SoundElem* sound) {
  return sound ? objectIdOr(sound->ObjectId, sound->UUID) : std::string();
}
std::string fileObjectId(const sdk_struct::FileElem* file) {
  return file ? objectIdOr(file->ObjectId, file->UUID) : std::string();
}
std::string videoObjectIdFromElem(const sdk_struct::VideoElem* video) {
  return video ? objectIdOr(video->VideoObjectId, video->VideoUUID) : std::string();
}
// A cover's fallback is the snapshot's UUID, not the video's, since both objects share one
// element.
std::string coverObjectIdFromElem(const sdk_struct::VideoElem* video) {
  return video ? objectIdOr(video->CoverObjectId, video->SnapshotUUID) : std::string();
}

}  // namespace pc::api_impl::media_object_meta
