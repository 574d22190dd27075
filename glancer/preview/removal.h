// Deleting the previewed file when its window closes. The host asks for the deletion by default,
// so a mistaken or crafted path must not empty a folder the user cares about: only a path strictly
// inside an allowed folder is deleted, a link is deleted as the link, and a folder's tree is
// deleted without following any link inside it.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace glancer {

struct RemovalPolicy {
  // Canonical folders whose entries may be deleted: the temporary directory (TMPDIR, else /tmp)
  // and the folders the host lists, colon-separated, in GLANCER_REMOVE_ROOTS.
  std::vector<std::string> allowedFolders;
  // Canonical folders that are never deleted, nor any folder holding them: the home directory
  // ($HOME and the account's own). The allowed folders themselves are protected the same way.
  std::vector<std::string> protectedFolders;
  // Folders the environment named as allowed but that are "/", a protected folder or a folder
  // holding one: deleting inside them could empty the home directory, so they are left out of
  // `allowedFolders` and only reported.
  std::vector<std::string> ignoredFolders;

  // Read afresh on each call, so the folders are those of the moment the window closes.
  static RemovalPolicy FromEnvironment();
};

// True when deleting inside `folder` could reach a protected folder: `folder` is "/", a protected
// folder or holds one. Such a folder never serves as an allowed folder, whatever a policy says.
bool HoldsProtectedFolder(const std::string& folder, const RemovalPolicy& policy);

// Deletes the file, link or folder tree at `path`. The error is the description the program logs:
// lines::kRemoveRefused for a path the policy does not allow, else the system's description of the
// failure (such as "No such file or directory").
std::expected<void, std::string> RemovePreviewedPath(const std::string& path, const RemovalPolicy& policy);

}  // namespace glancer
