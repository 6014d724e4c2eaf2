/* Added to the linker's default script for the Windows stub. The stub has no C++ exceptions and
   no unwinder (it starts without the C runtime's frame registration), so the DWARF unwind tables
   that a few library objects bring along (libgcc's CPU detection, mingwex's strnlen) would only
   cost a section of their own in the file. */
SECTIONS
{
  /DISCARD/ : { *(.eh_frame) *(.eh_frame.*) }
}
INSERT BEFORE .text;
