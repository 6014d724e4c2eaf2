// Entry names on Windows systems of different ANSI code pages: what the stub on each creates,
// by the stub's own rule (the engine's name conversion over the host's code-page backend).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace morvik::pack {

// The code pages installers meet most, in the order warnings name them: 1250 Central European,
// 1251 Cyrillic, 1252 Western, 932 Japanese, 936 Simplified Chinese.
const std::vector<unsigned>& CommonCodePages();
// The code pages --codepage takes: the Windows ANSI code pages whose conversion here has been
// compared with Windows' own, character for character (the common ones among them).
bool IsSupportedCodePage(unsigned codePage);
std::string SupportedCodePagesText();

// What the stub on a Windows with this ANSI code page makes of a name as the directory reader
// delivers it ("\" separators) with its entry's flags: kNameReady and the name as created
// (bytes in the code page), or why it skips the name (kNameNotValid, kNameNotInCodePage).
int NameOnCodePage(const std::string& name, uint16_t flags, unsigned codePage, std::string* created);

// Bytes in a code page as UTF-8 for the terminal; a byte sequence the code page does not define
// shows as \xNN.
std::string CodePageToUtf8(const std::string& bytes, unsigned codePage);

}  // namespace morvik::pack
