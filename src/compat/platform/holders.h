// Small process-wide states the host changes after start-up.
#pragma once

#include <cstdint>
#include <functional>

namespace pc::platform {

// Application life-cycle state given by the host (1 foreground, 2 background, 3 local sign-out,
// 4 hang-up); 0 until set.
void SetLfc(int32_t state);
int32_t GetLfc();

// Network status given by the host; 0 until set.
void SetAppNetStatus(int32_t status);
int32_t GetAppNetStatus();

// The result code by which a server says this application version is no longer served.
inline constexpr int kAppVersionUnavailableCode = 2001;

// Replaces the hook (an empty function removes it).
void SetAppVersionUnavailableHook(std::function<void()> fn);
// Runs the hook on the caller's task when `code` is 2001; the hook may call this again.
void NoteAppVersionUnavailable(int code);

}  // namespace pc::platform
