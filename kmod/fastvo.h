/*
 * The fastvo module as a whole: load and unload, the control device
 * "/dev/vivizaz" (open, release, the ioctl dispatcher) and the relay
 * command handlers it runs.
 */
#ifndef KMOD_FASTVO_H
#define KMOD_FASTVO_H

#include <linux/types.h>
#include <linux/fs.h>

#define IF_VERSION "2.0Ao, n-th ssrc filter"

extern const char if_version[];

int if_init(void);
void if_exit(void);
int if_open(struct inode *inode, struct file *file);
int if_close(struct inode *inode, struct file *file);
int if_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg);

/* Relay commands 0 to 14 and 21 to 24 (process context, unmasked on entry). */
int if_relay_ioctl(unsigned int cmd, unsigned long arg);
/* Frees the port ranges and their slot arrays; called with interrupts masked. */
void if_ranges_free(void);

#endif
