/* The compiler's variable arguments, as this kernel provides them. */
#ifndef KB_STDARG_H
#define KB_STDARG_H
#include <linux/stdarg.h>
#endif
