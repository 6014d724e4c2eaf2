// Path facts on the host: the lead bytes of a double-byte code page, settable by tests.
#pragma once

#include <string>

namespace os::host {

// Every byte in `leadBytes` counts as a lead byte (default: none, a single-byte code page).
void SetLeadBytes(const std::string& leadBytes);

}  // namespace os::host
