/* The Windows stub's whole layout (the linker's default script is replaced, not extended).
   Every section costs its padding to the next 512 bytes of file and a header, so the stub keeps
   two with file bytes before the resources: code together with the read-only data and the
   import tables (read-only and executable: nothing in them is writable, so DEP loses nothing),
   and writable data (the stub fields live here); then, behind the resources, the relocations, which
   must stay there for morvik-pack to replace the icon. The loader makes the import address table
   writable while it binds it, wherever it lies (it finds it through the image's IAT directory).

   Nothing here depends on the word size: the same script links the i686 and the x86_64 stub. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
    *(.rdata)
    *(SORT(.rdata$*))
    *(.xdata*)
    /* The import tables, laid out as in the default script. The linker finds the import
       directory and the import address table through these four symbols, relative to the
       image base, when no section is called .idata. */
    . = ALIGN(8);
    ".idata$2" = ABSOLUTE(.) - __image_base__;
    KEEP(SORT(*)(.idata$2))
    KEEP(SORT(*)(.idata$3))
    LONG(0); LONG(0); LONG(0); LONG(0); LONG(0); /* the end of the import directory */
    ".idata$4" = ABSOLUTE(.) - __image_base__;
    KEEP(SORT(*)(.idata$4))
    ".idata$5" = ABSOLUTE(.) - __image_base__;
    KEEP(SORT(*)(.idata$5))
    ".idata$6" = ABSOLUTE(.) - __image_base__;
    KEEP(SORT(*)(.idata$6))
    KEEP(SORT(*)(.idata$7))
  }
  .data BLOCK(__section_alignment__) :
  {
    *(.data)
    *(.data2)
    *(SORT(.data$*))
  }
  /* The x86_64 stub's unwind table (the loader finds it as the section called .pdata). */
  .pdata BLOCK(__section_alignment__) :
  {
    KEEP(*(.pdata*))
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss)
    *(COMMON)
  }
  /* The stub starts without the C runtime (see entry_win32.cpp), so nothing would run static
     constructors: a global that needs one must be made constant-initialised instead. */
  .ctors :
  {
    KEEP(*(.ctors)) KEEP(*(.ctor)) KEEP(*(.ctors.*))
    KEEP(*(.dtors)) KEEP(*(.dtor)) KEEP(*(.dtors.*))
  }
  ASSERT(SIZEOF(.ctors) == 0, "a global of the stub needs a static constructor; make it constant-initialised")
  /* No exceptions and no unwinder in the stub: the DWARF unwind tables a few library objects
     bring along would only cost a section of their own. */
  /DISCARD/ :
  {
    *(.eh_frame) *(.eh_frame.*)
    *(.debug$S) *(.debug$T) *(.debug$F)
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP(*(.rsrc))
    KEEP(*(.rsrc$*))
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
}
