// The C library's per-locale functions (newlocale, freelocale, tolower_l, toupper_l, locale_t).
// Linux declares them in <locale.h> and <ctype.h>; Darwin declares them in <xlocale.h>, which
// the GNU C library does not have.
#pragma once

#include <ctype.h>
#include <locale.h>

#if __has_include(<xlocale.h>)
#include <xlocale.h>
#endif
