// DUMB's header, for every file of ours that needs it. The header glues a
// string literal to a macro ("DUMB v"DUMB_VERSION_STR), which clang's C++
// front end (clang-tidy, the fuzz build) takes for a user-defined literal.
#pragma once

#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreserved-user-defined-literal"
#endif
#include <dumb.h>
#ifdef __clang__
#pragma clang diagnostic pop
#endif
