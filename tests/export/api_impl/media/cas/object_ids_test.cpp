// The object id of an engine media element: ObjectId before UUID, trimmed.
#include <gtest/gtest.h>

#include "export/api_impl/media/object_meta/object_ids.h"

namespace pc::api_impl::media_cas_tests {
namespace {

using namespace media_object_meta;

// Feeds the same pair of ids to every element type, so the picture, sound, file, video and cover
// getters are held to one rule. The video element carries two such pairs, one for the video and
// one for its cover.
TEST(MediaObjectIds, ObjectIdBeforeUuidTrimmed) {
  struct Case {
    const char* objectId;
    const char* uuid;
    const char* want;
  };
  // The choice comes before the trimming: an ObjectId of blanks is not empty, so it wins over "u1"
  // and is then trimmed to nothing.
  const Case cases[] = {{" o1 ", "u1", "o1"}, {"", " u1 ", "u1"}, {"  ", "u1", ""}, {"", "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.objectId) + "|" + c.uuid);
    sdk_struct::PictureBaseInfo pic;
    pic.ObjectId = c.objectId;
    pic.UUID = c.uuid;
    sdk_struct::SoundElem sound;
    sound.ObjectId = c.objectId;
    sound.UUID = c.uuid;
    sdk_struct::FileElem file;
    file.ObjectId = c.objectId;
    file.UUID = c.uuid;
    sdk_struct::VideoElem video;
    video.VideoObjectId = c.objectId;
    video.VideoUUID = c.uuid;
    video.CoverObjectId = c.objectId;
    video.SnapshotUUID = c.uuid;
    EXPECT_EQ(pictureObjectId(&pic), c.want);
    EXPECT_EQ(soundObjectId(&sound), c.want);
    EXPECT_EQ(fileObjectId(&file), c.want);
    EXPECT_EQ(videoObjectIdFromElem(&video), c.want);
    EXPECT_EQ(coverObjectIdFromElem(&video), c.want);
  }
  // The getters checked here accept a null element and answer with an empty id.
  EXPECT_EQ(pictureObjectId(nullptr), "");
  EXPECT_EQ(videoObjectIdFromElem(nullptr), "");
  EXPECT_EQ(coverObjectIdFromElem(nullptr), "");
}

}  // namespace
}  // namespace pc::api_impl::media_cas_tests
