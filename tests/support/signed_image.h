// Signed installers made by hand: PE headers with a security directory, and a certificate table
// laid out the way Authenticode signing tools append it (padding to 8 bytes, WIN_CERTIFICATE
// records holding a DER blob). Enough for the code that decides where an archive ends; the blob
// is no real signature.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace morvik::testing {

using Bytes = std::vector<uint8_t>;

// Where the security directory entry of the headers written by WritePeHeaders lies.
constexpr size_t kTestPeOffset = 0x80;

// Overwrites the start of `image` with "MZ", a PE offset and a PE32 (or PE32+) header whose
// security directory is empty. `image` must hold at least 0x200 bytes.
void WritePeHeaders(Bytes* image, bool pe32Plus = false);

// Sets the security directory of headers written by WritePeHeaders.
void SetSecurityDirectory(Bytes* image, uint32_t offset, uint32_t size);

// A DER SEQUENCE of `contentLength` bytes, standing in for a PKCS#7 signature.
Bytes FakeSignatureBlob(size_t contentLength = 700);

// Signs the way signing tools do: pads the file with zeros to a multiple of 8, appends one
// WIN_CERTIFICATE record holding `blob` (its length padded to 8) and points the security
// directory at it. Returns the table's offset.
uint32_t AppendCertificateTable(Bytes* image, const Bytes& blob);

// The attack on a signed file: `hidden` (padded to 8) is added to the end of the certificate
// table, and both the security directory's size and the record's own length grow by as much.
// The table must be the last thing in the file. Returns where `hidden` begins.
uint32_t GrowCertificateTable(Bytes* image, const Bytes& hidden);

}  // namespace morvik::testing
