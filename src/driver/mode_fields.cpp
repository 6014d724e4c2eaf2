/*
 * Gathers this image's three stub fields into one value, which the plain mode entries hand to the
 * variants that take fields as a parameter.
 */
#include "driver/mode_fields.h"

#include "driver/stub_fields.h"

namespace morvik {

StubFields ImageStubFields() {
  StubFields fields;
  fields.payloadOffset = PayloadOffsetFieldText();
  fields.installDir = InstallDirFieldText();
  fields.setupCommand = SetupCommandFieldText();
  return fields;
}

void RunInstall(const StubArguments& args) { RunInstallWith(args, ImageStubFields()); }
void RunDirectExtract(const StubArguments& args) { RunDirectExtractWith(args, ImageStubFields()); }

}  // namespace morvik
