#include "driver/mode_fields.h"

#include "driver/stub_fields.h"

namespace morvik {

TStubFields ImageStubFields() {
  TStubFields fields;
  fields.PayloadOffset = PayloadOffsetFieldText();
  fields.InstallDir = InstallDirFieldText();
  fields.SetupCommand = SetupCommandFieldText();
  return fields;
}

void RunInstall(const StubArguments& args) { RunInstallWith(args, ImageStubFields()); }
void RunDirectExtract(const StubArguments& args) { RunDirectExtractWith(args, ImageStubFields()); }

}  // namespace morvik
