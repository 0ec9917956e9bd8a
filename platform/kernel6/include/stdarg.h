/* The compiler's variable arguments, as this kernel provides them. */
#ifndef KC_STDARG_H
#define KC_STDARG_H
#include <linux/stdarg.h>
#endif
