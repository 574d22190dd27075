// What the upload flow answers when something is missing or refused: arguments, providers, the
// platform's answers, the store's part answers, a cancelled call, a file that ends early and a part
// upload that stops moving.
#include <thread>

#include "export/api_impl/media/object_platform/object_api.h"
#include "export/api_impl/media/object_platform/object_http_error.h"
#include "export/api_impl/media/object_platform/provider_choice.h"
#include "tools/devnode/route_table.h"
#include "upload_fixture.h"

namespace pc::api_impl::file_chunk_upload::upload_testing {
namespace {

namespace fop = file_object_platform;

// The two flags leave out the "default" endpoint or the "default" prefix separately, so a case can
// present a provider with exactly one gap.
object_providers::objectProvider Provider(std::string id, int32_t priority, bool enabled, bool endpoint = true,
                                          bool prefix = true) {
  object_providers::objectProvider p;
  p.providerId = std::move(id);
  p.priority = priority;
  p.enabled = enabled;
  if (endpoint) p.endpoints["default"] = "https://store.example";
  if (prefix) p.downloadUrlPrefixes["default"] = "https://cdn.example/";
  return p;
}

TEST(ObjectProviderChoice, OnlyTheChosenProviderIsCheckedAndItsGapIsNamed) {
  // Choice comes first and checking second. In the fall-back case A wins with priority 1 and fails
  // for its missing endpoint, although B with priority 2 is complete. The first case has nothing
  // to choose from, because A is disabled and the other id is blank. A code of 0 means the error
  // carries no compat code.
  const struct {
    const char* name;
    object_providers::ProviderList providers;
    std::string chosen;
    int32_t code;
    std::string text;
  } cases[] = {
      {"none enabled", {Provider("A", 0, false), Provider(" ", 0, true)}, "", errcode::kObjLocal, ""},
      {"the chosen one lacks its endpoint: no fall-back",
       {Provider("A", 1, true, false), Provider("B", 2, true)}, "", 0,
       R"(provider "A" missing endpoints["default"])"},
      {"the chosen one lacks its prefix", {Provider("A", 1, true, true, false)}, "", 0,
       R"(provider "A" missing downloadUrlPrefixes["default"])"},
      {"a tie keeps the earlier", {Provider("A", 3, true), Provider("B", 1, true), Provider("C", 1, true)}, "B", 0,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = fop::selectObjectProvider(c.providers);
    // A case that names a chosen provider expects success, so the failure checks below are skipped
    // for it.
    if (!c.chosen.empty()) {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->providerId, c.chosen);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(CodeOf(got.error()), c.code);
    // An empty text means the case fixes only the code and leaves the wording open.
    if (!c.text.empty()) {
      EXPECT_EQ(errs::Text(got.error()), c.text);
    }
  }
  // This provider is complete, so the two calls below can fail only for their arguments: a null
  // provider and a blank endpoint name.
  const auto ok = Provider("A", 0, true);
  EXPECT_EQ(CodeOf(fop::validateProviderEndpoint(nullptr, "default")), errcode::kArgs);
  EXPECT_EQ(CodeOf(fop::validateProviderEndpoint(&ok, "  ")), errcode::kArgs);
}

TEST(ObjectPublicAddress, JoinsWithExactlyOneSlashAndPrefersThePartsOwnAddress) {
  // A slash on both sides loses one, and none on either side gains one. A blank prefix or a blank
  // path gives an empty address, not a half-joined one.
  const struct {
    const char* prefix;
    const char* path;
    const char* joined;
  } joins[] = {
      {"https://cdn/x/", "/k", "https://cdn/x/k"}, {"https://cdn/x/", "k", "https://cdn/x/k"},
      {"https://cdn/x", "/k", "https://cdn/x/k"},  {"https://cdn/x", "k", "https://cdn/x/k"},
      {" https://cdn/x ", " k ", "https://cdn/x/k"}, {"", "k", ""}, {"https://cdn/x", "  ", ""},
  };
  for (const auto& j : joins) EXPECT_EQ(fop::joinPublicDownloadURL(j.prefix, j.path), j.joined) << j.prefix << "|" << j.path;

  fop::objectDetailResponse d;
  d.downloadUrlPrefixes["default"] = "https://cdn/p/";
  EXPECT_EQ(fop::publicDownloadURLFromDetail(d, ""), "") << "no part";
  d.parts.push_back({});
  d.parts[0].objectKey = "obj/0";
  // An empty endpoint name is read as "default", and the address is the prefix joined with the
  // first part's object key.
  EXPECT_EQ(fop::publicDownloadURLFromDetail(d, ""), "https://cdn/p/obj/0");
  d.parts[0].publicDownloadUrls["default"] = " https://direct/0 ";
  // The part's own address now wins over prefix and key, and it is trimmed.
  EXPECT_EQ(fop::publicDownloadURLFromDetail(d, "default"), "https://direct/0");
}

TEST(ObjectPartHTTPError, CarriesTheStatusAndAtMost4096BytesOfTheAnswer) {
  // The body is cut before it is trimmed: the first 4096 of its 5002 bytes are two spaces and 4094
  // letters, so 4094 letters remain. Trimming first would have left 4096.
  const std::string longBody = "  " + std::string(5000, 'x');
  // Status 0 stands for a request that got no HTTP answer, so its code is the transport one, while
  // the text still shows the 0.
  const struct {
    int status;
    std::string body;
    std::string text;
    int64_t code;
  } cases[] = {
      {403, " denied \n", "object part http 403: denied", 403},
      {409, "", "object part http 409", 409},
      {0, "", "object part http 0", errcode::kNetTransport},
      {500, longBody, "object part http 500: " + std::string(4094, 'x'), 500},
  };
  for (const auto& c : cases) {
    auto err = fop::newObjectHTTPError(c.status, c.body);
    // The error is wrapped first to show that the lookup finds it inside a chain and not only at
    // the top.
    auto http = fop::asObjectHTTPError(errs::WrapMsg(err, "upload"));
    ASSERT_TRUE(http);
    EXPECT_EQ(http->Text(), c.text);
    EXPECT_EQ(http->HTTPErrorCode(), c.code);
    EXPECT_EQ(http->HTTPErrorStrCode(), "OBJECT_PART_HTTP");
  }
  // These statuses count as retryable even when the error is wrapped. Server failures such as 500
  // and 503 do not, and neither does a plain transport error, because it holds no HTTP error at
  // all.
  for (int status : {400, 403, 404, 409, 429}) EXPECT_TRUE(fop::isRetryUploadHTTP(errs::WrapMsg(fop::newObjectHTTPError(status, ""), "w")));
  for (int status : {401, 500, 503}) EXPECT_FALSE(fop::isRetryUploadHTTP(fop::newObjectHTTPError(status, "")));
  EXPECT_FALSE(fop::isRetryUploadHTTP(errcode::New(errcode::kNetTransport)));
}

TEST_F(ObjectUploadTest, BadArgumentsAndLocalFailuresSendNothing) {
  const std::string path = WriteFile("args.bin", Bytes(100, 1));
  // The request is built from a real file and only then loses its path, so size and plan are valid
  // and the blank path is the only fault.
  auto blank = Request(path, &buildObjectPartPlan);
  blank.path = "  ";
  auto noPlan = Request(path, nullptr);
  auto missing = Request((dir_ / "missing.bin").string(), &buildObjectPartPlan);
  // The request helper leaves the size at 0 for a file it cannot measure; 10 makes the request
  // look like one for a normal file.
  missing.size = 10;
  const struct {
    const char* name;
    ObjectUploadRequest req;
    int32_t code;  // 0: an uncoded error
  } cases[] = {
      {"blank path", blank, errcode::kArgs},
      {"no plan", noPlan, errcode::kArgs},
      {"a file that is not there", missing, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto up = uploadViaObjectFlow(c.req, false);
    ASSERT_FALSE(up);
    EXPECT_EQ(CodeOf(up.error()), c.code) << errs::Text(up.error());
  }
  // The object API refuses before sending.
  const auto ctx = guard::instCtx(real_.inst.get(), "t");
  // The missing instance is reported although the object id is good; with an instance present, a
  // blank id is an argument error.
  EXPECT_EQ(CodeOf(fop::getObjectDetail(ctx, nullptr, "t", "obj-1").error()), errcode::kNotLoggedIn);
  EXPECT_EQ(CodeOf(fop::getObjectDetail(ctx, real_.inst.get(), "t", "  ").error()), errcode::kArgs);
  EXPECT_EQ(CodeOf(fop::completeObjectParts(ctx, real_.inst.get(), "t", " ", {}).error()), errcode::kArgs);
  // Filling the memory for "n1" by hand makes the flow choose a provider without an endpoint, and
  // the message from the provider check comes out unchanged.
  object_providers::applyProvidersToMemory("n1", {Provider("A", 0, true, false)});
  auto noEndpoint = uploadViaObjectFlow(Request(path, &buildObjectPartPlan), false);
  ASSERT_FALSE(noEndpoint);
  EXPECT_EQ(errs::Text(noEndpoint.error()), R"(provider "A" missing endpoints["default"])");
  // These two checks cover every call above: neither a prepare nor a part reached the node.
  EXPECT_TRUE(Prepares().empty());
  EXPECT_TRUE(Puts().empty());
}

TEST_F(ObjectUploadTest, TheStoresAndThePlatformsRefusalsAreAnswered) {
  // The content is seeded with the length of the name, so names of different lengths give
  // different bytes.
  auto run = [&](const std::string& name) {
    return uploadViaObjectFlow(Request(WriteFile(name, Bytes(500, static_cast<int>(name.size()))), &buildObjectPartPlan),
                               false);
  };
  // The script is bound to the id the next prepare will hand out, so it has to be set before the
  // upload runs.
  Store().ScriptObject(Store().NextObjectId(), {.notCompleted = true});
  auto unconfirmed = run("unconfirmed.bin");
  ASSERT_FALSE(unconfirmed);
  EXPECT_EQ(CodeOf(unconfirmed.error()), errcode::kObjLocal);

  // The store drops the connection during part 0 without an HTTP status, so the failure comes out
  // as a transport error.
  Store().ScriptPart(Store().NextObjectId(), 0, {.reset = true});
  auto reset = run("reset.bin");
  ASSERT_FALSE(reset);
  EXPECT_EQ(CodeOf(reset.error()), errcode::kNetTransport);

  // Platform answers scripted in place of the store's routes, each replacing the last.
  auto& routes = real_.node.platform().routes();
  // The first three answers report success with code 0 but lack something the flow needs, so the
  // flow itself fails them as local object errors. The last one is a real refusal, and its number
  // and string code must arrive unchanged.
  const struct {
    const char* name;
    const char* path;
    const char* answer;
    int32_t code;
    std::string strCode;
  } scripted[] = {
      {"a detail without parts gives no address", devnode::ObjectStore::kDetailPath, R"({"code":0,"data":{"parts":[]}})",
       errcode::kObjLocal, "err_obj_local"},
      {"a prepare without object id", devnode::ObjectStore::kPreparePath,
       R"({"code":0,"data":{"needUpload":true,"object":{"objectId":7},"parts":[]}})", errcode::kObjLocal,
       "err_obj_local"},
      {"a prepare without parts to upload", devnode::ObjectStore::kPreparePath,
       R"({"code":0,"data":{"needUpload":true,"object":{"objectId":"o-9"},"parts":[]}})", errcode::kObjLocal,
       "err_obj_local"},
      {"a platform failure as the platform gave it", devnode::ObjectStore::kPreparePath,
       R"({"code":10061,"strCode":"OBJ_QUOTA","message":"quota"})", 10061, "OBJ_QUOTA"},
  };
  for (const auto& s : scripted) {
    SCOPED_TRACE(s.name);
    routes.Script("POST", s.path, devnode::ScriptedAnswer{.body = s.answer});
    auto up = run(std::string("scripted-") + s.name + ".bin");
    ASSERT_FALSE(up);
    // The error may or may not hold a structured HTTP error. If it does, its own codes are
    // compared, otherwise the ones the host callback would receive.
    const auto host = errcode::CallbackError(up.error());
    auto http = errs::As<errs::StructuredHTTPError>(up.error());
    EXPECT_EQ(http ? http->HTTPErrorCode() : host.code, s.code) << errs::Text(up.error());
    EXPECT_EQ(http ? http->HTTPErrorStrCode() : host.str_code, s.strCode);
  }
}

TEST_F(ObjectUploadTest, TheCallsCancelStopsARunningPart) {
  // One byte over the part size makes two parts; the first of them is held by the node.
  const std::string path = WriteFile("stop.bin", Bytes(kPart + 1, 2));
  Store().ScriptPart(Store().NextObjectId(), 0, {.hold = true});
  auto req = Request(path, &buildObjectPartPlan);
  // The cancellable context is derived from the request's own, so what that one carries stays
  // reachable.
  auto [ctx, cancel] = ccontext::WithCancel(req.ctx);
  req.ctx = ctx;
  // The starting value is an uncoded error, so an upload that never stored its result would fail
  // the code check at the end.
  std::expected<ObjectUploadResult, errs::Error> up = std::unexpected(errs::New("not run"));
  std::thread run([&] { up = uploadViaObjectFlow(req, false); });
  // Waiting until the node holds the part makes the cancel hit a request in flight and not one
  // still to be sent.
  ASSERT_TRUE(Store().WaitHeld(1));
  cancel();
  // The join comes before the release, so the upload must have ended through the cancel and not
  // through a late answer. It also makes reading the result safe, since the thread writes to it by
  // reference.
  run.join();
  Store().ReleaseHeld();
  ASSERT_FALSE(up);
  EXPECT_EQ(CodeOf(up.error()), errcode::kNetCanceled);
}

TEST_F(ObjectUploadTest, AFileThatEndsBeforeItsPartIsAShortRead) {
  // The plan declares 204800 bytes while the file holds 199800, so reading the only part runs out
  // 5000 bytes early.
  const int64_t declared = 200 * 1024;
  const std::string path = WriteFile("short.bin", Bytes(declared - 5000, 3));
  // Keys must come in the declared order.
  const nlohmann::ordered_json ordered{{"originObjectName", "short.bin"}, {"originObjectExt", "bin"},
                                   {"originTotalSize", declared},     {"originContentMd5", "x"},
                                   {"providerId", "dev-store"},       {"endpointType", ""},
                                   {"parts", nlohmann::ordered_json::array({nlohmann::ordered_json{
                                                 {"partIndex", 0}, {"partOffset", 0},
                                                 {"partSize", devnode::ObjectWireSize(declared)}, {"partMd5", "y"}}})}};
  // The object is prepared directly at the store, because the normal flow would already stop at
  // the plan, as the end of this test shows. The store is told the wire size of the part, while
  // the put below is given the plain size.
  const auto answer = json::parse(Store().Prepare(ordered).body)["data"];
  const std::string url = answer["parts"][0]["uploadUrl"];
  auto put = putObjectPart(guard::instCtx(real_.inst.get(), "t"),
                           PartPut{path, url, 0, declared, "", "dev-store", answer["parts"][0]["objectKey"]});
  ASSERT_FALSE(put);
  EXPECT_EQ(errs::Text(put.error()), errs::Text(shortReadError()));
  // A part that broke off must not count as stored.
  EXPECT_FALSE(Store().StoredPart(answer["object"]["objectId"], 0));
  // The plan refuses it before any request, too.
  auto planned = buildObjectPartPlan(path, declared);
  ASSERT_FALSE(planned);
  EXPECT_EQ(errs::Text(planned.error()), errs::Text(shortReadError()));
}

TEST_F(ObjectUploadTest, APartThatStopsMovingFailsAndTheSessionKeepsTheDoneParts) {
  // Long enough that the first part, which must get through, never looks stalled on a busy machine.
  setPartUploadNoProgressLimit(std::chrono::milliseconds(1500));
  const std::string path = WriteFile("stall.bin", Bytes(kPart + 10, 4));
  // The upload is tied to a stored message, because the session read back below is looked up by
  // message and path.
  auto msg = StoreFileMessage("m-stall");
  // Part 0 is full and goes through; part 1, with the last 10 bytes, is accepted but stops moving.
  Store().ScriptPart(Store().NextObjectId(), 1, {.stall = true});
  auto up = uploadViaObjectFlow(Request(path, &buildObjectPartPlan, msg), false);
  ASSERT_FALSE(up);
  // The stall limit comes out as a transport failure and not as a cancel, so the two can be told
  // apart.
  EXPECT_EQ(CodeOf(up.error()), errcode::kNetTransport);
  auto session = Session(*msg, path);
  ASSERT_TRUE(session);
  // The session divides the parts by state: part 0 is recorded as done, and part 1 stays among
  // those to upload together with its address.
  ASSERT_EQ(session->completedParts.size(), 1u);
  EXPECT_EQ(session->completedParts[0].partIndex, 0);
  ASSERT_EQ(session->uploadParts.size(), 1u);
  EXPECT_FALSE(session->uploadParts[0].uploadUrl.empty()) << "resumable at the next attempt";
}

}  // namespace
}  // namespace pc::api_impl::file_chunk_upload::upload_testing
