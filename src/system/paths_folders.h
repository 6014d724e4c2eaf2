// Path, environment and folder helpers: the user's TEMP folder, %NAME% expansion, the trailing
// backslash rule, a folder's full-path form, the Windows folder, and creating and deleting folder
// trees. Splitting a path into its parts is os/path_parts.h's.
#pragma once

#include "base/text.h"

namespace morvik {

// HKEY_CURRENT_USER\Environment\TEMP, expanded, with a trailing backslash; empty when the value
// is missing or empty. A value that is not a string ends the run through the registry error.
Text GetTempDir();
// Expands %NAME% references in place; false (and the text unchanged) when the system fails.
bool ExpandEnvVars(Text& text);
// Cuts the text at its first NUL.
void TruncateAtNul(Text& text);
Text AddTrailingBackslash(const Text& path);
// The same in place: "\" added unless the path is empty or ends in one.
void AppendTrailingBackslash(Text& path);
// True when the path starts at a root: "\" or "/" (the current drive's root, or "\\server\share"),
// or a drive letter followed by ":\" or ":/".
bool StartsAtRoot(const Text& path);
// A relative folder in the system's full-path form, resolved once against the current folder, so
// that a later change of the current folder (creating an entry's folders moves it) cannot move
// it. The empty text stands for the current folder and gives it with a trailing backslash; a
// trailing backslash is kept, and none is added. A folder that starts at a root ("C:\", "\",
// "\\server") already stays where it is and comes back as it stands, as does any folder the
// system refuses to resolve.
Text FullFolderPath(const Text& folder);
bool IsDirectory(const Text& path);
// Creates the folder and every missing parent, outermost first. Failures are silent.
void ForceFolders(const Text& path);
// The Windows folder as the system reports it; empty when the system fails or the path does not
// fit in 255 characters.
Text GetWindowsDir();
// Deletes every file and subfolder of `path`, then the folder; what cannot be deleted stays.
// A folder that is a junction or symbolic link is removed as a link: its target is not entered.
void DeleteTree(const Text& path);

}  // namespace morvik
