/*
 * Counts and merges push records for the batcher, treating ordinary and notification messages as
 * two separate maps keyed by conversation.
 */
#include "internal/interaction/push_batcher.h"

namespace pc::interaction {
namespace {

using PullMap = std::map<std::string, protocol::sdkws::PullMsgs>;

size_t CountIn(const PullMap& m) {
  size_t n = 0;
  for (const auto& [_, pull] : m) n += pull.GetMsgs().size();
  return n;
}

void MergeInto(PullMap& into, PullMap&& from) {
  for (auto& [conv, pull] : from) {
    auto it = into.find(conv);
    if (it == into.end()) {
      into.emplace(conv, std::move(pull));
      continue;
    }
    auto& dst = it->second;
    if (pull.Msgs) {
      auto& list = dst.Msgs ? *dst.Msgs : dst.Msgs.emplace();
      for (auto& m : *pull.Msgs) list.push_back(std::move(m));
    }
    // Overwritten even when the newer push carries no messages. No maximum is taken: EndSeq 8
    // merged into 5 gives 8, and a later 7 would then give 7.
    dst.IsEnd = pull.IsEnd;
    dst.EndSeq = pull.EndSeq;
  }
}

}  // namespace

size_t PushMessagesTraits::CountMessages(const Push& push) {
  return CountIn(push.Msgs) + CountIn(push.NotificationMsgs);
}

void PushMessagesTraits::Merge(Push& into, Push&& from) {
  MergeInto(into.Msgs, std::move(from.Msgs));
  MergeInto(into.NotificationMsgs, std::move(from.NotificationMsgs));
}

}  // namespace pc::interaction
