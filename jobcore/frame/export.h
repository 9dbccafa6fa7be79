// Symbol naming and visibility of the library's exports.
//
// Exported names contain dots, blanks, slashes and backticks, and many start with a digit, so they
// are given as assembler labels. A label is the literal symbol, so the platform's user-label prefix
// (the leading underscore of Mach-O) is added here.
#pragma once

#include "frame/preprocessor.h"

#define JC_LABEL_PREFIX JC_STR(__USER_LABEL_PREFIX__)
#define JC_SYMBOL(name) __asm__(JC_LABEL_PREFIX name)
#define JC_EXPORT __attribute__((visibility("default")))
#define JC_HIDDEN __attribute__((visibility("hidden")))
