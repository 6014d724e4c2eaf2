// The ANSI code page's double-byte lead bytes on the host: none, unless a test sets some.
#include "os/host/path_hooks.h"
#include "os/path.h"

namespace os {
namespace {
std::string g_leadBytes;
}  // namespace

namespace host {
void SetLeadBytes(const std::string& leadBytes) { g_leadBytes = leadBytes; }
}  // namespace host

bool IsLeadByte(uint8_t byte) { return g_leadBytes.find(static_cast<char>(byte)) != std::string::npos; }

}  // namespace os
