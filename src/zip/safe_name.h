// Entry names that stay inside the destination folder.
#pragma once

namespace morvik {

// False for a name that could reach outside the folder it is joined to (names use "\" as the
// separator): an absolute name (leading "\"), a drive or any ":" (alternate data streams too),
// or a component that is "." or ".." or made of dots and blanks only (Windows drops trailing
// dots and blanks, so ". ." means ".."), or a component naming a Windows device. An empty name
// or a trailing "\" is fine.
bool IsSafeEntryName(const char* name);

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, CLOCK$, COM1-9, LPT1-9 and COM/LPT with a superscript
// 1, 2 or 3 (any letter case, with or without an extension, trailing blanks ignored): in every
// folder, opening such a name opens the device, not a file in the folder.
bool IsDeviceName(const char* component, const char* end);

}  // namespace morvik
