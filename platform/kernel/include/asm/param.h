#ifndef _ASM_PARAM_H
#define _ASM_PARAM_H

#define HZ 100
#define PAGE_SIZE 4096

#endif
