// Entry names as the file system will see them. A name whose entry carries the UTF-8 flag
// (general-purpose bit 11) is converted into the system's ANSI code page; any other name is
// already bytes in that code page.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "base/text.h"

namespace morvik {

constexpr uint16_t kFlagUtf8Name = 0x0800;

enum EntryNameResult : int {
  kNameReady = 0,         // the name, in the ANSI code page
  kNameNotValid = 1,      // flagged as UTF-8 but not well-formed, or holding a character no name should
  kNameNotInCodePage = 2  // a character the system's code page has no exact counterpart for
};

// Well-formed UTF-8 (no overlong forms, surrogates, values past U+10FFFF or cut sequences)
// without C1 control characters (U+0080-U+009F, invisible, kept only by the single-byte code
// pages) or private-use characters (U+E000-U+F8FF, drawn differently on every machine). The
// same names then pass or fail alike on Windows and on the packer's host.
bool IsAcceptedUtf8Name(const char* name, size_t length);

// The entry's name as the ANSI file API must be given it, into `ansi`, from the name as the
// directory reader delivers it ("\" separators) and the entry's flags.
EntryNameResult AnsiEntryName(const char* fileName, uint16_t flags, Text* ansi);

}  // namespace morvik
