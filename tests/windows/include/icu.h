// Stands in for the Windows SDK's icu.h, which mingw-w64 lacks: the ICU that ships with Windows
// 10 exports its functions without ICU's version suffix, and the case functions and the UTS #46
// mapping of host names are all that platform/unicode.cpp asks of it.
#pragma once

#define U_DISABLE_RENAMING 1
#include <unicode/ucasemap.h>
#include <unicode/uidna.h>
