// SPDX-License-Identifier: MIT
// The object that the library's own code uses for one of its exported
// variables. The dynamic linker binds an exported name to the first
// definition in the process, and a program's own variable of that name (a
// UI's gState, linked with -rdynamic) would become the job's state. The
// library therefore reaches each of its variables through its own hidden
// alias, except where the program holds a copy relocation of it: a program
// that reads gState through the header gets a copy of the variable in its
// own image, and that copy is then the variable, for the program and the
// library alike.
#pragma once

namespace vandrel {

// `own` is the library's definition of the exported variable `name`, reached
// through a hidden alias. Returns `own`, or the program's copy of it when the
// name is bound to one. Answers the same for the life of the process.
void *boundData(void *own, const char *name);

}  // namespace vandrel

// Defines, beside the exported definition of `name` (a variable of C
// linkage), the hidden alias `own` through which the library reaches its own
// object, and `accessor`, a function that gives the object that the library
// uses for it (see boundData).
// A type, and the names that it declares, cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VANDREL_BOUND_DATA(type, name, own, accessor)                          \
  extern "C" __attribute__((visibility("hidden"), __alias__(#name))) type own; \
  type &accessor() {                                                           \
    static type *const bound =                                                 \
        static_cast<type *>(::vandrel::boundData(&own, #name));                \
    return *bound;                                                             \
  }
// NOLINTEND(bugprone-macro-parentheses)
