// Where the archive appended to an installer ends.
//
// A signed installer is the stub, the archive, then the Authenticode certificate table that the
// signing tool appended. Windows checks the signature over everything in front of that table
// (and by default ignores bytes inside or behind it), so anything found in or after the table is
// unsigned: an archive read up to the file's end could be replaced by whoever adds a second ZIP
// there. The archive therefore ends where the certificate table begins. The stub's splitter,
// morvik-unzip and morvik-pack --list all take the archive's bounds from here.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace morvik {

// How many bytes at the start of the file the PE headers are looked for in. A security
// directory entry further in counts as absent (the stub's own headers end long before).
constexpr uint32_t kPeHeadLength = 4096;

constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;

// Where a PE image's headers lie in the first bytes of a file. The stub reads no more of them
// than the security directory; the packer reads its fuller layout from the same places.
struct PeHeaders {
  size_t fileHeader = 0;        // the 20-byte COFF file header, right behind "PE\0\0"
  size_t optionalHeader = 0;    // right behind the file header
  uint16_t optionalLength = 0;  // as the file header gives it; may run past the bytes read
  uint16_t magic = 0;           // kMagicPe32 or kMagicPe32Plus; 0 when it lies past the bytes read
  size_t dataDirectories = 0;   // the first data directory entry; 0 unless the magic is known
};

enum PeHeadersResult {
  kPeHeadersFound = 0,
  kPeNoMsDosHeader,  // shorter than an MS-DOS header, or no "MZ"
  kPeNoPeSignature,  // no "PE\0\0" and whole file header where the MS-DOS header points
};

// Finds the headers in the first `length` bytes of a file.
PeHeadersResult FindPeHeaders(const uint8_t* head, size_t length, PeHeaders* headers);

// The certificate table named by a PE image's security directory: a file offset and a length,
// 32 bits each as the directory holds them (their sum may not fit: widen before adding). No
// 64-bit member: one would make the structure 8-byte aligned on i686, and every function with one
// on its stack realign its frame.
struct CertificateTable {
  uint32_t offset = 0;
  uint32_t size = 0;         // 0: the file has none (not a PE image, or not signed)
  uint32_t entryOffset = 0;  // where the directory entry itself lies in the file (0 with Size 0)
};

// Reads the security directory from the first `length` bytes of a file.
CertificateTable FindCertificateTable(const uint8_t* head, size_t length);

// The end (exclusive file offset) of the archive that starts at `archiveStart` in a file of
// `fileLength` bytes whose first bytes are `head`: the certificate table's start when the file
// has one that begins at or after `archiveStart` and within the file; otherwise the file's end.
// A table in front of the archive (a stub signed before the archive was appended) is not the
// archive's business and is ignored.
uint64_t PayloadEnd(const uint8_t* head, size_t headLength, uint64_t archiveStart, uint64_t fileLength);

}  // namespace morvik
