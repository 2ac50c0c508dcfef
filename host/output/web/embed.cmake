# Writes OUT: a source file holding each of INPUTS (paths between "|") as a
# PageFile.
#   cmake -DOUT=page_files.cpp "-DINPUTS=a.html|b.js" -P embed.cmake
string(REPLACE "|" ";" INPUTS "${INPUTS}")
set(text "// Made by embed.cmake from the page's files.\n#include \"host/output/web/page.h\"\n\n")
string(APPEND text "namespace ml::host::web {\n\nconst std::vector<PageFile>& PageFiles() {\n")
string(APPEND text "  static const std::vector<PageFile> files = {\n")
foreach(input IN LISTS INPUTS)
  file(READ ${input} content)
  if(content MATCHES "\\)ml_page\"")
    message(FATAL_ERROR "${input} holds the literal's delimiter")
  endif()
  get_filename_component(name ${input} NAME)
  string(APPEND text "      {\"/${name}\", R\"ml_page(${content})ml_page\"},\n")
endforeach()
string(APPEND text "  };\n  return files;\n}\n\n} // namespace ml::host::web\n")
file(WRITE ${OUT}.new "${text}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
