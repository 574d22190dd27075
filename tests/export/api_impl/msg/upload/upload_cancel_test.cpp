// The upload-cancel registry and the cancelled marks, as the send road and the host's cancel use
// them from different tasks.
#include <gtest/gtest.h>

#include <thread>

#include "export/api_impl/msg/upload/upload_cancel.h"

namespace pc::api_impl::msg_upload {
namespace {

TEST(UploadCancel, ACancelClosesTheRunningSendOnce) {
  auto signal = registerUploadCancel(" m-1 ");
  EXPECT_FALSE(signal->Closed());
  EXPECT_TRUE(cancelUploadTask("m-1"));
  EXPECT_TRUE(signal->Closed());
  EXPECT_FALSE(cancelUploadTask("m-1"));  // removed before it was closed
  EXPECT_TRUE(releaseUploadCancel("m-1", signal));
}

TEST(UploadCancel, ALaterSendOfTheIdKeepsItsOwnRegistration) {
  auto first = registerUploadCancel("m-2");
  auto second = registerUploadCancel("m-2");
  removeUploadCancel("m-2", first);  // the first road ends late
  EXPECT_TRUE(cancelUploadTask("m-2"));
  EXPECT_TRUE(second->Closed());
  EXPECT_FALSE(first->Closed());
}

TEST(UploadCancel, OnceReleasedASendCannotBeStopped) {
  auto signal = registerUploadCancel("m-3");
  EXPECT_FALSE(releaseUploadCancel("m-3", signal));
  EXPECT_FALSE(cancelAndMarkUpload("m-3"));
  EXPECT_FALSE(signal->Closed());
  EXPECT_TRUE(isUploadCancelled("m-3"));
  clearUploadCancelled("m-3");
}

TEST(UploadCancel, AMarkLastsUntilTheNextSendRegisters) {
  markUploadCancelled(" m-4 ");
  EXPECT_TRUE(isUploadCancelled("m-4"));
  auto signal = registerUploadCancel("m-4");
  EXPECT_FALSE(isUploadCancelled("m-4"));
  EXPECT_TRUE(cancelAndMarkUpload("m-4"));
  EXPECT_TRUE(isUploadCancelled("m-4"));
  clearUploadCancelled("m-4");
  EXPECT_FALSE(isUploadCancelled("m-4"));
  // Blank ids are never marked nor found.
  markUploadCancelled("  ");
  EXPECT_FALSE(isUploadCancelled(""));
  auto blank = registerUploadCancel("");
  EXPECT_FALSE(cancelUploadTask(""));
  EXPECT_FALSE(blank->Closed());
}

TEST(UploadCancel, AWaiterWakesWhenTheSignalCloses) {
  auto signal = registerUploadCancel("m-5");
  std::thread canceller([] { cancelUploadTask("m-5"); });
  EXPECT_TRUE(signal->WaitClosed(std::chrono::seconds(30)));
  canceller.join();
  EXPECT_FALSE(signal->Close());  // already closed
}

}  // namespace
}  // namespace pc::api_impl::msg_upload
