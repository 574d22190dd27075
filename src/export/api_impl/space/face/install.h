// Fills what the space change, the platform notices, the sync watermark and the message sender
// display leave to the own member face and the space languages, and the face and selection calls.
#pragma once

namespace pc::api_impl::space_face {

void Install();

}  // namespace pc::api_impl::space_face
