/*
 * Examines a path in steps that each add to the facts: stat gives existence, file type and size,
 * then the first bytes and the name give the content type, which picks the content view. An early
 * return keeps what was learnt so far, with the kind left at kOther so that the information panel
 * is used.
 */
#include "glancer/preview/file_facts.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "glancer/preview/command_line.h"
#include "glancer/preview/file_reading.h"

namespace glancer {

namespace {

constexpr size_t kSniffBytes = 4096;

std::string SpecialFileType(mode_t mode) {
  if (S_ISDIR(mode)) return "inode/directory";
  if (S_ISFIFO(mode)) return "inode/fifo";
  if (S_ISCHR(mode)) return "inode/chardevice";
  if (S_ISBLK(mode)) return "inode/blockdevice";
  if (S_ISSOCK(mode)) return "inode/socket";
  return "application/octet-stream";
}

// With an empty `head` the guess rests on the name alone.
std::string GuessType(const std::string& name, const std::string& head) {
  gchar* type = g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(head.data()), head.size(), nullptr);
  std::string result = type != nullptr ? type : "application/octet-stream";
  g_free(type);
  return result;
}

bool PixbufCanLoad(const std::string& contentType) {
  bool loadable = false;
  GSList* formats = gdk_pixbuf_get_formats();
  for (GSList* f = formats; f != nullptr && !loadable; f = f->next) {
    gchar** mimeTypes = gdk_pixbuf_format_get_mime_types(static_cast<GdkPixbufFormat*>(f->data));
    for (gchar** m = mimeTypes; m != nullptr && *m != nullptr && !loadable; ++m) {
      // A subtype counts as well as an exact match, so a type derived from a loadable one is
      // accepted.
      loadable = g_content_type_is_a(contentType.c_str(), *m);
    }
    g_strfreev(mimeTypes);
  }
  // Just the list is freed; the formats in it belong to the library.
  g_slist_free(formats);
  return loadable;
}

}  // namespace

FileFacts InspectFile(const std::string& path) {
  FileFacts facts;
  facts.name = LastPathComponent(path);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    facts.problem = std::strerror(errno);
    return facts;
  }
  // Directories, FIFOs and devices are described from their mode alone, without being opened, and
  // get no size.
  if (!S_ISREG(st.st_mode)) {
    facts.contentType = SpecialFileType(st.st_mode);
    return facts;
  }
  facts.size = static_cast<uint64_t>(st.st_size);
  auto fd = OpenRegularFile(path);
  auto head = fd ? ReadUpTo(fd->get(), kSniffBytes) : std::unexpected(fd.error());
  if (!head) {
    facts.problem = std::strerror(head.error());
    // A file that exists but cannot be read still shows its size and a type guessed from its name.
    facts.contentType = GuessType(facts.name, {});
    return facts;
  }
  facts.contentType = GuessType(facts.name, *head);
  // Pictures are tested first because a type can be both, as SVG is XML text: it is shown as a
  // picture if a loader takes it.
  if (PixbufCanLoad(facts.contentType)) {
    facts.kind = ContentKind::kImage;
  } else if (g_content_type_is_a(facts.contentType.c_str(), "text/plain")) {
    facts.kind = ContentKind::kText;
  }
  return facts;
}

}  // namespace glancer
