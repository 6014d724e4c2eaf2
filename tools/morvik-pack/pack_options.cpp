/*
 * Turns the argument list into one PackOptions value and supplies the help text. Values are stored
 * straight into the struct through pointers while the list is read. Combinations are judged only
 * afterwards, so options may come in any order. The command is not named by the user as such: it
 * follows from the flags seen and from which paths ended up non-empty. Paths are handled as plain
 * text here and no file is opened.
 */
#include "pack_options.h"

#include <algorithm>
#include <utility>

#include "code_pages.h"
#include "pack_error.h"

namespace morvik::pack {

// The list of code pages is spliced in from SupportedCodePagesText(), which the parser's error
// message uses as well, so both name the same set. The limits and defaults quoted in the text are
// plain words: when SETUP.EXE stops being the default in PackOptions, for example, the text has to
// be changed by hand.
std::string PackUsageText() {
  // The text stands in two raw strings, each of which ends at the first closing parenthesis
  // directly followed by a double quote. That pair must not appear in the wording.
  return R"(Usage:
  morvik-pack --stub STUB (--zip ZIP | --folder FOLDER) -o INSTALLER [options]
  morvik-pack --size STUB
  morvik-pack --list INSTALLER
  morvik-pack --help | --version

Makes one installer from a Morvik stub and an archive: the stub's three fields are
written, the archive is appended, and the result is written atomically (a failure
leaves no partial installer behind).

Packing:
  --stub STUB        the stub executable (morvik-stub.exe as built, not yet packaged;
                     a whole PE32/PE32+ GUI program with the fields in its data)
  --zip ZIP          append this ready ZIP archive ...
  --folder FOLDER    ... or archive this folder (Deflate, MS-DOS times and attributes)
  -o, --output PATH  the installer to write (replaced if it exists)
                     (--zip and -o are host paths: "\" in them is refused)
  --setup PROGRAM    program to start after extraction, relative to the extraction
                     folder (default SETUP.EXE); it must be in the archive
  --dest FOLDER      destination folder for the direct-extract mode ("123"); empty
                     (the default) means the archive's own folder. "<WINDIR>" at the
                     start stands for the Windows folder. A trailing "\" is added.
  --codepage N       store names that are not plain ASCII in the Windows code page N
                     without the UTF-8 flag, for installers meant for one region (older
                     extractors then show the right names too); a name N cannot hold is
                     refused (with --zip: the archive's names are checked for N).
                     N: )" +
         SupportedCodePagesText() + R"(.
                     Without it such names are stored as UTF-8 with the UTF-8 flag, and
                     the stub converts them to the system's code page (see below).
  --no-prompt        start the program without asking (the "*" marker)
  --prefix TEXT      text written in front of the program, ended by "|"
                     (both markers serve only the direct-extract mode; the install
                     run started without arguments does not understand them)

Branding (the installer's resources are rewritten; no Windows tool needed):
  --icon FILE.ico    the installer's icon: every image of FILE.ico replaces the
                     stub's icon (it needs at least a 16x16 and a 32x32 image)
  --product-name TEXT, --company TEXT, --description TEXT, --copyright TEXT
                     the version record's ProductName, CompanyName,
                     FileDescription and LegalCopyright (UTF-8)
  --file-version N.N.N.N   up to four numbers 0-65535; also the numeric version
                     Explorer shows
  --product-version TEXT   numeric or words ("2.1 beta"); one of the two versions
                     alone stands for both
  --original-filename NAME  default: the installer's own file name
                     Whatever is not given stays as the stub has it. The internal
                     name stays "Installer": from it Windows recognises an
                     installer and starts the stub elevated, which its registry
                     writes under HKEY_LOCAL_MACHINE need.

Inspecting:
  --size STUB        print what the stub's SIZE mode would show (its size + 1)
  --list INSTALLER   show the fields and the archive of a packaged installer; with
                     --codepage N, each name as the stub on a Windows with the ANSI
                     code page N creates it, or that it skips it

Every archive is checked before anything is written, with the stub's own reader
and extractor (every entry, folders included, is read through its local header
and decoded, and its CRC-32 and size compared). Refused: methods other than 0-6
and 8, encrypted entries, ZIP64, sizes of 2 GiB or more, data decoding to another
size than declared, local headers that disagree with the central directory
(method, flags, CRC, sizes), entries sharing bytes, unsafe names (absolute, drive,
":", "." or ".." parts, Windows device names such as CON, COM1, CONIN$), names
Windows cannot create, a setup program that is not a file in the archive, and
target paths over the stub's 259 characters: TEMP is counted as 64 characters,
then the installer's name without its last four characters and "\", then the
entry's name (with --dest: that folder, "<WINDIR>" counted as 32, then the name).
The stub uses the ANSI code page: it converts a name marked as UTF-8 into the
system's code page and skips the entry, with a message, when the code page has no
exact form for a character. Names stored as UTF-8 that are not plain ASCII draw a
warning naming the common code pages (1250, 1251, 1252, 932, 936) that hold them.

Signing: package first, then sign the finished installer (for example
osslsigncode sign -certs CERT -key KEY -in INSTALLER -out SIGNED). The signature
goes behind the archive, where the stub's backward search for the archive's end
record steps over it. Never sign the stub before packing. Check the signed file
with --list: it reads the archive exactly as the stub will.

Reproducible output: the same stub, folder and options give the same bytes
(entries in byte order of their names; attributes and compression independent of
the clock, umask, locale and directory order). With SOURCE_DATE_EPOCH set (seconds
since 1970, UTC), no archived time is newer than it, times are written as UTC (so
the time zone does not matter either), and it becomes the PE time stamp. The PE checksum is computed
over the whole installer. The last line of a successful run names the installer,
its size and its SHA-256.

Exit status:
  0  the installer was written (warnings, if any, went to standard error);
     --list: the stub can install the archive
  1  refused: the stub, the texts or the archive cannot make a working installer;
     --list: the file is a bare stub, or the check found problems (listed)
  2  wrong command line
  3  an input could not be read or the output could not be written
)";
}

namespace {

// Options that take a value, and where the value goes.
std::string* ValueTarget(PackOptions* o, const std::string& name) {
  // The returned pointer leads into *o, so it is good only while that PackOptions stays where it
  // is.
  if (name == "--stub") return &o->stubPath;
  if (name == "--zip") return &o->zipPath;
  if (name == "--folder") return &o->folderPath;
  if (name == "-o" || name == "--output") return &o->outputPath;
  if (name == "--setup") return &o->setupProgram;
  if (name == "--dest") return &o->installDir;
  if (name == "--prefix") return &o->prefix;
  if (name == "--icon") return &o->branding.iconPath;
  if (name == "--product-name") return &o->branding.productName;
  if (name == "--company") return &o->branding.company;
  if (name == "--description") return &o->branding.description;
  if (name == "--file-version") return &o->branding.fileVersion;
  if (name == "--product-version") return &o->branding.productVersion;
  if (name == "--copyright") return &o->branding.copyright;
  if (name == "--original-filename") return &o->branding.originalFilename;
  // These two options store their operand like the others; a non-empty path here is what later
  // selects the command.
  if (name == "--size") return &o->sizeStubPath;
  if (name == "--list") return &o->listInstallerPath;
  // Kept as text until the whole line is read, so that the error message can quote it exactly as
  // typed.
  if (name == "--codepage") return &o->codePageText;
  // Null tells the parser that the name takes no value. The flags never get this far, since the
  // parser handles them before it calls.
  return nullptr;
}

}  // namespace

PackOptions ParsePackOptions(const std::vector<std::string>& args) {
  PackOptions o;
  // Both are only noted during the loop. An unknown option or a missing value elsewhere on the
  // line is therefore still reported, even next to --help.
  bool help = false, version = false;
  // Names of the value options met so far, without their values. Flags are not entered, so
  // repeating one does no harm.
  std::vector<std::string> seen;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasInlineValue = false;
    const size_t eq = name.find('=');
    // Only long options are split, and only at the first "=": "--dest=a=b" gives the value "a=b",
    // while "-o=x" stays whole and is refused as an unknown option.
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasInlineValue = true;
    }
    if (name == "--help" || name == "-h") {
      help = true;
      continue;
    }
    if (name == "--version") {
      version = true;
      continue;
    }
    if (name == "--no-prompt") {
      // Without this "--no-prompt=no" would switch the marker on.
      if (hasInlineValue) UsageFailure("--no-prompt takes no value");
      o.startWithoutAsking = true;
      continue;
    }
    std::string* target = ValueTarget(&o, name);
    // The code below writes through target, so it relies on UsageFailure not returning.
    if (target == nullptr) {
      // rfind with position 0 tests the beginning only: "-x" is called an unknown option,
      // "setup.zip" an unexpected argument.
      UsageFailure(name.rfind("-", 0) == 0 ? "unknown option " + name : "unexpected argument \"" + name + "\"");
    }
    // An inline value may be empty: "--dest=" stores an empty string and leaves the next argument
    // alone.
    if (!hasInlineValue) {
      if (i + 1 >= args.size()) UsageFailure(name + " needs a value");
      // The next argument is taken as it stands, even when it begins with a dash, so "--prefix -x"
      // stores "-x". Advancing i keeps the loop from reading it again as an option.
      value = args[++i];
    }
    for (const std::string& s : seen) {
      if (s == name) UsageFailure(name + " given twice");
    }
    seen.push_back(name);
    *target = value;
  }

  // Answered before the combination checks, so --help works on a line that lacks --stub or mixes
  // commands. Help wins when both flags are given.
  if (help) {
    o.command = Command::Help;
    return o;
  }
  if (version) {
    o.command = Command::Version;
    return o;
  }
  const bool size = !o.sizeStubPath.empty();
  const bool list = !o.listInstallerPath.empty();
  // Only these four paths mark a packing run. With nothing but "--setup A.EXE" all three flags are
  // false, and the line ends at the message that --stub is required.
  const bool pack = !o.stubPath.empty() || !o.zipPath.empty() || !o.folderPath.empty() || !o.outputPath.empty();
  // Counts the commands asked for: --size with --zip gives 2 and is refused. A sum of 0 goes on to
  // the more exact messages below.
  if (static_cast<int>(size) + static_cast<int>(list) + static_cast<int>(pack) > 1) {
    UsageFailure("--size, --list and packing are separate commands; give one of them");
  }
  // The search through seen catches "--codepage=", whose empty text would otherwise look like an
  // option that was not given.
  if (!o.codePageText.empty() || std::find(seen.begin(), seen.end(), "--codepage") != seen.end()) {
    const std::string& t = o.codePageText;
    // Five digits at most keep std::stoul from overflowing, and the digit test keeps it from
    // throwing or accepting signs and blanks. "1252" becomes 1252; "cp1252", "+1252" and "123456"
    // become 0 and go to the same support test.
    const bool digits = !t.empty() && t.size() <= 5 && t.find_first_not_of("0123456789") == std::string::npos;
    o.codePage = digits ? static_cast<unsigned>(std::stoul(t)) : 0;
    if (!IsSupportedCodePage(o.codePage)) {
      UsageFailure("--codepage takes one of " + SupportedCodePagesText() + ", not \"" + t + "\"");
    }
    if (size) UsageFailure("--codepage serves packing and --list, not --size");
  }
  // Size and List return here because the requirements below, such as -o, concern packing alone.
  if (size) {
    o.command = Command::Size;
    return o;
  }
  if (list) {
    o.command = Command::List;
    return o;
  }
  // Comes before the --stub test so that a bare call is pointed to the help instead of to one
  // missing option.
  if (args.empty()) UsageFailure("nothing to do (see --help)");
  if (o.stubPath.empty()) UsageFailure("--stub is required");
  // The two tests are equal in both wrong cases: neither path given (true and true) or both given
  // (false and false).
  if (o.zipPath.empty() == o.folderPath.empty()) UsageFailure("give exactly one of --zip and --folder");
  if (o.outputPath.empty()) UsageFailure("-o is required");
  // The archive is read by the stub's own engine, whose host layer takes "\" for a folder
  // separator: such a path would name another file than the one given.
  for (const auto& [option, path] : {std::pair<const char*, const std::string&>{"--zip", o.zipPath},
                                     std::pair<const char*, const std::string&>{"-o", o.outputPath}}) {
    // One backslash anywhere is enough: "out\a.exe" is refused, "out/a.exe" passes. The --stub and
    // --folder paths are not tested here.
    if (path.find('\\') != std::string::npos) {
      UsageFailure(std::string(option) + " " + path +
                   ": a path holding \"\\\" is not supported here; write it with \"/\"");
    }
  }
  // The command still has its default, Command::Pack.
  return o;
}

}  // namespace morvik::pack
