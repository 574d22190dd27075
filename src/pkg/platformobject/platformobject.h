// Tells media objects that exist only on this device (not yet uploaded) from uploaded ones.
#pragma once

#include <string_view>

namespace pc::platformobject {

// True when the trimmed identifier ends with one of the local media suffixes ("-img-origin",
// "-img-thumb", "-img-large", "-video", "-snapshot", "-sound", "-file", "-folder"), compared
// exactly; false for a blank identifier.
bool IsLocalMediaObjectID(std::string_view id);
// True for a non-blank identifier that is not local.
bool IsUploadedObjectID(std::string_view id);

}  // namespace pc::platformobject
