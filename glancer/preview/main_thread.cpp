#include "glancer/preview/main_thread.h"

#include <glib.h>

namespace glancer {

namespace {

gboolean RunQueuedTask(gpointer task) {
  (*static_cast<std::function<void()>*>(task))();
  return G_SOURCE_REMOVE;
}

void DeleteQueuedTask(gpointer task) { delete static_cast<std::function<void()>*>(task); }

}  // namespace

void QueueOnMainThread(std::function<void()> task) {
  // Sources of one priority are dispatched in the order they were attached, which keeps the
  // tasks in order.
  g_idle_add_full(G_PRIORITY_DEFAULT, RunQueuedTask, new std::function<void()>(std::move(task)), DeleteQueuedTask);
}

}  // namespace glancer
