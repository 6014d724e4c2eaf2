#include "base/fatal_report.h"

namespace morvik {

Text InOutErrorMessage(uint32_t code) {
  switch (code) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 100: return "Read beyond end of file";
    case 101: return "Disk full";
    default: {
      Text message("I/O error ");
      message.append(DecimalText(code));
      return message;
    }
  }
}

Text FormatFatalReport(const char* kind, const Text& moduleName, uintptr_t offset, const Text& message) {
  char address[8];
  for (int i = 7; i >= 0; --i) {
    const unsigned digit = offset & 15;
    address[i] = static_cast<char>(digit < 10 ? '0' + digit : 'A' - 10 + digit);
    offset >>= 4;
  }
  Text report("Exception ");
  report.append(kind).append(" in module ").append(moduleName).append(" at ");
  report.append(address, 8).append(".\r\n").append(message);
  if (!message.empty() && message.back() != '.') report.append('.');
  report.append("\r\n");
  // The box shows a C string: a NUL (say, in a field padded with NULs) would cut the report
  // short, so it shows as a blank instead.
  for (size_t i = 0; i < report.size(); ++i)
    if (report[i] == '\0') report[i] = ' ';
  return report;
}

}  // namespace morvik
