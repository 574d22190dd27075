// Owning references to GLib objects for members and return values.
#pragma once

#include <glib-object.h>

#include <memory>

namespace vyloc {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

template <typename T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference to `object`.
template <typename T>
GObjectRef<T> refObject(T* object) {
  return GObjectRef<T>(static_cast<T*>(g_object_ref(object)));
}

}  // namespace vyloc
