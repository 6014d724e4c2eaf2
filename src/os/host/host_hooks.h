// Test and tool hooks of the host backend: what the Windows backend asks the system for, the host
// backend takes from here when it has been set.
#pragma once

#include <functional>
#include <string>

namespace os::host {

// Argument 0 as the stub would see it; unset or empty: the real executable's path.
void SetModuleFileName(const std::string& path);
// The raw command line; unset: empty.
void SetCommandLine(const std::string& line);
// The Windows folder; unset: "C:\WINDOWS".
void SetWindowsDirectory(const std::string& path);
// Replaces the message-box behaviour (default: print "caption: text" to stderr, answer OK).
using MessageBoxHandler = std::function<int(const std::string& text, const std::string& caption, unsigned type)>;
void SetMessageBoxHandler(MessageBoxHandler handler);
// Replaces the keyboard poll (default: no key is ever down).
void SetKeyDownHandler(std::function<bool(int)> handler);
// Replaces the tick count (default: a monotonic millisecond clock).
void SetTickCountHandler(std::function<unsigned()> handler);
// Observes progress texts set on windows (default: ignored).
void SetWindowTextHandler(std::function<void(void* window, const std::string& text)> handler);
// Caps the bytes each file write stores, for short writes the system reports as done (default:
// no cap). The handler gets the requested count and returns the count to store.
void SetWriteCapHandler(std::function<unsigned(unsigned requested)> handler);
// Maps a stub path ("\" separators) to a host path ("/" separators).
std::string HostPath(const char* path);

}  // namespace os::host
