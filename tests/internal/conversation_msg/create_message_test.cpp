// The message builders over the sample files of the test tree: the basic fields every builder
// fills, the element each one builds from its arguments or its file, and what each refuses.
#include "internal/conversation_msg/create_message.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "engine_fixture.h"
#include "internal/user/user.h"
#include "pkg/timeutil/server_clock.h"
#include "pkg/utils/files.h"

namespace pc::conversation_msg::testing {
namespace {

namespace fs = std::filesystem;
using sdk_struct::MsgStruct;
using BuiltMsg = Result<MsgStruct>;

// PC_MSG_FIXTURES is a macro the build has to define as the directory of the sample files.
std::string SampleFile(const std::string& name) { return (fs::path(PC_MSG_FIXTURES) / name).string(); }

// Binary mode keeps the bytes as they are on every platform. A file that cannot be opened gives an
// empty string, not an error.
std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives 0 for an error that carries no code. The tests rely on this to tell a plain file failure
// from a refusal with code 10002.
int64_t CodeOf(const errs::Error& err) {
  auto coded = errs::AsCodeError(err);
  return coded ? coded->Code() : 0;
}

// Gives each test an engine with a known sender, platform and avatar and a data directory of its
// own. Relative-path builders read the copies placed in that directory, while full-path builders
// read the originals through SampleFile.
class MessageBuilders : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    self_ = std::make_shared<user::User>();
    self_->SetSelfInfoProvider([] {
      auto u = std::make_shared<model_struct::LocalUser>();
      u->UserID = "u1";
      u->Nickname = "Me";
      return std::shared_ptr<const model_struct::LocalUser>(u);
    });
    // The builder shares the fixture's clock, so the times it stamps can be compared exactly with
    // AdjustedNow().
    builder = Conversation::NewConversation(nullptr, syncerQueue, eventQueue, nullptr, nullptr, self_,
                                            ConversationOptions{clock, nullptr});
    builder->SetLoginUserID("u1");
    builder->SetPlatform(5);
    builder->SetSelfSenderAvatar("prov-1", "key-1");
    // The data directory lies one level below the test's own directory. Files placed beside it are
    // therefore outside the data directory but still inside the test's area.
    dataDir = dir_ / "data";
    fs::create_directories(dataDir / "sub");
    builder->SetDataDir(dataDir.string());
    for (const char* name : {"picture.png", "snapshot.jpg", "voice.MP3", "clip.mp4", "notes.txt"}) {
      fs::copy_file(SampleFile(name), dataDir / name);
    }
  }
  // The builder holds the fixture's queues and clock, so it is released before the base class
  // takes those down.
  void TearDown() override {
    builder.reset();
    EngineFixture::TearDown();
  }

  // Applies the same process-wide server correction as the builders, so a correction already in
  // place does not break the comparison.
  int64_t AdjustedNow() const { return timeutil::ProcessServerClock().AdjustedNowUnixMilli(*clock); }
  std::string InData(const std::string& name) const { return (dataDir / name).string(); }
  // Where a full-path builder copies its source.
  std::string CopyOf(const std::string& source) const { return utils::FileTmpPath(source, dataDir.string()); }

  std::shared_ptr<user::User> self_;
  std::shared_ptr<Conversation> builder;
  fs::path dataDir;
};

// The sender's basic fields; the builder leaves every addressing field to the send path.
void ExpectBasicFields(const MsgStruct& m, int32_t contentType, int64_t now) {
  EXPECT_EQ(m.CreateTime, now);
  EXPECT_EQ(m.SendTime, now);
  EXPECT_FALSE(m.IsRead);
  // New messages start with status 1. The forward test below shows that a message needs status 2
  // before it can be forwarded.
  EXPECT_EQ(m.Status, 1);
  EXPECT_EQ(m.SendID, "u1");
  EXPECT_EQ(m.SenderNickname, "Me");
  EXPECT_EQ(m.ProviderId, "prov-1");
  EXPECT_EQ(m.ObjectKey, "key-1");
  EXPECT_EQ(m.ClientMsgID.size(), 32u);
  EXPECT_EQ(m.MsgFrom, 100);
  EXPECT_EQ(m.ContentType, contentType);
  EXPECT_EQ(m.SenderPlatformID, 5);
  EXPECT_EQ(m.RecvID, "");
  EXPECT_EQ(m.GroupID, "");
  EXPECT_EQ(m.SessionType, 0);
  EXPECT_EQ(m.SpaceId, "");
  EXPECT_EQ(m.Seq, 0);
}

TEST_F(MessageBuilders, EveryBuilderFillsTheBasicFieldsAndOnlyThreeSetContent) {
  // Moves the clock 50 years ahead, so a builder that read the system time instead of the injected
  // clock would fail the time checks by a wide margin.
  clock->JumpWall(std::chrono::hours(24 * 365 * 50));
  const auto ctx = Ctx();
  MsgStruct quoted;
  quoted.ClientMsgID = "quoted-1";
  struct Case {
    const char* name;
    std::function<BuiltMsg()> build;
    int32_t contentType;
    bool setsContent;
  };
  // The builds are stored as functions, so each runs under its own trace name. Among the file
  // builders only the relative one fills Content; the full-path and URL forms leave it empty, as
  // do the picture, sound and video builders.
  const std::vector<Case> cases = {
      {"text", [&] { return builder->CreateTextMessage(ctx, "hi"); }, 101, false},
      {"advanced text",
       [&] {
         return builder->CreateAdvancedTextMessage(ctx, "hi", {sdk_struct::MessageEntity{"bold", 0, 2, "", ""}});
       },
       117, false},
      {"at text",
       [&] {
         return builder->CreateTextAtMessage(ctx, "@u2 hi", {"u2"}, {{"u2", "Two"}}, &quoted);
       },
       106, false},
      {"location", [&] { return builder->CreateLocationMessage(ctx, "t", "d", 1.5, 2.5); }, 109, false},
      {"custom", [&] { return builder->CreateCustomMessage(ctx, "data", "ext", "desc"); }, 110, false},
      {"card",
       [&] {
         return builder->CreateCardMessage(ctx, sdk_struct::CardElem{"u3", "Three", {}, ""});
       },
       108, false},
      {"picture by URL", [&] { return builder->CreateImageMessageByURL(ctx, "/p.png", {}, {}, {}); }, 102, false},
      {"sound by URL", [&] { return builder->CreateSoundMessageByURL(ctx, {}); }, 103, false},
      {"video by URL", [&] { return builder->CreateVideoMessageByURL(ctx, {}); }, 104, false},
      {"file by URL", [&] { return builder->CreateFileMessageByURL(ctx, {}); }, 105, false},
      {"picture full path", [&] { return builder->CreateImageMessageFromFullPath(ctx, SampleFile("picture.png")); },
       102, false},
      {"sound full path", [&] { return builder->CreateSoundMessageFromFullPath(ctx, SampleFile("voice.MP3"), 7); }, 103,
       false},
      {"video full path",
       [&] { return builder->CreateVideoMessageFromFullPath(ctx, SampleFile("clip.mp4"), "mp4", 9, ""); }, 104, false},
      {"file full path", [&] { return builder->CreateFileMessageFromFullPath(ctx, SampleFile("notes.txt"), "n"); }, 105,
       false},
      {"picture relative", [&] { return builder->CreateImageMessage(ctx, "picture.png"); }, 102, false},
      {"sound relative", [&] { return builder->CreateSoundMessage(ctx, "voice.MP3", 7); }, 103, false},
      {"video relative", [&] { return builder->CreateVideoMessage(ctx, "clip.mp4", "mp4", 9, ""); }, 104, false},
      {"file relative", [&] { return builder->CreateFileMessage(ctx, "notes.txt", "n"); }, 105, true},
      {"merger", [&] { return builder->CreateMergerMessage(ctx, {quoted}, "title", {"line"}); }, 107, true},
      {"face", [&] { return builder->CreateFaceMessage(ctx, 3, "smile"); }, 115, true},
  };
  std::set<std::string> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = c.build();
    ASSERT_TRUE(m) << errs::Text(m.error());
    // The expected time is read after the message is built, so the exact match needs a clock that
    // does not advance between the two.
    ExpectBasicFields(*m, c.contentType, AdjustedNow());
    EXPECT_EQ(!m->Content.empty(), c.setsContent) << m->Content;
    // Identifiers are collected over the builders and not within one of them, so a repeated id
    // makes the set smaller than the list of cases.
    ids.insert(m->ClientMsgID);
  }
  EXPECT_EQ(ids.size(), cases.size()) << "every message gets a client id of its own";
}

TEST_F(MessageBuilders, AtTextAcceptsTenMentionsAndRefusesElevenOrAnEmptyText) {
  std::vector<std::string> ten;
  // Fills m0 to m9, exactly the ten mentions that are still accepted; adding m10 further down
  // makes eleven and is refused with code 10002.
  for (int i = 0; i < 10; ++i) ten.push_back("m" + std::to_string(i));
  MsgStruct quoted;
  quoted.ClientMsgID = "quoted-1";
  // Ten users are mentioned but only one has display information. The two lists are stored as
  // given and need not have the same length.
  auto ok = builder->CreateTextAtMessage(Ctx(), "@all", ten, {{"m0", "Zero"}}, &quoted);
  ASSERT_TRUE(ok) << errs::Text(ok.error());
  ASSERT_TRUE(ok->AtTextElem);
  EXPECT_EQ(ok->AtTextElem->Text, "@all");
  EXPECT_EQ(ok->AtTextElem->AtUserList, ten);
  ASSERT_EQ(ok->AtTextElem->AtUsersInfo.size(), 1u);
  EXPECT_EQ(ok->AtTextElem->AtUsersInfo[0].GroupNickname, "Zero");
  ASSERT_TRUE(ok->AtTextElem->QuoteMessage);
  EXPECT_EQ(ok->AtTextElem->QuoteMessage->ClientMsgID, "quoted-1");
  auto noQuote = builder->CreateTextAtMessage(Ctx(), "x", {}, {}, nullptr);
  ASSERT_TRUE(noQuote);
  // A null quote leaves the field unset, so a reader must test it before using it.
  EXPECT_FALSE(noQuote->AtTextElem->QuoteMessage);

  auto eleven = ten;
  eleven.push_back("m10");
  auto tooMany = builder->CreateTextAtMessage(Ctx(), "@all", eleven, {}, nullptr);
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(CodeOf(tooMany.error()), 10002);
  auto empty = builder->CreateTextAtMessage(Ctx(), "", {"u2"}, {}, nullptr);
  ASSERT_FALSE(empty);
  EXPECT_NE(errs::Text(empty.error()).find("text can not be empty"), std::string::npos) << errs::Text(empty.error());
}

TEST_F(MessageBuilders, UploadedObjectsAreCopiedWithTheUploadIdAsFallbackObjectId) {
  sdk_struct::VideoBaseInfo video;
  // The upload id is trimmed and moves into VideoObjectId, which the input leaves unset.
  // CoverObjectId holds only blanks, so it counts as missing and SnapshotUUID takes its place.
  video.VideoUUID = "  vid-uuid  ";
  video.SnapshotUUID = "snap-uuid";
  video.CoverObjectId = "  ";
  video.VideoPath = "/v.mp4";
  video.VideoProviderId = "vp";
  video.CoverProviderId = "cp";
  video.CoverObjectKey = "ck";
  video.VideoURL = "https://o/v";
  video.VideoType = "mp4";
  video.VideoSize = 100;
  video.Duration = 12;
  video.SnapshotPath = "/s.jpg";
  video.SnapshotSize = 50;
  video.SnapshotURL = "https://o/s";
  video.SnapshotWidth = 5;
  video.SnapshotHeight = 9;
  video.SnapshotType = "image/jpeg";
  auto v = builder->CreateVideoMessageByURL(Ctx(), video);
  ASSERT_TRUE(v);
  // The expectation is the input with just the four identifier fields changed. Comparing the
  // serialised forms then checks that the other written fields were carried over unaltered,
  // including any added later.
  auto want = video;
  want.VideoObjectId = "vid-uuid";
  want.CoverObjectId = "snap-uuid";
  want.VideoUUID.clear();
  want.SnapshotUUID.clear();
  EXPECT_EQ(jsonx::Write(*v->VideoElem), jsonx::Write(want));

  struct Case {
    const char* name;
    std::string objectId, uuid, wantObjectId;
  };
  // An object id wins over the upload id, and whichever is used is trimmed. The upload id is
  // cleared in the result in all three cases, even when it was not needed.
  for (const Case& c : std::vector<Case>{{"upload id only", "", " up-1 ", "up-1"},
                                         {"object id wins", " obj-1 ", "up-1", "obj-1"},
                                         {"neither", " ", "", ""}}) {
    SCOPED_TRACE(c.name);
    sdk_struct::SoundBaseInfo sound;
    sound.ObjectId = c.objectId;
    sound.UUID = c.uuid;
    sound.SoundPath = "/s.mp3";
    sound.DataSize = 31;
    sound.Duration = 4;
    sound.SoundType = "audio/mp3";
    sound.SourceURL = "https://o/s";
    auto s = builder->CreateSoundMessageByURL(Ctx(), sound);
    ASSERT_TRUE(s);
    auto wantSound = sound;
    wantSound.ObjectId = c.wantObjectId;
    wantSound.UUID.clear();
    EXPECT_EQ(jsonx::Write(*s->SoundElem), jsonx::Write(wantSound));

    sdk_struct::FileBaseInfo file;
    file.ObjectId = c.objectId;
    file.UUID = c.uuid;
    file.FileName = "a.txt";
    file.FileSize = 27;
    file.FileType = "text/plain";
    auto f = builder->CreateFileMessageByURL(Ctx(), file);
    ASSERT_TRUE(f);
    auto wantFile = file;
    wantFile.ObjectId = c.wantObjectId;
    wantFile.UUID.clear();
    EXPECT_EQ(jsonx::Write(*f->FileElem), jsonx::Write(wantFile));
  }

  // These are filled by position, so a change in the field order of PictureBaseInfo would shift
  // the values. The three pictures differ in id, size and URL, so a mix-up between source, big and
  // snapshot would show.
  sdk_struct::PictureBaseInfo source{"o1", "p1", "k1", "md5", "uuid-1", "image/png", 80, 6, 4, "https://o/1"};
  sdk_struct::PictureBaseInfo big{"o2", "p2", "k2", "", "", "image/png", 90, 60, 40, "https://o/2"};
  sdk_struct::PictureBaseInfo snapshot{"o3", "p3", "k3", "", "", "image/png", 10, 3, 2, "https://o/3"};
  auto p = builder->CreateImageMessageByURL(Ctx(), "/local/p.png", source, big, snapshot);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->PictureElem->SourcePath, "/local/p.png");
  EXPECT_EQ(jsonx::Write(*p->PictureElem->SourcePicture), jsonx::Write(source)) << "the upload id of a picture stays";
  EXPECT_EQ(jsonx::Write(*p->PictureElem->BigPicture), jsonx::Write(big));
  EXPECT_EQ(jsonx::Write(*p->PictureElem->SnapshotPicture), jsonx::Write(snapshot));
}

TEST_F(MessageBuilders, AMissingSourceFailsBeforeAnythingAndNoCopyIsMade) {
  // The path is never created, so every builder below has a source that does not exist.
  const std::string missing = (dir_ / "gone.png").string();
  struct Case {
    const char* name;
    std::function<BuiltMsg()> build;
  };
  const std::vector<Case> cases = {
      {"picture", [&] { return builder->CreateImageMessageFromFullPath(Ctx(), missing); }},
      {"sound", [&] { return builder->CreateSoundMessageFromFullPath(Ctx(), missing, 1); }},
      {"video", [&] { return builder->CreateVideoMessageFromFullPath(Ctx(), missing, "mp4", 1, ""); }},
      {"video snapshot",
       [&] { return builder->CreateVideoMessageFromFullPath(Ctx(), SampleFile("clip.mp4"), "mp4", 1, missing); }},
      {"file", [&] { return builder->CreateFileMessageFromFullPath(Ctx(), missing, "gone"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = c.build();
    ASSERT_FALSE(m);
    // The copy's own failure: neither a size read nor the image probe ran.
    EXPECT_NE(errs::Text(m.error()).find("open " + missing), std::string::npos) << errs::Text(m.error());
    EXPECT_EQ(errs::Text(m.error()).find("image file"), std::string::npos) << errs::Text(m.error());
    EXPECT_FALSE(fs::exists(CopyOf(missing)));
  }
}

TEST_F(MessageBuilders, AFullPathIsCopiedBesideTheDataDirectoryAndDescribedFromTheFile) {
  const std::string png = SampleFile("picture.png");
  auto p = builder->CreateImageMessageFromFullPath(Ctx(), png);
  ASSERT_TRUE(p) << errs::Text(p.error());
  // The data directory's text and the digest joined as they are: a file next to the directory.
  const std::string copy = CopyOf(png);
  EXPECT_EQ(copy.rfind(dataDir.string(), 0), 0u);
  EXPECT_NE(copy[dataDir.string().size()], '/');
  EXPECT_EQ(fs::path(copy).parent_path(), dir_);
  EXPECT_EQ(fs::path(copy).extension(), ".png");
  // Comparing the bytes shows that the copy is complete, beyond having the right name.
  EXPECT_EQ(FileBytes(copy), FileBytes(png));
  EXPECT_EQ(p->PictureElem->SourcePath, png) << "the message names the source, not the copy";
  ASSERT_TRUE(p->PictureElem->SourcePicture);
  // Width, height and type are read from the picture itself; the caller passes only the path.
  EXPECT_EQ(p->PictureElem->SourcePicture->Width, 6);
  EXPECT_EQ(p->PictureElem->SourcePicture->Height, 4);
  EXPECT_EQ(p->PictureElem->SourcePicture->Type, "image/png");

  // The text file exists and can be copied, so the failure comes from decoding it as a picture.
  // The two spaces in the expected text are part of the message.
  auto notPicture = builder->CreateImageMessageFromFullPath(Ctx(), SampleFile("notes.txt"));
  ASSERT_FALSE(notPicture);
  EXPECT_NE(errs::Text(notPicture.error()).find("image file  decode err"), std::string::npos)
      << errs::Text(notPicture.error());

  // The full-path form uses the extension as it stands, giving "MP3", whereas the relative form
  // further down turns the same name into "audio/mp3". Code that reads SoundType has to accept
  // both.
  auto s = builder->CreateSoundMessageFromFullPath(Ctx(), SampleFile("voice.MP3"), 7);
  ASSERT_TRUE(s) << errs::Text(s.error());
  EXPECT_EQ(s->SoundElem->SoundType, "MP3") << "own letter case, no audio/ prefix";
  EXPECT_EQ(s->SoundElem->SoundPath, SampleFile("voice.MP3"));
  EXPECT_EQ(s->SoundElem->DataSize, static_cast<int64_t>(fs::file_size(SampleFile("voice.MP3"))));
  EXPECT_EQ(s->SoundElem->Duration, 7);

  // The display name is the caller's and is independent of the file's own name; only the size is
  // read from the file.
  auto f = builder->CreateFileMessageFromFullPath(Ctx(), SampleFile("notes.txt"), "Notes");
  ASSERT_TRUE(f) << errs::Text(f.error());
  EXPECT_EQ(f->FileElem->FilePath, SampleFile("notes.txt"));
  EXPECT_EQ(f->FileElem->FileName, "Notes");
  EXPECT_EQ(f->FileElem->FileSize, static_cast<int64_t>(fs::file_size(SampleFile("notes.txt"))));
}

TEST_F(MessageBuilders, AVideoHasSnapshotFieldsOnlyWithASnapshot) {
  const std::string clip = SampleFile("clip.mp4");
  const std::string jpg = SampleFile("snapshot.jpg");
  // An empty snapshot path means no snapshot: its fields stay at their zero values and no copy of
  // one is logged.
  auto bare = builder->CreateVideoMessageFromFullPath(Ctx(), clip, "video/mp4", 9, "");
  ASSERT_TRUE(bare) << errs::Text(bare.error());
  const auto& v = *bare->VideoElem;
  EXPECT_EQ(v.VideoPath, clip);
  EXPECT_EQ(v.VideoType, "video/mp4");
  EXPECT_EQ(v.Duration, 9);
  EXPECT_EQ(v.VideoSize, static_cast<int64_t>(fs::file_size(clip)));
  EXPECT_EQ(v.SnapshotPath, "");
  EXPECT_EQ(v.SnapshotWidth, 0);
  EXPECT_EQ(v.SnapshotHeight, 0);
  EXPECT_EQ(v.SnapshotSize, 0);
  EXPECT_EQ(Records("videoFullPath dstFile").size(), 1u);
  EXPECT_TRUE(Records("snapshotFullPath dstFile").empty());

  auto withSnapshot = builder->CreateVideoMessageFromFullPath(Ctx(), clip, "video/mp4", 9, jpg);
  ASSERT_TRUE(withSnapshot) << errs::Text(withSnapshot.error());
  EXPECT_EQ(withSnapshot->VideoElem->SnapshotPath, jpg);
  EXPECT_EQ(withSnapshot->VideoElem->SnapshotWidth, 5);
  EXPECT_EQ(withSnapshot->VideoElem->SnapshotHeight, 9);
  EXPECT_EQ(withSnapshot->VideoElem->SnapshotSize, static_cast<int64_t>(fs::file_size(jpg)));
  EXPECT_TRUE(fs::exists(CopyOf(jpg)));
  // The first call logged no snapshot copy, so the count of one belongs to this call.
  EXPECT_EQ(Records("snapshotFullPath dstFile").size(), 1u);

  // The text file can be opened as a snapshot but is no picture. A bad snapshot fails the message
  // instead of yielding a video without one.
  auto badSnapshot = builder->CreateVideoMessageFromFullPath(Ctx(), clip, "video/mp4", 9, SampleFile("notes.txt"));
  ASSERT_FALSE(badSnapshot);
  EXPECT_EQ(Records("getImageInfo err:").size(), 1u);
}

TEST_F(MessageBuilders, RelativePathsNameFilesInsideTheDataDirectoryOnly) {
  auto s = builder->CreateSoundMessage(Ctx(), "voice.MP3", 3);
  ASSERT_TRUE(s) << errs::Text(s.error());
  EXPECT_EQ(s->SoundElem->SoundType, "audio/mp3");
  EXPECT_EQ(s->SoundElem->SoundPath, InData("voice.MP3"));
  EXPECT_EQ(s->SoundElem->DataSize, static_cast<int64_t>(fs::file_size(InData("voice.MP3"))));
  EXPECT_TRUE(s->Content.empty());
  // Without an extension there is no type to name, so SoundType stays empty and is not a bare
  // "audio/".
  fs::copy_file(InData("voice.MP3"), dataDir / "sub" / "bare");
  auto noExtension = builder->CreateSoundMessage(Ctx(), "sub/bare", 3);
  ASSERT_TRUE(noExtension);
  EXPECT_EQ(noExtension->SoundElem->SoundType, "");

  auto f = builder->CreateFileMessage(Ctx(), "notes.txt", "Notes");
  ASSERT_TRUE(f) << errs::Text(f.error());
  const auto content = nlohmann::json::parse(f->Content);
  EXPECT_EQ(content.at("filePath"), InData("notes.txt"));
  EXPECT_EQ(content.at("fileName"), "Notes");
  EXPECT_EQ(content.at("fileSize"), fs::file_size(InData("notes.txt")));
  // Content is the serialised file element, so the two have to be written from the same values and
  // must not drift apart.
  EXPECT_EQ(f->Content, jsonx::Write(*f->FileElem));

  auto p = builder->CreateImageMessage(Ctx(), "picture.png");
  ASSERT_TRUE(p) << errs::Text(p.error());
  EXPECT_EQ(p->PictureElem->SourcePath, InData("picture.png"));
  EXPECT_EQ(p->PictureElem->SourcePicture->Type, "image/png");
  EXPECT_EQ(p->PictureElem->SourcePicture->Width, 6);

  // The snapshot path is resolved against the data directory just like the video path, and the
  // height 9 is read from that file.
  auto v = builder->CreateVideoMessage(Ctx(), "clip.mp4", "video/mp4", 5, "snapshot.jpg");
  ASSERT_TRUE(v) << errs::Text(v.error());
  EXPECT_EQ(v->VideoElem->VideoPath, InData("clip.mp4"));
  EXPECT_EQ(v->VideoElem->SnapshotPath, InData("snapshot.jpg"));
  EXPECT_EQ(v->VideoElem->SnapshotHeight, 9);
  EXPECT_EQ(v->VideoElem->VideoSize, static_cast<int64_t>(fs::file_size(InData("clip.mp4"))));
  // The path is inside the data directory but names no file, so this fails when the video is read
  // and leaves one log record, not a refusal of the path.
  auto noVideo = builder->CreateVideoMessage(Ctx(), "missing.mp4", "video/mp4", 5, "");
  ASSERT_FALSE(noVideo);
  EXPECT_EQ(Records("get video file error").size(), 1u);
  // No copy is made for a relative path.
  EXPECT_FALSE(fs::exists(CopyOf(InData("clip.mp4"))));

  // A leading slash and a step back that stays inside still name the data directory's files.
  for (const std::string path : {"/voice.MP3", "sub/../voice.MP3", "./voice.MP3"}) {
    auto inside = builder->CreateSoundMessage(Ctx(), path, 1);
    ASSERT_TRUE(inside) << path << ": " << errs::Text(inside.error());
    EXPECT_EQ(inside->SoundElem->SoundPath, InData("voice.MP3")) << path;
  }

  // A file beside the data directory that only a missing separator or a step out would reach.
  std::ofstream(dir_ / "dataleak.txt") << "outside";
  // The file really exists, so a path that stepped out would find something to open. The refusals
  // below therefore cannot be mistaken for a missing file.
  std::ofstream(dir_ / "secret.txt") << "outside";
  struct Case {
    const char* name;
    std::function<BuiltMsg(const std::string&)> build;
  };
  // Every builder that takes a relative path is listed, with the snapshot as a case of its own
  // because it is a second path in the same call. A new relative-path builder belongs here too.
  const std::vector<Case> builders = {
      {"picture", [&](const std::string& p) { return builder->CreateImageMessage(Ctx(), p); }},
      {"sound", [&](const std::string& p) { return builder->CreateSoundMessage(Ctx(), p, 1); }},
      {"video", [&](const std::string& p) { return builder->CreateVideoMessage(Ctx(), p, "mp4", 1, ""); }},
      {"video snapshot",
       [&](const std::string& p) {
         // An empty snapshot path is no snapshot at all.
         return builder->CreateVideoMessage(Ctx(), "clip.mp4", "mp4", 1, p.empty() ? "." : p);
       }},
      {"file", [&](const std::string& p) { return builder->CreateFileMessage(Ctx(), p, "x"); }},
  };
  for (const auto& b : builders) {
    // "sub/../../secret.txt" goes into sub, back to the data directory and then one level out, so
    // checking only the start of the path would miss it. The empty path and "." name the data
    // directory itself, which is refused as well.
    for (const std::string path : {"../secret.txt", "sub/../../secret.txt", "", ".", "/.."}) {
      SCOPED_TRACE(std::string(b.name) + " " + path);
      auto refused = b.build(path);
      ASSERT_FALSE(refused);
      // Code 10002 marks a refused path; a file that is merely missing gives an error without a
      // code, as the check after the loop shows.
      EXPECT_EQ(CodeOf(refused.error()), 10002);
      EXPECT_NE(errs::Text(refused.error()).find("path outside data directory"), std::string::npos)
          << errs::Text(refused.error());
    }
  }
  // "leak.txt" joined without a separator would have named <dir>/dataleak.txt.
  auto noSeparator = builder->CreateFileMessage(Ctx(), "leak.txt", "x");
  ASSERT_FALSE(noSeparator);
  EXPECT_EQ(CodeOf(noSeparator.error()), 0) << "a plain missing file, not a refusal";
}

TEST_F(MessageBuilders, MergeAndFaceCarryTheirElementAsContent) {
  MsgStruct first;
  first.ClientMsgID = "m-1";
  first.TextElem.emplace().Text = "one";
  MsgStruct second;
  second.ClientMsgID = "m-2";
  // The merged element nests the complete messages, so the identifier and text of the first can be
  // read back from Content. The abstract lines are stored as passed and are not derived from the
  // messages.
  auto merged = builder->CreateMergerMessage(Ctx(), {first, second}, "Chat history", {"A: one", "B: two"});
  ASSERT_TRUE(merged);
  const auto content = nlohmann::json::parse(merged->Content);
  EXPECT_EQ(content.at("title"), "Chat history");
  // A braced list of plain strings becomes a JSON array. The face check below becomes an object,
  // because each of its entries is a pair that starts with a string.
  EXPECT_EQ(content.at("abstractList"), nlohmann::json({"A: one", "B: two"}));
  ASSERT_EQ(content.at("multiMessage").size(), 2u);
  EXPECT_EQ(content.at("multiMessage")[0].at("clientMsgID"), "m-1");
  EXPECT_EQ(content.at("multiMessage")[0].at("textElem").at("text"), "one");
  EXPECT_EQ(merged->Content, jsonx::Write(*merged->MergeElem));

  auto face = builder->CreateFaceMessage(Ctx(), 4, "wave");
  ASSERT_TRUE(face);
  EXPECT_EQ(nlohmann::json::parse(face->Content), nlohmann::json({{"index", 4}, {"data", "wave"}}));
  EXPECT_EQ(face->FaceElem->Index, 4);
}

TEST_F(MessageBuilders, ForwardRenewsTheCallersSentRecordAndRefusesOthers) {
  // The record differs from what the builder would stamp in sender, platform, origin, times and
  // read mark, so each renewed field is visible afterwards.
  MsgStruct stored;
  stored.ClientMsgID = "orig-1";
  stored.ServerMsgID = "srv-1";
  stored.SendID = "u2";
  stored.RecvID = "u1";
  stored.GroupID = "g1";
  stored.SessionType = 101;
  stored.SpaceId = "s9";
  stored.ContentType = 101;
  stored.Content = R"({"text":"forward me"})";
  stored.TextElem.emplace().Text = "forward me";
  stored.Seq = 44;
  stored.IsRead = true;
  stored.SenderNickname = "Two";
  stored.SenderPlatformID = 2;
  stored.MsgFrom = 200;
  stored.CreateTime = stored.SendTime = 1000;

  // Of the statuses tried in this test only 2 is accepted. Refusal has to come before any field is
  // renewed, because the call works on the caller's record directly.
  for (int32_t status : {1, 3, 4, 6}) {
    auto failed = stored;
    failed.Status = status;
    auto refused = builder->CreateForwardMessage(Ctx(), &failed);
    ASSERT_FALSE(refused) << status;
    // The returned error is wrapped, so its cause is taken out before the exact text is compared.
    EXPECT_EQ(errs::Text(errs::Unwrap(refused.error())), "only send success message can be Forward");
    EXPECT_EQ(failed.ClientMsgID, "orig-1") << "a refused record stays as it was";
  }
  EXPECT_EQ(Records("only send success message can be Forward").size(), 4u);

  stored.Status = 2;
  // The argument is changed in place: new client id, sender fields and times, and Seq drops from
  // 44 to 0. A caller that still needs the original has to copy it first.
  auto forwarded = builder->CreateForwardMessage(Ctx(), &stored);
  ASSERT_TRUE(forwarded) << errs::Text(forwarded.error());
  EXPECT_NE(stored.ClientMsgID, "orig-1");
  EXPECT_EQ(stored.Seq, 0);
  // The status stays 2 and does not go back to the 1 that a newly built message starts with.
  EXPECT_EQ(stored.Status, 2);
  EXPECT_EQ(stored.SendID, "u1");
  EXPECT_EQ(stored.SenderNickname, "Me");
  EXPECT_EQ(stored.SenderPlatformID, 5);
  EXPECT_EQ(stored.MsgFrom, 100);
  EXPECT_FALSE(stored.IsRead);
  EXPECT_EQ(stored.CreateTime, AdjustedNow());
  // What the message says and where it went stay.
  EXPECT_EQ(stored.ContentType, 101);
  EXPECT_EQ(stored.Content, R"({"text":"forward me"})");
  EXPECT_EQ(stored.TextElem->Text, "forward me");
  // The addressing fields still point to the original conversation, so whoever sends the forwarded
  // message has to set its new target.
  EXPECT_EQ(stored.RecvID, "u1");
  EXPECT_EQ(stored.GroupID, "g1");
  EXPECT_EQ(stored.SessionType, 101);
  EXPECT_EQ(stored.SpaceId, "s9");
  EXPECT_EQ(jsonx::Write(*forwarded), jsonx::Write(stored)) << "the result is the caller's record";
}

// Blanks include tabs and line breaks, so "\t b \n" counts as "b" and comes before the later "c".
// When no candidate has text, or there are none at all, the result is an empty string.
TEST(FirstNonEmptyStr, TakesTheFirstNonBlankTrimmed) {
  EXPECT_EQ(firstNonEmptyStr({"", "  ", "\t b \n", "c"}), "b");
  EXPECT_EQ(firstNonEmptyStr({" a ", "b"}), "a");
  EXPECT_EQ(firstNonEmptyStr({" ", ""}), "");
  EXPECT_EQ(firstNonEmptyStr({}), "");
}

}  // namespace
}  // namespace pc::conversation_msg::testing
