// The catalog built from an object detail, the object's size read from its summary, which HTTP
// refusals refresh the catalog, and the checked join of part files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "compat/errcode/errcode.h"
#include "export/api_impl/media/cas/layout.h"
#include "export/api_impl/media/object_download/download_catalog.h"
#include "export/api_impl/media/object_download/part_files.h"
#include "export/api_impl/media/object_platform/object_http_error.h"

namespace pc::api_impl::file_object_download {
namespace {

namespace fop = file_object_platform;
using msg_chunk_local_ex::downloadChunkLocal;
using msg_chunk_local_ex::downloadChunkPart;

// Tests the local steps of a download without a server, from an object's detail to the joined
// file. The catalog tests build a detail in memory and compare the order, sizes and addresses
// derived from it. The file tests point the media store at a temporary directory, write part files
// there with the atomic writer, and join them into a destination. That directory source is global,
// so it is set before a staging path is computed and cleared before the directory is deleted.
// Refusals are compared by error code, where 0 stands for an error that carries none.
int32_t ChecksCodeOf(const errs::Error& err) {
  errcode::CompatErrorPtr c;
  return errcode::AsCompatError(err, &c) ? c->Code : 0;
}

// partSize is the same 999 whatever the offset, so a plain size taken from it would stand out.
// Without a url the part has no public address, and the catalog must fall back to the prefix plus
// the key.
fop::objectDetailPart DetailPart(int32_t index, int64_t offset, std::string key, std::string url = {}) {
  fop::objectDetailPart p;
  p.partIndex = index;
  p.partOffset = offset;
  p.partSize = 999;
  p.objectKey = std::move(key);
  if (!url.empty()) p.publicDownloadUrls["default"] = std::move(url);
  return p;
}

TEST(DownloadCatalogFromDetail, SortsByOffsetThenIndexAndSizesThePartsFromTheirOffsets) {
  fop::objectDetailResponse d;
  d.object = {{"providerId", " prov "}, {"originTotalSize", 250}};
  d.downloadUrlPrefixes["default"] = "https://cdn/p/";
  // Listed out of order, with indexes 1 and 2 sharing offset 100, so the index has to settle the
  // tie.
  d.parts = {DetailPart(3, 200, "k3"), DetailPart(2, 100, "k2", " https://direct/2 "), DetailPart(0, 0, "k0"),
             DetailPart(1, 100, "k1")};
  auto c = downloadCatalogFromDetail(" o1 ", d);
  ASSERT_TRUE(c) << errs::Text(c.error());
  EXPECT_EQ(c->objectId, "o1");
  EXPECT_EQ(c->providerId, "prov");
  ASSERT_EQ(c->parts.size(), 4u);
  const int32_t indexes[] = {0, 1, 2, 3};
  // Each size is the next offset minus the part's own: 100-0=100, 100-100=0, 200-100=100. The last
  // part uses the object's total: 250-200=50.
  const int64_t plain[] = {100, 0, 100, 50};
  // A part's own address wins over the prefix and is trimmed; the other three are the prefix
  // followed by the key.
  const char* urls[] = {"https://cdn/p/k0", "https://cdn/p/k1", "https://direct/2", "https://cdn/p/k3"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(c->parts[i].partIndex, indexes[i]);
    EXPECT_EQ(c->parts[i].plainSize, plain[i]) << i;
    EXPECT_EQ(c->parts[i].downloadUrl, urls[i]);
    EXPECT_EQ(c->parts[i].wireSize, 999);
    EXPECT_FALSE(c->parts[i].done);
  }

  // Without the object's size the last part is 0 until measured; the provider may come from a part.
  d.object = nlohmann::json::object();
  // The object no longer names a provider and the other parts have none, so a single part is
  // enough to supply it.
  d.parts[0].providerId = " p-part ";
  auto noSize = downloadCatalogFromDetail("o1", d);
  ASSERT_TRUE(noSize);
  EXPECT_EQ(noSize->parts.back().plainSize, 0);
  EXPECT_EQ(noSize->providerId, "p-part");
}

TEST(DownloadCatalogFromDetail, RefusesDetailsItCannotDownload) {
  // A detail that is accepted as it stands. Each case breaks one thing in a fresh copy, so the
  // refusal can only come from that change. It has no prefix, which is why clearing the part's url
  // leaves no address.
  auto base = [] {
    fop::objectDetailResponse d;
    d.object = {{"providerId", "prov"}};
    d.parts = {DetailPart(0, 0, "k0", "https://direct/0")};
    return d;
  };
  const struct {
    const char* name;
    std::function<void(fop::objectDetailResponse&)> change;
  } cases[] = {
      {"no parts", [](fop::objectDetailResponse& d) { d.parts.clear(); }},
      {"no address and no prefix", [](fop::objectDetailResponse& d) { d.parts[0].publicDownloadUrls.clear(); }},
      {"a blank key", [](fop::objectDetailResponse& d) { d.parts[0].objectKey = " "; }},
      {"no provider anywhere", [](fop::objectDetailResponse& d) { d.object = nlohmann::json::object(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = base();
    c.change(d);
    auto got = downloadCatalogFromDetail("o1", d);
    ASSERT_FALSE(got);
    EXPECT_EQ(ChecksCodeOf(got.error()), errcode::kObjLocal);
  }
}

TEST(OriginTotalSizeFromSummary, ReadsIntegersNumbersAndDecimalText) {
  // Fractions are cut off, so 1234.9 gives 1234, and text must be a whole decimal number once
  // trimmed. Whatever cannot be a size gives 0, including 1e300, which does not fit in 64 bits.
  const struct {
    nlohmann::json summary;
    int64_t size;
  } cases[] = {
      {{{"originTotalSize", 1234}}, 1234},
      {{{"originTotalSize", 1234.9}}, 1234},
      {{{"originTotalSize", " 5000 "}}, 5000},
      {{{"originTotalSize", "12ab"}}, 0},
      {{{"originTotalSize", "0x10"}}, 0},
      {{{"originTotalSize", true}}, 0},
      {{{"originTotalSize", -5}}, 0},
      {{{"originTotalSize", 1e300}}, 0},
      {{{"other", 1}}, 0},
      {nlohmann::json::array(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(originTotalSizeFromSummary(c.summary), c.size) << c.summary.dump();
}

TEST(IsRetryDownloadHTTP, OnlyStaleAddressesRefresh) {
  // The error is wrapped here, so the status must be found through the wrapping and not only on
  // the outermost error.
  for (int s : {400, 403, 404}) EXPECT_TRUE(isRetryDownloadHTTP(errs::WrapMsg(fop::newObjectHTTPError(s, ""), "w")));
  for (int s : {401, 409, 429, 500}) EXPECT_FALSE(isRetryDownloadHTTP(fop::newObjectHTTPError(s, "")));
  // A transport failure carries no HTTP status, so it gives no reason to fetch new addresses.
  EXPECT_FALSE(isRetryDownloadHTTP(errcode::New(errcode::kNetTransport)));
  EXPECT_FALSE(isRetryDownloadHTTP(nullptr));
}

// Gives each test an empty media directory and a destination path. The process id in the directory
// name keeps test processes that run at the same time apart.
class PartJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("pc-part-join-" + std::to_string(::getpid()));
    // Files left by an earlier run could otherwise pass for finished parts.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // The source holds its own copy of the path, so it does not depend on the fixture object.
    media_cas::testing_hooks::SetSharedDirSource([d = dir_.string()] { return d; });
    dest_ = (dir_ / "out" / "joined.bin").string();
  }
  void TearDown() override {
    media_cas::testing_hooks::SetSharedDirSource(nullptr);
    std::filesystem::remove_all(dir_);
  }

  // A part of `size` bytes of `fill` at `offset`, its file written with `fileSize` bytes (-1: none).
  downloadChunkPart Part(int32_t index, int64_t offset, int64_t size, char fill, int64_t fileSize) {
    // The size the catalog declares and the size of the file on disk are separate arguments, so a
    // test can make them disagree.
    downloadChunkPart p;
    p.partIndex = index;
    p.partOffset = offset;
    p.plainSize = size;
    p.objectKey = "obj/" + std::to_string(index);
    if (fileSize >= 0) {
      // EXPECT and not ASSERT, because a fatal assertion returns without a value and this method
      // has to return a part.
      EXPECT_EQ(writePartFileAtomic(media_cas::mediaPartStagingFile("obj", p.objectKey),
                                    std::string(static_cast<size_t>(fileSize), fill)),
                nullptr);
    }
    return p;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
  std::string dest_;
};

TEST_F(PartJoinTest, JoinsInOffsetOrderAndReplacesTheDestination) {
  downloadChunkLocal c;
  // The later part comes first in the list; sorted by offset the two cover 0 to 300 and 300 to
  // 305, which matches the total passed below.
  c.parts = {Part(1, 300, 5, 'c', 5), Part(0, 0, 300, 'a', 300)};
  std::filesystem::create_directories(std::filesystem::path(dest_).parent_path());
  std::ofstream(dest_) << "old content that is longer than the new one ................";
  ASSERT_EQ(mergePartFilesToDest("obj", c, dest_, 305), nullptr);
  EXPECT_EQ(Read(dest_), std::string(300, 'a') + std::string(5, 'c'));

  // Files far larger than one copy slice.
  downloadChunkLocal big;
  big.parts = {Part(0, 0, 700000, 'p', 700000), Part(1, 700000, 300001, 'q', 300001)};
  // No total is passed, so only the offsets and the file sizes are there to be checked.
  ASSERT_EQ(mergePartFilesToDest("obj", big, dest_), nullptr);
  EXPECT_EQ(Read(dest_), std::string(700000, 'p') + std::string(300001, 'q'));
}

TEST_F(PartJoinTest, AJoinThatDoesNotAddUpWritesNothingAndRemovesTheDestination) {
  using Parts = std::vector<downloadChunkPart>;
  const struct {
    const char* name;
    // A function and not a ready list, because building the parts also writes their files, which
    // must happen after the staging directory is emptied in the loop.
    std::function<Parts()> parts;
    std::optional<int64_t> total;
  } cases[] = {
      {"empty catalog", [] { return Parts{}; }, std::nullopt},
      {"a gap", [&] { return Parts{Part(0, 0, 10, 'a', 10), Part(1, 12, 10, 'b', 10)}; }, std::nullopt},
      {"an overlap", [&] { return Parts{Part(0, 0, 10, 'a', 10), Part(1, 8, 10, 'b', 10)}; }, std::nullopt},
      {"not starting at 0", [&] { return Parts{Part(0, 4, 10, 'a', 10)}; }, std::nullopt},
      {"a part file of the wrong size", [&] { return Parts{Part(0, 0, 10, 'a', 10), Part(1, 10, 10, 'b', 9)}; },
       std::nullopt},
      {"a missing part file", [&] { return Parts{Part(0, 0, 10, 'a', 10), Part(1, 10, 10, 'b', -1)}; }, std::nullopt},
      {"a total other than the object's", [&] { return Parts{Part(0, 0, 10, 'a', 10), Part(1, 10, 10, 'b', 10)}; },
       21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a file written for index 1 by an earlier case would take the place of the one
    // that is meant to be missing.
    std::filesystem::remove_all(dir_ / "media_staging");
    downloadChunkLocal catalog;
    catalog.parts = c.parts();
    std::filesystem::create_directories(std::filesystem::path(dest_).parent_path());
    // A destination that already exists must be gone after the refusal, or old content could be
    // taken for the result of this join.
    std::ofstream(dest_) << "stale";
    EXPECT_EQ(ChecksCodeOf(mergePartFilesToDest("obj", catalog, dest_, c.total)), errcode::kObjLocal);
    EXPECT_FALSE(std::filesystem::exists(dest_));
  }
  // The same parts, once they add up, join.
  downloadChunkLocal whole;
  // The contrast to the last case: 10+10 equals the total of 20 given here, where 21 was refused.
  whole.parts = {Part(0, 0, 10, 'a', 10), Part(1, 10, 10, 'b', 10)};
  EXPECT_EQ(mergePartFilesToDest("obj", whole, dest_, 20), nullptr);
}

TEST_F(PartJoinTest, PartFilesAreReadyOnlyWhenWholeAndAreReplacedAtomically) {
  const std::string path = media_cas::mediaPartStagingFile("obj", "obj/0");
  EXPECT_FALSE(partFileReady(path, 4)) << "missing";
  ASSERT_EQ(writePartFileAtomic(path, "abcd"), nullptr);
  EXPECT_TRUE(partFileReady(path, 4));
  EXPECT_FALSE(partFileReady(path, 5));
  EXPECT_FALSE(partFileReady(path, 0));
  // The new content is shorter than the old, so bytes left over from "abcd" would be visible.
  ASSERT_EQ(writePartFileAtomic(path, "xy"), nullptr);
  EXPECT_EQ(Read(path), "xy");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // A directory can report a size of 4096 on common file systems, so comparing sizes alone could
  // accept it.
  EXPECT_FALSE(partFileReady(std::filesystem::path(path).parent_path().string(), 4096)) << "a directory";
  {
    // The writer is destroyed at the end of this block without a commit, and that has to discard
    // its temporary file.
    AtomicFileWriter w(path);
    ASSERT_EQ(w.Open(), nullptr);
    ASSERT_EQ(w.Append("unfinished"), nullptr);
  }
  EXPECT_EQ(Read(path), "xy") << "an uncommitted writer changes nothing";
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

}  // namespace
}  // namespace pc::api_impl::file_object_download
