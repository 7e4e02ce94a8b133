# Writes the GResource description of the embedded files and compiles it to C.
# Inputs: UI_DIR (the folder served as the page: the interface's build output, or the built-in
# page), SHELL_DIR (the shell's own resources), XML, OUT (the C file).
file(GLOB_RECURSE ui_files RELATIVE "${UI_DIR}" "${UI_DIR}/*")
list(SORT ui_files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n")
string(APPEND xml "  <gresource prefix=\"/network/zelk/desktop/ui\">\n")
foreach(f IN LISTS ui_files)
  string(APPEND xml "    <file alias=\"${f}\">${UI_DIR}/${f}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n  <gresource prefix=\"/network/zelk/desktop/shell\">\n")
foreach(f bridge.js page_actions.js tray-icon.png)
  string(APPEND xml "    <file alias=\"${f}\">${SHELL_DIR}/${f}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE "${XML}" "${xml}")
execute_process(
  COMMAND glib-compile-resources --target=${OUT} --generate-source --c-name zelk_desktop_assets
          ${XML}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed")
endif()
