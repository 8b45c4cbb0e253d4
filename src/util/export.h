// SPDX-License-Identifier: MIT
// Marks a definition as part of the library's exported C interface. The
// library is built with hidden visibility, so everything without one of these
// marks stays inside libVandrel.so.
#pragma once

// A function: C linkage and default visibility.
#define VANDREL_EXPORT extern "C" __attribute__((visibility("default")))

// A variable or constant that the public header declares, written around its
// declaration: `VANDREL_EXPORT_DATA(int gState) = 0;`. The mark goes on a
// declaration of its own ahead of the definition, because g++ warns about
// `extern` on a definition with an initialiser and ignores the visibility on
// the definition of a constant that was declared before.
// A declaration cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VANDREL_EXPORT_DATA(declaration)                         \
  extern "C" __attribute__((visibility("default"))) declaration; \
  declaration
// NOLINTEND(bugprone-macro-parentheses)
