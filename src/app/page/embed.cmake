# Writes OUTPUT, a C++ file holding the page's files as byte arrays: run at
# build time, so an edited page is built in without configuring again.
# Usage: cmake -DOUTPUT=... -DPAGE_DIR=... -P embed.cmake
# Each file: its name under PAGE_DIR, the path it is served at, its type (text
# is UTF-8). The icon is the game's own.
set(files "index.html|/|text/html" "page.css|/page.css|text/css" "page.js|/page.js|text/javascript"
    "../../../packaging/tovaquill-32.png|/icon.png|image/png")
set(arrays "")
set(table "")
set(count 0)
foreach(entry ${files})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 path)
    list(GET parts 2 type)
    if(type MATCHES "^text/")
        string(APPEND type "; charset=utf-8")
    endif()
    file(READ "${PAGE_DIR}/${name}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n"
        bytes "${bytes}")
    string(LENGTH "${hex}" length)
    math(EXPR length "${length} / 2")
    string(APPEND arrays "const unsigned char kFile${count}[] = {\n${bytes}};\n")
    string(APPEND table "    {\"${path}\", \"${type}\", kFile${count}, ${length}},\n")
    math(EXPR count "${count} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Made by src/app/page/embed.cmake from src/app/page/; do not edit.
#include \"app/page_files.h\"

namespace {
${arrays}} // namespace

const PageFile PageFiles[] = {
${table}};
const size_t PageFileCount = ${count};
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
