// The organiser's page's own files (src/organiser/page/), built into the program
// by CMake, so the page needs nothing from anywhere else.
#pragma once

#include <cstddef>

struct PageFile {
    const char* path; // as the browser asks for it: "/", "/page.js"
    const char* type; // Content-Type
    bool open;        // anyone may load it: the projector's files, which hold no team's name
    const unsigned char* bytes;
    size_t size;
};

extern const PageFile PageFiles[];
extern const size_t PageFileCount;
