# morvik_add_installer(<name>
#     [FOLDER <dir>]                 files to install, copied as they are
#     [TARGETS <target>...]          the project's programs, copied to the folder's top once built
#     [SETUP <program>]              started after extraction (default SETUP.EXE)
#     [ICON <file.ico>]              the installer's icon (16x16 and 32x32 images at least)
#     [VERSION <n[.n[.n[.n]]]>]      file and product version
#     [PRODUCT_VERSION <text>]       product version in words, if it differs
#     [PRODUCT_NAME <text>] [COMPANY <text>] [DESCRIPTION <text>] [COPYRIGHT <text>]
#     [STUB i686|x86_64|<path>]      the stub (default i686, the 32-bit installer for every Windows)
#     [OUTPUT <file.exe>]            default: <name>.exe in the current binary folder
#     [SOURCE_DATE_EPOCH <seconds>]) default: the variable of the build's environment, if set
#
# Adds the target <name>, part of ALL, that packs the installer with morvik-pack after the
# TARGETS are built: their files and FOLDER's go into a fresh folder <name>-files, which is packed.
# The installer is packed again whenever a target, a file of FOLDER, the icon or the stub changes.
function(morvik_add_installer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
    "FOLDER;SETUP;ICON;VERSION;PRODUCT_VERSION;PRODUCT_NAME;COMPANY;DESCRIPTION;COPYRIGHT;STUB;OUTPUT;SOURCE_DATE_EPOCH"
    "TARGETS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "morvik_add_installer(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_FOLDER AND NOT arg_TARGETS)
    message(FATAL_ERROR "morvik_add_installer(${name}): give a FOLDER, TARGETS or both: there is nothing to install")
  endif()

  if(NOT arg_STUB OR arg_STUB STREQUAL "i686")
    set(stub "${MORVIK_STUB_I686}")
  elseif(arg_STUB STREQUAL "x86_64")
    set(stub "${MORVIK_STUB_X86_64}")
  else()
    set(stub "${arg_STUB}")
  endif()
  if(NOT stub OR NOT EXISTS "${stub}")
    message(FATAL_ERROR "morvik_add_installer(${name}): the stub \"${arg_STUB}\" is not installed "
                        "(found: i686 \"${MORVIK_STUB_I686}\", x86_64 \"${MORVIK_STUB_X86_64}\")")
  endif()

  set(output "${arg_OUTPUT}")
  if(NOT output)
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${name}.exe")
  endif()
  set(files "${CMAKE_CURRENT_BINARY_DIR}/${name}-files")

  set(commands COMMAND ${CMAKE_COMMAND} -E rm -rf "${files}" COMMAND ${CMAKE_COMMAND} -E make_directory "${files}")
  set(depends "${stub}" "$<TARGET_FILE:MorvikStub::morvik-pack>")
  if(arg_FOLDER)
    get_filename_component(folder "${arg_FOLDER}" ABSOLUTE)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_directory "${folder}" "${files}")
    file(GLOB_RECURSE folder_files CONFIGURE_DEPENDS "${folder}/*")
    list(APPEND depends ${folder_files})
  endif()
  foreach(target IN LISTS arg_TARGETS)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${target}>" "${files}/")
    list(APPEND depends ${target})
  endforeach()

  set(pack "$<TARGET_FILE:MorvikStub::morvik-pack>" --stub "${stub}" --folder "${files}" -o "${output}")
  if(arg_SETUP)
    list(APPEND pack --setup "${arg_SETUP}")
  endif()
  if(arg_ICON)
    get_filename_component(icon "${arg_ICON}" ABSOLUTE)
    list(APPEND pack --icon "${icon}")
    list(APPEND depends "${icon}")
  endif()
  if(arg_VERSION)
    list(APPEND pack --file-version "${arg_VERSION}")
  endif()
  foreach(option PRODUCT_VERSION PRODUCT_NAME COMPANY DESCRIPTION COPYRIGHT)
    if(arg_${option})
      string(TOLOWER "${option}" flag)
      string(REPLACE "_" "-" flag "${flag}")
      list(APPEND pack "--${flag}" "${arg_${option}}")
    endif()
  endforeach()
  if(arg_SOURCE_DATE_EPOCH)
    set(pack ${CMAKE_COMMAND} -E env "SOURCE_DATE_EPOCH=${arg_SOURCE_DATE_EPOCH}" ${pack})
  endif()

  add_custom_command(OUTPUT "${output}"
    ${commands}
    COMMAND ${pack}
    DEPENDS ${depends}
    COMMENT "Packing the installer ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
  set_property(TARGET ${name} PROPERTY MORVIK_INSTALLER "${output}")
endfunction()
