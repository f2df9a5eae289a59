// The organiser's page's own files (src/app/page/), built into the program
// by CMake, so the page needs nothing from anywhere else.
#pragma once

#include <cstddef>

struct PageFile {
    const char* path; // as the browser asks for it: "/", "/page.js"
    const char* type; // Content-Type
    const unsigned char* bytes;
    size_t size;
};

extern const PageFile PageFiles[];
extern const size_t PageFileCount;
