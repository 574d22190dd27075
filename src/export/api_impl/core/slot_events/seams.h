// What this area asks of neighbours that install their answers at load: the saved sign-ins (the
// core manager and the session persistence) and this device's identity (the platform session).
#pragma once

#include <string>
#include <string_view>

namespace pc::api_impl::slot_events {

// Whether the saved sign-ins still hold (node, account). Until installed: true.
using LoginedEntryLookup = bool (*)(std::string_view nodeId, std::string_view accountId);
void SetLoginedEntryLookup(LoginedEntryLookup lookup);
bool findLoginedEntry(std::string_view nodeId, std::string_view accountId);

// Removes the saved sign-in of (node, account), raising OnLoginedNodesChanged. Until installed:
// nothing is removed.
using LoginSessionRemover = void (*)(std::string_view nodeId, std::string_view accountId);
void SetLoginSessionRemover(LoginSessionRemover remover);
void removeLoginSession(std::string_view nodeId, std::string_view accountId);

// This device's identifier. Until installed: the trimmed machId of the host configuration.
using DeviceIdSource = std::string (*)();
void SetDeviceIdSource(DeviceIdSource source);
std::string currentDeviceId();

}  // namespace pc::api_impl::slot_events
