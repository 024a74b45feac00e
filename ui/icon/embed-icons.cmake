# Writes the program's icon into a C++ source as byte arrays, one for each PNG, so that
# the program needs no image file at run time. Run by the build whenever a PNG changes:
#
#   cmake -DICON_DIR=ui/icon -DSIZES=16,32,48 -DOUTPUT=icon_data.cpp -P embed-icons.cmake
#
# The arrays are declared in ui/icon_data.h.
string(REPLACE "," ";" SIZES "${SIZES}")
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 row)
set(text "// Written by the build from the program's PNG icons (ui/icon/embed-icons.cmake).\n")
string(APPEND text "#include \"ui/icon_data.h\"\n\nnamespace quillfen {\n")
foreach(size IN LISTS SIZES)
  file(READ ${ICON_DIR}/quillfen-${size}.png hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(${row})" "    \\1\n" bytes "${bytes}")
  string(APPEND text "\nconst unsigned char kIconPng${size}[] = {\n${bytes}\n};\n")
  string(APPEND text "const std::size_t kIconPng${size}Size = sizeof kIconPng${size};\n")
endforeach()
string(APPEND text "\n}  // namespace quillfen\n")
file(WRITE ${OUTPUT} "${text}")
