# Writes the GResource list of every file under ASSET_DIR (run at build time: the built page's
# file names carry content hashes, so the list is known only after the page is built).
# -DASSET_DIR=<folder> -DOUTPUT=<xml file>
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${ASSET_DIR} ${ASSET_DIR}/*)
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/tervane/frontend\">\n")
foreach(f IN LISTS files)
  string(APPEND xml "    <file>${f}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
# Rewritten only when the list changed, so an unchanged page does not rebuild the bundle.
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "${xml}")
