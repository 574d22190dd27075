// Local paths a message names are answered only when this device wrote them or the message is the
// account's own, by the task and by the host's element call; save-as copies land only inside the
// chosen folder.
#include "elem_download_fixture.h"
#include "export/api_impl/msg/elem_download/trusted_path.h"

namespace pc::api_impl::msg_elem_download::elem_testing {
namespace {

TEST_F(ElemDownloadTest, AReceivedMessagesOwnPathIsNotTrustedAndTheUsersFileKeepsItsMode) {
  const std::string plain = Seed("o-peer", {6000});
  const std::string users = UserFile("tax-return.pdf", "the user's own file");
  auto peer = HostMsg("m-peer", 6);
  peer.fileElem.emplace();
  peer.fileElem->fileName = "invoice.pdf";
  peer.fileElem->localPath = users;
  peer.fileElem->path = users;
  peer.fileElem->objectId = "o-peer";
  auto opt = Opt("m-peer");
  opt.msg = peer;

  // Through the host's element call: its ready path refuses, the task downloads.
  const auto answer = Call(opt);
  ASSERT_TRUE(answer.ok) << answer.text();
  const std::string fetched = json::parse(answer.data)["path"];
  EXPECT_NE(fetched, users);
  EXPECT_TRUE(Inside(CasRoot(), fetched)) << fetched;
  EXPECT_EQ(DlReadFile(fetched), plain);
  EXPECT_EQ(ModeOf(users), 0644u);
  EXPECT_EQ(DlReadFile(users), "the user's own file");

  // The task on its own does the same (the object is in the store now).
  auto direct = Run(opt);
  ASSERT_TRUE(direct) << errs::Text(direct.error());
  EXPECT_EQ(*direct, fetched);
  EXPECT_EQ(ModeOf(users), 0644u);
  EXPECT_FALSE(WaitLog("msg-dl- branch=cas_hit msgId=m-peer sub=0 reason=path_missing objectId=o-peer").empty());
}

TEST_F(ElemDownloadTest, AnOwnMessageThatFailedBeforeItsImportStillShowsTheUsersFile) {
  // Not stored under this id: the given message is the one the host shows.
  const std::string users = UserFile("holiday.mov", "the user's own video");
  auto own = HostMsg("m-own", 6, true);
  own.status = 3;
  own.fileElem.emplace();
  own.fileElem->fileName = "holiday.mov";
  own.fileElem->localPath = users;
  auto opt = Opt("m-own");
  opt.msg = own;

  const auto answer = Call(opt);
  ASSERT_TRUE(answer.ok) << answer.text();
  EXPECT_EQ(json::parse(answer.data)["path"], users);
  auto direct = Run(opt);
  ASSERT_TRUE(direct) << errs::Text(direct.error());
  EXPECT_EQ(*direct, users);
  EXPECT_EQ(ModeOf(users), 0644u) << "the user's files are never made read-only";
  EXPECT_EQ(ObjectRequests(), 0u);
}

TEST_F(ElemDownloadTest, APathThisDeviceRecordedIsTrustedForAReceivedMessage) {
  // A save-as copy is recorded with the message; a later call answers it without a request.
  const std::string plain = Seed("o-rec", {3000});
  StoreFileRow("m-rec", "o-rec", "r.txt", 3000);
  const std::string saveDir = (base_ / "chosen").string();
  sfs::create_directories(saveDir);
  auto opt = Opt("m-rec");
  opt.isSaveAs = true;
  opt.saveAsDir = saveDir;
  opt.newFileName = "mine.txt";
  auto saved = Run(opt);
  ASSERT_TRUE(saved) << errs::Text(saved.error());
  EXPECT_EQ(*saved, saveDir + "/mine.txt");
  EXPECT_EQ(DlReadFile(*saved), plain);
  EXPECT_EQ(ModeOf(*saved), 0644u) << "the copy outside the store stays writable";
  EXPECT_EQ(StoredEx("m-rec")->fileLocalPath, *saved);

  const size_t requests = ObjectRequests();
  auto again = Run(Opt("m-rec"));
  ASSERT_TRUE(again) << errs::Text(again.error());
  EXPECT_EQ(*again, *saved);
  EXPECT_EQ(ObjectRequests(), requests);
  EXPECT_TRUE(localMediaPathTrusted(real_.inst.get(), "t", HostMsg("m-rec", 6), *saved)) << "recorded";
  EXPECT_FALSE(localMediaPathTrusted(real_.inst.get(), "t", HostMsg("m-rec", 6), saveDir)) << "only the value itself";
}

TEST_F(ElemDownloadTest, SaveAsWritesOnlyPlainNamesInsideTheChosenFolder) {
  const std::string plain = Seed("o-save", {2500});
  StoreFileRow("m-save", "o-save", "s.bin", 2500);
  const sfs::path saveDir = base_ / "chosen" / "inner";
  sfs::create_directories(saveDir);
  auto withName = [&](const std::string& name, const std::string& dir) {
    auto opt = Opt("m-save");
    opt.isSaveAs = true;
    opt.saveAsDir = dir;
    opt.newFileName = name;
    return opt;
  };
  for (const char* bad : {"../x", "a/b", "..", ".", "a\\b"}) {
    auto refused = Run(withName(bad, saveDir.string()));
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(CodeOf(refused.error()), errcode::kArgs) << bad;
    const auto answer = Call(withName(bad, saveDir.string()));
    EXPECT_EQ(answer.code, errcode::kArgs) << bad;
  }
  EXPECT_EQ(ObjectRequests(), 0u) << "refused before anything was fetched";
  EXPECT_FALSE(sfs::exists(base_ / "chosen" / "x"));
  EXPECT_FALSE(sfs::exists(saveDir / "a"));
  EXPECT_TRUE(sfs::is_empty(saveDir));

  // An empty name or folder makes no copy: the store's path is answered.
  auto unnamed = Run(withName("", saveDir.string()));
  ASSERT_TRUE(unnamed) << errs::Text(unnamed.error());
  EXPECT_TRUE(Inside(CasRoot(), *unnamed)) << *unnamed;
  auto noDir = Run(withName("copy.bin", ""));
  ASSERT_TRUE(noDir) << errs::Text(noDir.error());
  EXPECT_EQ(*noDir, *unnamed);
  EXPECT_TRUE(sfs::is_empty(saveDir));

  // A link at the target is replaced, not followed.
  const std::string victim = UserFile("victim.txt", "keep me");
  sfs::create_symlink(victim, saveDir / "copy.bin");
  auto copied = Run(withName("copy.bin", saveDir.string()));
  ASSERT_TRUE(copied) << errs::Text(copied.error());
  EXPECT_EQ(*copied, (saveDir / "copy.bin").string());
  EXPECT_FALSE(sfs::is_symlink(saveDir / "copy.bin"));
  EXPECT_EQ(DlReadFile(*copied), plain);
  EXPECT_EQ(DlReadFile(victim), "keep me");
}

}  // namespace
}  // namespace pc::api_impl::msg_elem_download::elem_testing
