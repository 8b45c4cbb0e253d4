// Marks a definition as part of the library's exported C interface. The
// library is built with hidden visibility, so everything without this mark
// stays inside libVandrel.so.
#pragma once

#define VANDREL_EXPORT extern "C" __attribute__((visibility("default")))
