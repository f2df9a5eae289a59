# Writes OUTPUT, a C++ file holding the page's files as byte arrays: run at
# build time, so an edited page is built in without configuring again.
# Usage: cmake -DOUTPUT=... -DPAGE_DIR=... -P embed.cmake
# Each file: its name under PAGE_DIR, the path it is served at, its type (text
# is UTF-8), and who may load it: "organiser" (with the token, off this
# machine) or "anyone" (the projector's files, which hold no team's name).
# The icon is the game's own.
set(files "index.html|/|text/html|organiser" "page.js|/page.js|text/javascript|organiser"
    "projector.html|/projector|text/html|anyone"
    "projector.js|/projector.js|text/javascript|anyone" "common.js|/common.js|text/javascript|anyone"
    "page.css|/page.css|text/css|anyone"
    "../../../packaging/tovaquill-32.png|/icon.png|image/png|anyone")
set(arrays "")
set(table "")
set(count 0)
foreach(entry ${files})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 path)
    list(GET parts 2 type)
    list(GET parts 3 access)
    if(access STREQUAL "anyone")
        set(open true)
    else()
        set(open false)
    endif()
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
    string(APPEND table "    {\"${path}\", \"${type}\", ${open}, kFile${count}, ${length}},\n")
    math(EXPR count "${count} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Made by src/organiser/page/embed.cmake from src/organiser/page/; do not edit.
#include \"organiser/page_files.h\"

namespace {
${arrays}} // namespace

const PageFile PageFiles[] = {
${table}};
const size_t PageFileCount = ${count};
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
