// The ANSI code page the host backend plays, settable by tests and tools.
#pragma once

namespace os::host {

// Code page 65001 (UTF-8, the default, as on a Windows set to "Use Unicode UTF-8 for worldwide
// language support") takes UTF-8 names as they are; any other is a Windows code page this
// system's iconv knows as "CP<n>" (1250, 1251, 1252, 932, 936, ...). False, and nothing changed,
// when iconv does not know it.
bool SetAnsiCodePage(unsigned codePage);
unsigned AnsiCodePage();

}  // namespace os::host
