/*
 * Builds message drafts for the host and answers them as JSON text. Each call passes the guard
 * before it reads its parameters, then takes a draft with a fresh message id, fills in its content
 * element and encodes the result; forwarding copies the content of a given message instead. Object
 * ids and the temporary directory of images and covers are derived from the draft's message id, so
 * the draft has to exist before them. Refusals and errors travel in the same returned string as
 * the draft.
 */
#include "export/api_impl/msg/create/create_calls.h"

#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/media/variants/image_variants.h"
#include "export/api_impl/msg/create/create_params.h"
#include "export/api_impl/msg/create/draft.h"
#include "export/api_impl/msg/files/file_profile.h"
#include "export/api_impl/msg/create/forward_clone.h"
#include "export/api_impl/msg/create/ref_message.h"
#include "export/api_impl/msg/text/long_text.h"
#include "export/api_impl/core/params/params.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_create {
namespace {

using export_api_impl_params::syncParseParam;

// Gives a plain text the same encoding as a guard failure, so the host reads one error form
// whichever step refused.
std::string refusal(std::string_view text) { return guard::marshalGuardError(errs::New(text)); }

// Both an empty encoding and a standard exception end as "{}", so an encoding failure does not
// reach the host as an exception.
std::string answerDraft(const vymodel::Message& draft) {
  try {
    std::string out = jsonx::Write(draft);
    return out.empty() ? std::string("{}") : out;
  } catch (const std::exception&) {
    return "{}";
  }
}

std::string mkdirRefusal(const errs::Error& err) { return refusal("mkdir image temp: " + errs::Text(err)); }

// The text and quote calls: the quote is required only by the latter.
std::string createText(core::Core& c, const std::string& params, const std::string& tId, bool quoteRequired) {
  // The guard's text is already the finished answer and goes out unchanged.
  if (auto g = guard::guardSync(&c, tId); !g.ok) return g.text;
  const auto p = syncParseParam<MsgCreateTextSyncParam>(params);
  // An absent quote and an unreadable one both give none here. The text call then goes on without
  // a quote, while the reference call refuses before a draft is made.
  auto quote = parseAttachedRefMessage(p.refMessage.text);
  if (quoteRequired && !quote) return refusal("refMessage required");
  vymodel::Message draft = newDraftMessage(&c, kElemText);
  vymodel::TextElem elem;
  elem.text = p.text;
  elem.trans = p.trans;
  elem.origin = p.origin;
  // Only the language codes are trimmed; the text itself keeps its leading and trailing spaces.
  elem.destLang = text::Trimmed(p.destLang);
  elem.srcLang = text::Trimmed(p.srcLang);
  elem.atAccountInfoList = p.atAccountInfoList;
  if (quote) attachTextRef(elem, std::move(*quote));
  draft.textElem = std::move(elem);
  if (!p.atUserList.empty()) draft.atUserList = p.atUserList;
  // The conversion works on the draft, so the text element must already be in place. Without an
  // instance it is skipped and the text stays inline; when it fails, its error is answered instead
  // of the draft.
  if (c.Inst()) {
    if (auto err = msg_text::convertLongTextToFileIfNeeded(draft)) return guard::marshalGuardError(err);
  }
  return answerDraft(draft);
}

// Turns one prepared variant into an image record. With message id "m1" and tag "img-thumb" the
// object id is "m1-img-thumb". The metadata step comes last, when path, dimensions and size are
// already set.
vymodel::Image variantImage(const media_variants::ImageVariant& v, const std::string& msgId, std::string_view tag) {
  vymodel::Image image;
  image.path = v.path;
  image.width = v.width;
  image.height = v.height;
  image.size = v.size;
  image.objectId = draftObjectId(msgId, tag);
  msg_files::fillImageMeta(image);
  return image;
}

}  // namespace

std::string MsgCreateTextSync(core::Core& c, const std::string& params, const std::string& tId) {
  return createText(c, params, tId, false);
}

// Differs from the text call only in that a readable quote is a condition.
std::string MsgCreateReferenceSync(core::Core& c, const std::string& params, const std::string& tId) {
  return createText(c, params, tId, true);
}

// Makes a thumbnail and one main image from a single source file. The dimensions in the parameters
// are not used: those in the draft come from the prepared variants.
std::string MsgCreateImageSync(core::Core& c, const std::string& params, const std::string& tId) {
  if (auto g = guard::guardSync(&c, tId); !g.ok) return g.text;
  const auto p = syncParseParam<MsgCreateImageSyncParam>(params);
  std::string source;
  // The first non-blank path wins, in the order origin, large, thumb. With a blank origin path and
  // "/a/b.png " as the large one, the source is "/a/b.png".
  for (const auto* image : {&p.originImage, &p.largeImage, &p.thumbImage}) {
    if (*image && !text::IsBlank((*image)->path)) {
      source = text::Trimmed((*image)->path);
      break;
    }
  }
  // Refused before the directory is created, so a call without a path leaves none behind.
  if (source.empty()) return refusal("image path required");
  vymodel::Message draft = newDraftMessage(&c, kElemImage);
  auto dir = imageMessageTempDir(draft.msgId);
  if (!dir) return mkdirRefusal(dir.error());
  auto variants = media_variants::PrepareVariants(source, p.isOriginal, *dir, draft.msgId);
  if (!variants) return guard::marshalGuardError(variants.error());
  vymodel::ImageElem elem;
  elem.thumbImage = variantImage(variants->thumb, draft.msgId, "img-thumb");
  // The main variant fills either the origin or the large record, never both; the role reported by
  // the preparation decides, not the isOriginal flag directly.
  if (variants->mainRole == media_variants::kRoleOrigin) {
    elem.originImage = variantImage(variants->main, draft.msgId, "img-origin");
  } else {
    elem.largeImage = variantImage(variants->main, draft.msgId, "img-large");
  }
  draft.imageElem = std::move(elem);
  return answerDraft(draft);
}

// Describes the video file as it stands and replaces a given snapshot by a compressed cover. The
// video path is stored unchanged.
std::string MsgCreateVideoSync(core::Core& c, const std::string& params, const std::string& tId) {
  if (auto g = guard::guardSync(&c, tId); !g.ok) return g.text;
  const auto p = syncParseParam<MsgCreateVideoSyncParam>(params);
  vymodel::Message draft = newDraftMessage(&c, kElemVideo);
  vymodel::VideoElem elem;
  elem.videoPath = p.videoPath;
  elem.videoSize = msg_files::fileProfile(p.videoPath).size;
  elem.duration = p.duration;
  // These values are provisional: when the snapshot path is not blank, the compressed cover
  // overwrites all four below.
  if (p.snapshotImage) {
    elem.snapshotPath = p.snapshotImage->path;
    elem.snapshotWidth = p.snapshotImage->width;
    elem.snapshotHeight = p.snapshotImage->height;
    elem.snapshotSize = msg_files::snapshotSize(*p.snapshotImage);
  }
  // A video without a snapshot path is still a valid draft; no directory is made for it.
  if (!text::IsBlank(elem.snapshotPath)) {
    auto dir = imageMessageTempDir(draft.msgId);
    if (!dir) return mkdirRefusal(dir.error());
    // The cover is written into the draft's own directory with kVideoCoverMaxBytes, 10240, as its
    // limit. A failure here ends the whole call, so no draft goes out with the uncompressed
    // snapshot.
    auto cover = media_variants::CompressSnapshotToMaxBytesWithLimit(elem.snapshotPath, *dir, draft.msgId,
                                                                     kVideoCoverMaxBytes);
    if (!cover) return guard::marshalGuardError(cover.error());
    elem.snapshotPath = cover->path;
    elem.snapshotWidth = cover->width;
    elem.snapshotHeight = cover->height;
    elem.snapshotSize = cover->size;
  }
  elem.videoObjectId = draftObjectId(draft.msgId, "video");
  // Set even when there is no snapshot, so a cover object id does not prove that a cover exists.
  elem.coverObjectId = draftObjectId(draft.msgId, "snapshot");
  draft.videoElem = std::move(elem);
  return answerDraft(draft);
}

// The size is read from the file at the given path, while the duration is taken from the host as
// it is.
std::string MsgCreateSoundSync(core::Core& c, const std::string& params, const std::string& tId) {
  if (auto g = guard::guardSync(&c, tId); !g.ok) return g.text;
  const auto p = syncParseParam<MsgCreateSoundSyncParam>(params);
  vymodel::Message draft = newDraftMessage(&c, kElemSound);
  vymodel::SoundElem elem;
  elem.path = p.soundPath;
  elem.objectId = draftObjectId(draft.msgId, "sound");
  elem.duration = p.duration;
  elem.dataSize = msg_files::fileProfile(p.soundPath).size;
  draft.soundElem = std::move(elem);
  return answerDraft(draft);
}

// Name and size come from one profile of the file. The given path is stored twice, as path and as
// localPath.
std::string MsgCreateFileSync(core::Core& c, const std::string& params, const std::string& tId) {
  if (auto g = guard::guardSync(&c, tId); !g.ok) return g.text;
  const auto p = syncParseParam<MsgCreateFileSyncParam>(params);
  vymodel::Message draft = newDraftMessage(&c, kElemFile);
  const msg_files::FileProfile profile = msg_files::fileProfile(p.filePath);
  vymodel::FileElem elem;
  elem.fileName = profile.name;
  elem.fileSize = profile.size;
  elem.path = p.filePath;
  elem.localPath = p.filePath;
  elem.objectId = draftObjectId(draft.msgId, "file");
  draft.fileElem = std::move(elem);
  return answerDraft(draft);
}

// Shares the parameter record of the file call, so the folder's path arrives as "filePath". The
// name comes from the file profile, but the size needs the separate folder calculation.
std::string MsgCreateFolderSync(core::Core& c, const std::string& params, const std::string& tId) {
  if (auto g = guard::guardSync(&c, tId); !g.ok) return g.text;
  const auto p = syncParseParam<MsgCreateFileSyncParam>(params);
  vymodel::Message draft = newDraftMessage(&c, kElemFolder);
  vymodel::FolderElem elem;
  elem.fileName = msg_files::fileProfile(p.filePath).name;
  elem.fileSize = msg_files::folderSize(p.filePath);
  elem.path = p.filePath;
  elem.objectId = draftObjectId(draft.msgId, "folder");
  draft.folderElem = std::move(elem);
  return answerDraft(draft);
}

// Copies the values unchanged; a coordinate missing from the parameters stays 0.
std::string MsgCreateLocationSync(core::Core& c, const std::string& params, const std::string& tId) {
  if (auto g = guard::guardSync(&c, tId); !g.ok) return g.text;
  const auto p = syncParseParam<MsgCreateLocationSyncParam>(params);
  vymodel::Message draft = newDraftMessage(&c, kElemLocation);
  vymodel::LocationElem elem;
  elem.title = p.title;
  elem.desc = p.desc;
  elem.longitude = p.longitude;
  elem.latitude = p.latitude;
  draft.locationElem = std::move(elem);
  return answerDraft(draft);
}

// An unreadable "message" counts as a missing one, because the parameters are read leniently.
std::string MsgCreateForwardSync(core::Core& c, const std::string& params, const std::string& tId) {
  if (auto g = guard::guardSync(&c, tId); !g.ok) return g.text;
  const auto p = syncParseParam<MessageSyncParam>(params);
  if (!p.message) return refusal("message required");
  auto draft = cloneForwardMessage(&c, *p.message);
  if (!draft) return refusal("message required");
  return answerDraft(*draft);
}

}  // namespace pc::api_impl::msg_create
