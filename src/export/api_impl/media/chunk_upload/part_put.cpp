/*
 * Sends one part of a file as a single PUT. The head is read and encrypted in memory first,
 * because the body length must be known before the request starts; the rest is pulled from the
 * file through PartWireBuf while the client sends. After the transfer, file trouble is looked at
 * first, then transport errors, then the HTTP status, and what remains is a success whose ETag is
 * returned. The upload flow needs that ETag to complete the object.
 */
#include "export/api_impl/media/chunk_upload/part_put.h"

#include <cstdio>
#include <istream>
#include <memory>

#include "compat/errcode/errcode.h"
#include "compat/objectstore/object_client.h"
#include "export/api_impl/core/platform_session/base/platform_call.h"
#include "export/api_impl/media/chunk_upload/part_plan.h"
#include "export/api_impl/media/chunk_upload/part_stream.h"
#include "export/api_impl/media/object_platform/object_http_error.h"
#include "pkg/filecrypt/filecrypt.h"
#include "tools/text/text.h"
#include "vylog/vylog.h"

namespace pc::api_impl::file_chunk_upload {
namespace {

// Hex of at most the first three bytes, for the log: "PK" followed by byte 3 gives "504b03".
std::string magicHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes.substr(0, 3)) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// A lone quote on one side is removed too, and a value that is just one quote becomes empty.
std::string unquoted(std::string_view etag) {
  std::string_view v = text::TrimSpace(etag);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  else if (!v.empty() && v.front() == '"') v.remove_prefix(1);
  else if (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return std::string(v);
}

}  // namespace

void setPartUploadNoProgressLimit(std::chrono::milliseconds limit) { objectstore::SetTransferNoProgressLimit(limit); }

std::expected<std::string, errs::Error> putObjectPart(const ccontext::ContextPtr& ctx, const PartPut& part) {
  const std::string url = text::Trimmed(part.uploadUrl);
  if (url.empty()) return std::unexpected(errcode::NewArgs());
  // A part without bytes is refused before the file is opened.
  if (part.length <= 0) return std::unexpected(errcode::New(errcode::kObjLocal));
  FilePtr file(std::fopen(part.path.c_str(), "rb"));
  if (!file) return std::unexpected(fileReadError("open", part.path));
  if (part.offset < 0 || ::fseeko(file.get(), static_cast<off_t>(part.offset), SEEK_SET) != 0) {
    return std::unexpected(fileReadError("seek", part.path));
  }
  // Only the head is encrypted; the rest goes out as it is read.
  const size_t headLen = static_cast<size_t>(std::min<int64_t>(part.length, filecrypt::kPlainPrefix));
  std::string plainHead(headLen, '\0');
  const size_t got = std::fread(plainHead.data(), 1, headLen, file.get());
  // A head shorter than asked for is either a read error or a file that ends inside the part; both
  // stop the call before anything is sent.
  if (got != headLen) {
    if (std::ferror(file.get())) return std::unexpected(fileReadError("read", part.path));
    return std::unexpected(shortReadError());
  }
  auto wireHead = filecrypt::EncryptPartPrefix(plainHead, part.providerId, part.objectKey);
  if (!wireHead) return std::unexpected(wireHead.error());
  const int64_t rest = part.length - static_cast<int64_t>(headLen);
  // The length covers the encrypted head, which padding may make longer than the plain one, plus
  // the plain rest. The upload flow declares parts through objectPartWireSize, so a change to the
  // head's encryption has to be carried over there.
  const int64_t wireLen = static_cast<int64_t>(wireHead->size()) + rest;
  const std::string wireMagic = magicHex(*wireHead);
  vylog::Info(ctx.get(), "objectUpload putObjectPart",
              {"plainLen", part.length, "wireLen", wireLen, "providerId", part.providerId, "objectKey",
               part.objectKey, "plainMagic", magicHex(plainHead), "wireMagic", wireMagic});

  // The head is moved into the stream here, so its size and magic had to be taken earlier. The
  // stream only borrows the FILE; `file` is declared before it and so closes after it is gone.
  PartWireBuf wire(std::move(*wireHead), file.get(), part.offset + static_cast<int64_t>(headLen), rest);
  std::istream body(&wire);
  objectstore::Request req;
  req.method = "PUT";
  req.url = url;
  req.body = &body;
  req.body_length = wireLen;
  if (!text::IsBlank(part.contentType)) req.headers.Set("Content-Type", text::Trimmed(part.contentType));

  std::string detail;
  const platform_session::TaskCallCtx call(ctx);
  auto answer = objectstore::TransferClient()->Send(call.get(), req, [&](const objectstore::Head&, std::string_view piece) -> errs::Error {
    // Keeps the answer's body up to the detail limit for the error and the log. Further pieces are
    // dropped, but the callback still returns no error, so a long answer does not fail the
    // transfer.
    if (detail.size() < file_object_platform::kObjectErrorDetailLimit) {
      detail.append(piece.substr(0, file_object_platform::kObjectErrorDetailLimit - detail.size()));
    }
    return nullptr;
  });
  // A body that breaks off because of the file can also make the transfer fail. Checking the
  // stream's flags before the answer reports the file as the cause instead of the network.
  if (wire.readFailed()) return std::unexpected(fileReadError("read", part.path));
  if (wire.shortRead()) return std::unexpected(shortReadError());
  if (!answer) {
    vylog::Error(ctx.get(), "objectUpload putObjectPart do", answer.error(),
                 {"providerId", part.providerId, "objectKey", part.objectKey});
    errcode::CompatErrorPtr coded;
    // A cancelled call keeps its own error so that callers can tell it from a network failure;
    // other client errors are folded into kNetTransport.
    if (errcode::AsCompatError(answer.error(), &coded) && coded->Code == errcode::kNetCanceled) {
      return std::unexpected(answer.error());
    }
    return std::unexpected(errcode::New(errcode::kNetTransport));
  }
  if (answer->status < 200 || answer->status > 299) {
    vylog::Error(ctx.get(), "objectUpload putObjectPart http", nullptr,
                 {"http", answer->status, "providerId", part.providerId, "objectKey", part.objectKey, "detail",
                  text::Trimmed(detail)});
    // The error carries the status and the collected detail; uploadViaObjectFlow examines it to
    // decide on a second attempt.
    return std::unexpected(file_object_platform::newObjectHTTPError(static_cast<int>(answer->status), detail));
  }
  // An answer without an ETag header gives an empty string, not an error.
  return unquoted(answer->headers.Get("ETag").value_or(""));
}

}  // namespace pc::api_impl::file_chunk_upload
