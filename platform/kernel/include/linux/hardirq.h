#ifndef _LINUX_HARDIRQ_H
#define _LINUX_HARDIRQ_H

#ifdef __cplusplus
extern "C" {
#endif

int kh_in_softirq(void);
#define in_softirq() kh_in_softirq()
#define in_interrupt() (kh_in_softirq() || kh_irqs_disabled())
#define in_atomic() (kh_in_softirq() || kh_irqs_disabled())

int kh_irqs_disabled(void);

#ifdef __cplusplus
}
#endif

#endif
