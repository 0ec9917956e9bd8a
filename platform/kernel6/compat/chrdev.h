/*
 * Character devices and file operations.  The board's file operations
 * carry `ioctl`, called with the inode and under the kernel lock; this
 * kernel calls `unlocked_ioctl` with the file alone.
 *
 * SHIM: the module's file operations are a record of the bridge with the
 * board's members; register_chrdev() registers operations of this kernel
 * that call them (the inode taken from the file).  The /proc bridge takes
 * the same record.  The ioctl runs without any lock, as the module does
 * its own masking.  32-bit callers reach the same ioctl.
 */
#ifndef KB_COMPAT_CHRDEV_H
#define KB_COMPAT_CHRDEV_H

#include <linux/fs.h>

struct kb_file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *, loff_t, int);
	ssize_t (*read)(struct file *, char __user *, size_t, loff_t *);
	ssize_t (*write)(struct file *, const char __user *, size_t, loff_t *);
	int (*ioctl)(struct inode *, struct file *, unsigned int, unsigned long);
	int (*open)(struct inode *, struct file *);
	int (*release)(struct inode *, struct file *);
};

int kb_register_chrdev(unsigned int major, const char *name, const struct kb_file_operations *fops);
int kb_unregister_chrdev(unsigned int major, const char *name);

#ifndef KB_BRIDGE
#define file_operations kb_file_operations
#define register_chrdev kb_register_chrdev
#define unregister_chrdev kb_unregister_chrdev
#endif

#endif
