// The element calls of the host over stored messages: the local shortcut, the download seam,
// save-as copies and their refusals, copies, and download cancels.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "export/api_impl/msg/progress/transfer_progress.h"
#include "export/api_impl/msg/send/send_road.h"
#include "export/api_impl/msg/transfer/transfer_calls.h"
#include "transfer_engine_fixture.h"

namespace pc::api_impl::msg_transfer::engine_test {
namespace {

// Drives the download, copy and cancel calls with JSON parameters and reads the answer's code and
// data next to what the media fake recorded. Stored sends a file message and waits for status 2,
// so that later calls find its row and local path in the database. Opt names the message and
// element, and the tests add further members to it, such as a whole message under msg for an id
// that was not stored. A download by the fake shows as a path made of /cas/downloaded- and the
// message id.
class TransferCallsOnTheEngine : public TransferEngineTest {
 protected:
  // A file message stored and sent, its local copy at `path`.
  void Stored(const std::string& msgId, const std::string& path, const std::string& objectId = "obj-up") {
    auto m = FileMsg(msgId, path);
    // With an object id already set, the local path survives the send; the tests below expect that
    // very path in the answers.
    m->fileElem->objectId = objectId;
    ccontext::NotifySpaceBinding space("main");
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(Errs(msg_send::sendVYMessage(real_.core.get(), "t-send", m)), "");
    ASSERT_TRUE(WaitStatus(msgId, 2));
  }
  // The default element type 6 is the one FileMsg gives its messages.
  static json Opt(const std::string& msgId, int elemType = 6) {
    return json{{"msgId", msgId}, {"convId", "peer-e"}, {"convType", 100}, {"spaceId", "main"}, {"elemType", elemType}};
  }
};

TEST_F(TransferCallsOnTheEngine, AUsableLocalCopyIsAnsweredWithoutDownload) {
  const std::string path = File("local.pdf", 12);
  Stored("m-local", path);
  const auto answer = Call(&MsgDownloadElem, Opt("m-local"));
  ASSERT_TRUE(answer.ok) << answer.text();
  EXPECT_EQ(json::parse(answer.data)["path"], path);
  EXPECT_TRUE(media_->downloads.empty());
  EXPECT_EQ(media_->readonly, std::vector<std::string>{path});

  // Gone from its place: the element download takes over.
  sfs::remove(path);
  // The stored row still names the removed file, so the call has to look at the disk and cannot
  // rely on the row alone.
  const auto fetched = Call(&MsgDownloadElem, Opt("m-local"));
  ASSERT_TRUE(fetched.ok) << fetched.text();
  EXPECT_EQ(json::parse(fetched.data)["path"], "/cas/downloaded-m-local");
  EXPECT_EQ(media_->downloads, std::vector<std::string>{"m-local"});
}

TEST_F(TransferCallsOnTheEngine, AFolderWhosePathIsAFileIsDownloaded) {
  auto msg = Msg("m-folder", 17);
  // Something exists at this path, but element type 17 needs a folder there, so existence is not
  // enough for the local shortcut.
  msg->folderElem.emplace().localPath = File("not-a-folder", 3);
  msg->folderElem->objectId = "obj-folder";
  json opt = Opt("m-folder", 17);
  // The message travels in the parameters because this test stores none.
  opt["msg"] = json::parse(jsonx::Write(*msg));
  const auto answer = Call(&MsgDownloadElem, opt);
  ASSERT_TRUE(answer.ok) << answer.text();
  EXPECT_EQ(json::parse(answer.data)["path"], "/cas/downloaded-m-folder");
}

TEST_F(TransferCallsOnTheEngine, SaveAsCopiesOnlyADeclaredNameInsideTheChosenFolder) {
  const std::string path = File("orig.pdf", 20);
  Stored("m-save", path);
  // The folder is not created here, so the first copy has to make it.
  const std::string saveDir = (dir_ / "chosen").string();
  auto saveAs = [&](const std::string& name) {
    json opt = Opt("m-save");
    opt["isSaveAs"] = true;
    opt["saveAsDir"] = saveDir;
    opt["newFileName"] = name;
    return Call(&MsgDownloadElem, opt);
  };
  auto copied = saveAs("mine.pdf");
  ASSERT_TRUE(copied.ok) << copied.text();
  EXPECT_EQ(json::parse(copied.data)["path"], saveDir + "/mine.pdf");
  EXPECT_EQ(sfs::file_size(saveDir + "/mine.pdf"), 20u);

  // Without a name nothing is copied and the local path is answered.
  auto unnamed = saveAs("");
  ASSERT_TRUE(unnamed.ok) << unnamed.text();
  EXPECT_EQ(json::parse(unnamed.data)["path"], path);

  // Each name would leave the chosen folder, reach into a subfolder or name a folder itself. Had
  // they been followed, ../x would land beside the chosen folder and a/b would create a, which the
  // two checks after the loop look for.
  for (const char* bad : {"../x", "a/b", "..", "."}) {
    auto refused = saveAs(bad);
    EXPECT_EQ(refused.code, errcode::kArgs) << bad;
  }
  EXPECT_FALSE(sfs::exists(dir_ / "x"));
  EXPECT_FALSE(sfs::exists(saveDir + "/a"));
  // The save-as mark lives only while the call runs.
  EXPECT_FALSE(msg_progress::isSavingAs("m-save"));
}

TEST_F(TransferCallsOnTheEngine, NothingToDownloadFrom) {
  auto msg = Msg("m-empty", 6);
  // The element has a file name but neither a local path nor an object id, so there is no source
  // to copy or download.
  msg->fileElem.emplace().fileName = "x.pdf";
  json opt = Opt("m-empty");
  opt["msg"] = json::parse(jsonx::Write(*msg));
  const auto answer = Call(&MsgDownloadElem, opt);
  EXPECT_EQ(answer.code, errcode::kFileLocal) << answer.text();
}

TEST_F(TransferCallsOnTheEngine, CopyFileReplacesAReadOnlyTargetAndRefusesRelativeOnes) {
  const std::string path = File("src.pdf", 33);
  Stored("m-copy", path);
  // Starts with 1 byte, so the 33 bytes found later prove that the content was replaced.
  const std::string target = File("target.pdf", 1);
  ::chmod(target.c_str(), 0444);
  json opt = Opt("m-copy");
  opt["destPath"] = target;
  const auto answer = Call(&MsgCopyFile, opt);
  ASSERT_TRUE(answer.ok) << answer.text();
  EXPECT_EQ(json::parse(answer.data)["path"], target);
  EXPECT_EQ(sfs::file_size(target), 33u);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits. The mode was 0444 before the call, so the copy must also
  // have made the target writable for its owner.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  opt["destPath"] = "relative.pdf";
  EXPECT_EQ(Call(&MsgCopyFile, opt).code, errcode::kArgs);
  opt["destPath"] = path;  // the source itself
  EXPECT_EQ(Call(&MsgCopyFile, opt).code, errcode::kArgs);
  // Opening the source as its own target for writing would have cut it to nothing, so its size
  // shows the refusal came first.
  EXPECT_EQ(sfs::file_size(path), 33u);
}

TEST_F(TransferCallsOnTheEngine, ADownloadIsCancelledOnlyUnderItsOwnElement) {
  // The running entry and the progress share this key of message, element type and index, so one
  // cancel has to clear both.
  const std::string key = msg_progress::downloadKey("m-dl", 6, 0);
  media_->runningDownloads.insert(key);
  msg_progress::setDownloadProgress(real_.inst.get(), {"n1", "main", "peer-e", 100, "m-dl", 6, 0}, 5, 10);
  // Another element type finds nothing.
  auto other = Call(&MsgCancelDownload, Opt("m-dl", 3));
  ASSERT_TRUE(other.ok) << other.text();
  EXPECT_EQ(other.data, R"({"ok":false})");
  auto own = Call(&MsgCancelDownload, Opt("m-dl", 6));
  EXPECT_EQ(own.data, R"({"ok":true})");
  // The total was 10 before, so 0 shows that the cancel removed the progress as well.
  EXPECT_EQ(msg_progress::downloadProgressOf(key).totalSize, 0);
  // Nothing running any more.
  EXPECT_EQ(Call(&MsgCancelDownload, Opt("m-dl", 6)).data, R"({"ok":false})");
  // Parameters that name no element cancel nothing, and say so.
  EXPECT_EQ(Call(&MsgCancelDownload, json{{"msgId", "m-dl"}, {"msg", 5}, {"convId", "peer-e"}}).data, R"({"ok":false})");
}

}  // namespace
}  // namespace pc::api_impl::msg_transfer::engine_test
