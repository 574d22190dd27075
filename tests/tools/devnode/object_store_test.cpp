// The node's object store as small clients see it: the platform routes over mutual TLS with the
// node's token, parts through the object-store client.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <istream>
#include <sstream>
#include <streambuf>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "compat/objectstore/object_client.h"
#include "node_clients.h"
#include "tools/devnode/dev_node.h"

namespace pc::devnode {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The starting value of the clock that the fixture gives the object store. It moves only when a
// test changes now_, so whether an address has expired does not depend on the real time.
constexpr int64_t kClockStart = 1'800'000'000;

// `size` bytes of a repeating pattern, made as they are read: a large body without its memory.
class PatternBuf : public std::streambuf {
 public:
  // The block is filled once and handed out again and again, so the pattern restarts at each
  // block: 65536 is 23 * 2849 + 9, which makes the last byte of a full block 'i' and the byte
  // after it 'a' again.
  explicit PatternBuf(int64_t size) : left_(size) {
    for (size_t i = 0; i < block_.size(); ++i) block_[i] = static_cast<char>('a' + i % 23);
  }

 protected:
  // The stream calls this when its read area is used up. left_ drops before the block is handed
  // out, so the last block is cut to what remains: 104'857'616 bytes come as 1600 full blocks and
  // one of 16. A size of zero or less gives end of file at once.
  int_type underflow() override {
    if (left_ <= 0) return traits_type::eof();
    const auto n = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(block_.size())));
    left_ -= static_cast<int64_t>(n);
    setg(block_.data(), block_.data(), block_.data() + n);
    return traits_type::to_int_type(block_[0]);
  }

 private:
  std::array<char, 65536> block_{};
  int64_t left_;
};

// The resident memory of this process as the kernel reports it under /proc, or 0 where the file or
// the line cannot be found.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The six characters of the label are cut off; stol then skips the blanks before the number
    // and stops at the unit after it.
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

// Each test gets its own node, clock and client. The node runs inside the test process and answers
// on other threads while a test waits for its reply, which is why now_ is atomic.
class ObjectStoreTest : public ::testing::Test {
 protected:
  // A failed start ends the test here, before its body runs. The access token set here is the
  // default of Post, so a test that wants a refusal passes another one.
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(node_.Start(&err)) << err;
    node_.auth().SetTokens("atk-obj", "rtk-obj");
    node_.objects().SetClock([this] { return now_.load(); });
  }

  // HTTP 200 is expected for refusals too: the platform's verdict is the "code" inside the body.
  // Parsing runs without exceptions, so an answer that is not JSON gives a discarded value instead
  // of a throw.
  json Post(const std::string& path, const std::string& body, const std::string& atk = "atk-obj") {
    auto a = devnode_test::HttpsPost(node_.pki(), node_.platform().port(), path, body, {{"atk", atk}});
    EXPECT_EQ(a.status, 200) << a.error;
    return json::parse(a.body, nullptr, false);
  }

  // Builds the body with ordered_json because the order of the keys is itself checked; plain json
  // would sort them. Offsets count plain bytes while partSize is the wire size: plain sizes of 5
  // MiB and 1 give offsets 0 and 5'242'880 but part sizes 5'242'896 and 16.
  static ordered_json PrepareBody(int64_t total, const std::vector<int64_t>& partPlainSizes, std::string md5 = "m1") {
    ordered_json parts = ordered_json::array();
    int64_t offset = 0;
    int index = 0;
    for (int64_t plain : partPlainSizes) {
      parts.push_back({{"partIndex", index++}, {"partOffset", offset}, {"partSize", ObjectWireSize(plain)},
                       {"partMd5", "p"}});
      offset += plain;
    }
    // The double braces around the extProp entry make it an object with one key; a single pair of
    // braces would make it an array of two strings.
    return {{"originObjectName", "a.bin"}, {"originObjectExt", "bin"}, {"originTotalSize", total},
            {"originContentMd5", md5},     {"providerId", "dev-store"}, {"endpointType", ""},
            {"parts", parts},              {"extProp", {{"endpointType", "default"}}}};
  }

  // The length is declared apart from the stream, so a large body need not be measured or held
  // first. A refusal by the node still comes back as a Head with its status; the error side is for
  // requests that got no usable answer.
  std::expected<objectstore::Head, errs::Error> Put(const std::string& url, std::istream& in, int64_t length) {
    objectstore::Request req;
    req.method = "PUT";
    req.url = url;
    req.body = &in;
    req.body_length = length;
    return client_.Send({}, req, {});
  }
  std::expected<objectstore::Head, errs::Error> Put(const std::string& url, const std::string& bytes) {
    std::istringstream in(bytes);
    return Put(url, in, static_cast<int64_t>(bytes.size()));
  }
  // Both outputs are optional. The count grows with each piece as it arrives, so it also tells how
  // much of a body came through before a transfer broke off. Returning an empty error lets the
  // transfer go on.
  std::expected<objectstore::Head, errs::Error> Get(const std::string& url, std::string* body, int64_t* count = nullptr) {
    objectstore::Request req;
    req.url = url;
    return client_.Send({}, req, [&](const objectstore::Head&, std::string_view piece) {
      if (body) body->append(piece);
      if (count) *count += static_cast<int64_t>(piece.size());
      return errs::Error();
    });
  }

  DevNode node_;
  std::atomic<int64_t> now_{kClockStart};
  objectstore::Client client_{objectstore::DefaultClientOptions(true)};
};

// Each row posts one body, and the answer's code decides: 0 means accepted, any other value
// refused. The comparison works both ways, so a wrongly accepted body fails the test just like a
// wrongly refused one.
TEST_F(ObjectStoreTest, PrepareChecksTheKeysTheirOrderAndEachWireSize) {
  auto reordered = PrepareBody(10, {10});
  ordered_json swapped;
  // Copies the entries in their order but leaves one out, to be added last. The values stay the
  // same and only the position of originTotalSize changes.
  for (const auto& [k, v] : reordered.items()) {
    if (k != "originTotalSize") swapped[k] = v;
  }
  swapped["originTotalSize"] = 10;
  auto endpoint = PrepareBody(10, {10});
  endpoint["endpointType"] = "default";
  auto wrongWire = PrepareBody(10, {10});
  wrongWire["parts"][0]["partSize"] = 10;
  auto partKeys = PrepareBody(10, {10});
  partKeys["parts"][0] = ordered_json{{"partIndex", 0}, {"partSize", 26}, {"partOffset", 0}, {"partMd5", "p"}};
  // The extra byte over 5 MiB makes a second part. A new key assigned to ordered_json goes to the
  // end, which is where spaceId has to stand in this case.
  auto stamped = PrepareBody(5 * 1024 * 1024 + 1, {5 * 1024 * 1024, 1});
  stamped["spaceId"] = "main";
  const struct {
    const char* name;
    ordered_json body;
    bool accepted;
  } cases[] = {
      {"keys out of order", swapped, false},
      {"endpointType not empty", endpoint, false},
      {"partSize not the wire size", wrongWire, false},
      {"part keys out of order", partKeys, false},
      {"two parts, the platform's space stamped at the end", stamped, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json answer = Post(ObjectStore::kPreparePath, c.body.dump());
    EXPECT_EQ(answer["code"] == 0, c.accepted) << answer.dump();
  }
  // 5 MiB + 1 byte: the second part of 1 byte is declared with 16.
  EXPECT_EQ(ObjectWireSize(1), 16);
  // Sizes grow to the next multiple of 16, and by a whole 16 when they are a multiple already: 100
  // becomes 112, and 5'242'880 becomes 5'242'896. Zero stays zero.
  EXPECT_EQ(ObjectWireSize(100), 112);
  EXPECT_EQ(ObjectWireSize(5 * 1024 * 1024), 5'242'896);
  EXPECT_EQ(ObjectWireSize(0), 0);
  // The body is one that needs no correction, so the code 1501 comes from the token alone.
  EXPECT_EQ(Post(ObjectStore::kPreparePath, PrepareBody(10, {10}).dump(), "atk-stale")["code"], 1501);
}

TEST_F(ObjectStoreTest, AnObjectGoesUpIsCompletedAndComesBackByBothAddressForms) {
  const json prepared = Post(ObjectStore::kPreparePath, PrepareBody(2000, {1500, 500}, "whole-md5").dump());
  ASSERT_EQ(prepared["code"], 0) << prepared.dump();
  const json& data = prepared["data"];
  EXPECT_TRUE(data["needUpload"]);
  const std::string id = data["object"]["objectId"];
  ASSERT_EQ(data["parts"].size(), 2u);
  std::vector<std::string> wires, etags;
  for (const auto& part : data["parts"]) {
    const int64_t wire = part["partSize"];
    // The size is read before the new element is added, so part 0 is filled with '0' and part 1
    // with '1'. With different contents, parts that were swapped in the store would be noticed.
    wires.emplace_back(static_cast<size_t>(wire), static_cast<char>('0' + wires.size()));
    const std::string url = part["uploadUrl"];
    // Tampered, expired or of the wrong length: refused before anything is stored.
    std::string tampered = url;
    // Replaces the last character by one that surely differs, whatever it was; a fixed replacement
    // could leave the address unchanged.
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    EXPECT_EQ(Put(tampered, wires.back())->status, 403);
    // The clock goes 7200 forward for one attempt and then back, because the same address must
    // still work for the real upload below.
    now_ += 7200;
    EXPECT_EQ(Put(url, wires.back())->status, 403);
    now_ -= 7200;
    // One byte more than the part was declared with.
    EXPECT_EQ(Put(url, wires.back() + "x")->status, 400);
    auto put = Put(url, wires.back());
    ASSERT_TRUE(put) << errs::Text(put.error());
    ASSERT_EQ(put->status, 200);
    const std::string etag = put->headers.Get("ETag").value_or("");
    // The header carries the ETag in quotes. They are checked here and cut off below, since the
    // completion request sends the bare value.
    ASSERT_TRUE(etag.size() > 2 && etag.front() == '"' && etag.back() == '"') << etag;
    etags.push_back(etag.substr(1, etag.size() - 2));
  }
  EXPECT_EQ(node_.objects().StoredPart(id, 1), wires[1]);

  // The first part's etag is right in both calls, so the second one alone decides the outcome. The
  // wrong one is tried first: a refused completion must leave the object open for the right one.
  auto complete = [&](const std::string& secondEtag) {
    json body{{"objectId", id},
              {"parts", json::array({{{"partIndex", 0}, {"etag", etags[0]}, {"partMd5", "p"}},
                                     {{"partIndex", 1}, {"etag", secondEtag}, {"partMd5", "p"}}})}};
    return Post(ObjectStore::kPartsCompletePath, body.dump())["data"]["objectCompleted"].get<bool>();
  };
  EXPECT_FALSE(complete("wrong"));
  EXPECT_TRUE(complete(etags[1]));

  const json detail = Post(ObjectStore::kDetailPath, json{{"objectId", id}}.dump())["data"];
  EXPECT_EQ(detail["object"]["originTotalSize"], 2000);
  const std::string prefix = detail["downloadUrlPrefixes"]["default"];
  for (size_t i = 0; i < 2; ++i) {
    const auto& part = detail["parts"][i];
    // The offset counts plain bytes, so the second part starts at 1500, while partSize counts the
    // bytes on the wire.
    EXPECT_EQ(part["partOffset"], i == 0 ? 0 : 1500);
    EXPECT_EQ(part["partSize"], static_cast<int64_t>(wires[i].size()));
    std::string viaSigned, viaPrefix;
    ASSERT_EQ(Get(part["publicDownloadUrls"]["default"], &viaSigned)->status, 200);
    ASSERT_EQ(Get(prefix + part["objectKey"].get<std::string>(), &viaPrefix)->status, 200);
    EXPECT_EQ(viaSigned, wires[i]);
    EXPECT_EQ(viaPrefix, wires[i]);
  }
  // An upload address does not serve downloads.
  std::string nothing;
  // The address is genuine and works for PUT; what is refused is its use with another method.
  EXPECT_EQ(Get(data["parts"][0]["uploadUrl"], &nothing)->status, 403);

  // The same content again: stored already.
  const json again = Post(ObjectStore::kPreparePath, PrepareBody(2000, {1500, 500}, "whole-md5").dump())["data"];
  // A repeated prepare with the same body finds the completed object, so the client gets the old
  // id and has nothing to send.
  EXPECT_FALSE(again["needUpload"]);
  EXPECT_EQ(again["object"]["objectId"], id);

  // The journal: every PUT and GET with object, part, bytes and status, never a query. Per part
  // three refused PUTs and the stored one, then four GETs and the refused one.
  ASSERT_TRUE(node_.objects().WaitJournal(13));
  // Two parts with four PUTs each make 8, and four good GETs and one refused make 13.
  EXPECT_EQ(node_.objects().Journal().size(), 13u);
  size_t puts = 0, gets = 0;
  for (const auto& e : node_.objects().Journal()) {
    EXPECT_EQ(e.path.find('?'), std::string::npos);
    EXPECT_EQ(e.objectId, id);
    if (e.method == "PUT" && e.status == 200) {
      ++puts;
      EXPECT_EQ(e.bytes, static_cast<int64_t>(wires[static_cast<size_t>(e.partIndex)].size()));
    }
    if (e.method == "GET" && e.status == 200) ++gets;
  }
  EXPECT_EQ(puts, 2u);
  EXPECT_EQ(gets, 4u);
}

TEST_F(ObjectStoreTest, DetailAndPartScriptsChangeWhatAClientSees) {
  // The body has to be longer than the 1000 bytes after which one of the scripts below cuts it.
  const std::string wire(3 * objectstore::kReadSize, 'd');
  const int64_t n = static_cast<int64_t>(wire.size());
  // Puts a finished object straight into the store, without prepare and upload: two parts of equal
  // content, at offsets 0 and n.
  node_.objects().SeedObject("s1", 2 * n, {{0, n, wire}, {n, n, wire}});
  node_.objects().ScriptObject("s1", {.noPublicDownloadUrls = true, .partsOutOfOrder = true, .noOriginTotalSize = true});
  const json detail = Post(ObjectStore::kDetailPath, json{{"objectId", "s1"}}.dump())["data"];
  EXPECT_FALSE(detail["object"].contains("originTotalSize"));
  // With two parts, out of order means that index 1 comes first.
  EXPECT_EQ(detail["parts"][0]["partIndex"], 1);
  EXPECT_FALSE(detail["parts"][0].contains("publicDownloadUrls"));
  json done{{"objectId", "s1"}, {"parts", json::array()}};
  // This replaces the object's earlier script instead of adding to it; options that are not named
  // fall back to off.
  node_.objects().ScriptObject("s1", {.notCompleted = true});
  EXPECT_FALSE(Post(ObjectStore::kPartsCompletePath, done.dump())["data"]["objectCompleted"].get<bool>());

  const std::string prefixed = node_.objects().url() + "/p/s1/";
  const struct {
    const char* name;
    ObjectPartScript script;
    int firstStatus;   // 0: a transport failure
    int secondStatus;
    // A refusal's text is counted as body too: "refused 503" has 7 + 1 + 3 = 11 bytes.
    int64_t received;  // body bytes of the first request ("refused <status>" for a status)
  } cases[] = {
      {"status once", {.status = 503}, 503, 200, 11},
      {"status always", {.status = 404, .statusAlways = true}, 404, 404, 11},
      {"truncated body", {.truncateAfter = 1000}, 0, 0, 1000},
      {"reset", {.reset = true}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row sets the part's script anew, so the lasting 404 of one row does not reach the next.
    node_.objects().ScriptPart("s1", 0, c.script);
    int64_t count = 0;
    auto first = Get(prefixed + "0", nullptr, &count);
    EXPECT_EQ(first ? first->status : 0, c.firstStatus);
    if (c.firstStatus != 200) {
      EXPECT_EQ(count, c.received);
    }
    // The second request shows whether the script is still armed: the single 503 is used up and
    // gives 200, while the lasting 404, the cut body and the reset happen again.
    auto second = Get(prefixed + "0", nullptr);
    EXPECT_EQ(second ? second->status : 0, c.secondStatus);
  }
  // Addresses of a part scripted as expired are refused.
  node_.objects().ScriptPart("s1", 1, {.expiredSignature = true});
  // Clears the object's script, so that the detail lists the parts in order and with their
  // download addresses again.
  node_.objects().ScriptObject("s1", {});
  const json expired = Post(ObjectStore::kDetailPath, json{{"objectId", "s1"}}.dump())["data"];
  EXPECT_EQ(Get(expired["parts"][1]["publicDownloadUrls"]["default"], nullptr)->status, 403);
  // Part 0 still carries the reset from the last row. Clearing it is enough for the address
  // already handed out to work.
  node_.objects().ScriptPart("s1", 0, {});
  EXPECT_EQ(Get(expired["parts"][0]["publicDownloadUrls"]["default"], nullptr)->status, 200);
}

// Holds go by round: a release lets the requests held so far go and disarms their scripts, and a
// part scripted with a hold after it is held again until a release of its own.
TEST_F(ObjectStoreTest, HeldRequestsWaitForAReleaseOfTheirOwnRound) {
  const std::string wire(1000, 'h');
  node_.objects().SeedObject("h1", 1000, {{0, 1000, wire}});
  const std::string address = node_.objects().url() + "/p/h1/0";
  // Two requests at once, then one. The second round shows that WaitHeld counts the current round
  // only, while HeldSoFar goes on counting from 2 to 3.
  struct Round {
    size_t requests;
  } rounds[] = {{2}, {1}};
  uint64_t tickets = 0;
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.requests);
    node_.objects().ScriptPart("h1", 0, {.hold = true});
    std::atomic<size_t> answered{0};
    // Sized before the threads start, so that each thread writes to a slot of its own without a
    // lock; the slots are read only after the join.
    std::vector<int> statuses(r.requests, 0);
    std::vector<std::thread> gets;
    for (size_t i = 0; i < r.requests; ++i) {
      // i is captured by value because the loop goes on changing it. The rest is captured by
      // reference and outlives the threads, which are joined within the same round.
      gets.emplace_back([&, i] {
        objectstore::Client own{objectstore::DefaultClientOptions(true)};
        objectstore::Request req;
        req.url = address;
        auto head = own.Send({}, req, [](const objectstore::Head&, std::string_view) { return errs::Error(); });
        statuses[i] = head ? head->status : 0;
        ++answered;
      });
    }
    // The results are kept and checked only after release and join. A fatal assertion here would
    // leave the test with threads still joinable, and destroying those ends the process.
    const bool allHeld = node_.objects().WaitHeld(r.requests);
    const size_t answeredWhileHeld = answered.load();
    node_.objects().ReleaseHeld();
    for (auto& t : gets) t.join();
    EXPECT_TRUE(allHeld) << "every request of the round is held at once";
    EXPECT_EQ(answeredWhileHeld, 0u);
    for (int status : statuses) EXPECT_EQ(status, 200);
    tickets += r.requests;
    EXPECT_EQ(node_.objects().HeldSoFar(), tickets);

    // Disarmed by the release: answered at once, without a ticket.
    auto again = Get(address, nullptr);
    ASSERT_TRUE(again) << errs::Text(again.error());
    EXPECT_EQ(again->status, 200);
    // An unchanged count proves that the extra request was not held and then let go, but passed
    // straight through.
    EXPECT_EQ(node_.objects().HeldSoFar(), tickets);
  }
}

// A part of 100 MiB goes to disk and comes back from it without the node's memory growing with it.
TEST_F(ObjectStoreTest, AHundredMiBPartStreamsThroughWithTheResidentMemoryFlat) {
  constexpr int64_t kPlain = int64_t{100} * 1024 * 1024;
  const json prepared = Post(ObjectStore::kPreparePath, PrepareBody(kPlain, {kPlain}, "big").dump());
  ASSERT_EQ(prepared["code"], 0) << prepared.dump();
  const std::string id = prepared["data"]["object"]["objectId"];
  const int64_t wire = prepared["data"]["parts"][0]["partSize"];
  // Client and node share this process, so the figure covers both. It is taken after the prepare
  // call, so that only the transfers count.
  const long before = ResidentKiB();
  PatternBuf source(wire);
  std::istream in(&source);
  // The body is produced while it is sent, and the download below only counts its bytes, so
  // neither side of the test holds the 100 MiB itself.
  auto put = Put(prepared["data"]["parts"][0]["uploadUrl"], in, wire);
  ASSERT_TRUE(put) << errs::Text(put.error());
  ASSERT_EQ(put->status, 200);
  int64_t received = 0;
  auto got = Get(node_.objects().url() + "/p/" + id + "/0", nullptr, &received);
  ASSERT_TRUE(got) << errs::Text(got.error());
  EXPECT_EQ(received, wire);
  const long grown = ResidentKiB() - before;
  // The limit is 24 MiB, less than a quarter of the part, so a full copy kept in memory on either
  // way would go over it.
  EXPECT_LT(grown, 24 * 1024) << "KiB";
  // The file has the wire length, not the plain one: the store keeps the bytes as they were sent.
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(node_.objects().PartPath(id, 0))), wire);
}

}  // namespace
}  // namespace pc::devnode
