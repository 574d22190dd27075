// The object id of an engine media element: its ObjectId, or its UUID when the id is empty, trimmed.
// A missing element has none.
#pragma once

#include <string>
#include <string_view>

#include "sdk_struct/elements.h"

namespace pc::api_impl::media_object_meta {

// The first non-empty of the two, trimmed (a first field of blanks gives "").
std::string objectIdOr(std::string_view objectId, std::string_view uuid);

std::string pictureObjectId(const sdk_struct::PictureBaseInfo* picture);
std::string soundObjectId(const sdk_struct::SoundElem* sound);
std::string fileObjectId(const sdk_struct::FileElem* file);
std::string videoObjectIdFromElem(const sdk_struct::VideoElem* video);
std::string coverObjectIdFromElem(const sdk_struct::VideoElem* video);

}  // namespace pc::api_impl::media_object_meta
