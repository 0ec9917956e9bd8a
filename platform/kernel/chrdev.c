/*
 * Character devices: the registration table and the host's open, ioctl
 * and close of a registered device, called as the system calls would
 * (process context, interrupts enabled).
 */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <linux/kernel.h>
#include <linux/fs.h>
#include <linux/slab.h>

#include "platform/kernel/khost.h"

/* Maps major numbers to driver operations and lets host code drive them by direct calls. Drivers
   fill and clear slots with register_chrdev and unregister_chrdev; kh_chrdev_open builds a file
   and inode pair from a slot, ioctl goes through the file's own f_op, and kh_chrdev_close frees
   the pair. chr_lock guards the table and the open counts and is dropped before a driver operation
   runs, so an open or release handler may itself call back in here. */
#define MAX_CHRDEV 256

struct chrdev {
	const char *name;
	struct file_operations *fops;
	int open_files;
};

static pthread_mutex_t chr_lock = PTHREAD_MUTEX_INITIALIZER;
static struct chrdev *table[MAX_CHRDEV];

int register_chrdev(unsigned int major, const char *name, struct file_operations *fops)
{
	struct chrdev *c;

	if (major == 0 || major >= MAX_CHRDEV)
		return -EINVAL; /* no dynamic majors on the board */
	/* Allocated before chr_lock is taken, since GFP_KERNEL may sleep; a busy slot just frees it
	   again. */
	c = kmalloc(sizeof(*c), GFP_KERNEL);
	if (!c)
		return -ENOMEM;
	pthread_mutex_lock(&chr_lock);
	if (table[major]) {
		pthread_mutex_unlock(&chr_lock);
		kfree(c);
		return -EBUSY;
	}
	/* Only the pointer is kept, so the caller's string must outlive the registration:
	   unregister_chrdev compares against it and kh_chrdev_registered hands it out. */
	c->name = name;
	c->fops = fops;
	c->open_files = 0;
	table[major] = c;
	pthread_mutex_unlock(&chr_lock);
	return 0;
}

int unregister_chrdev(unsigned int major, const char *name)
{
	struct chrdev *c;

	if (major >= MAX_CHRDEV)
		return -EINVAL;
	pthread_mutex_lock(&chr_lock);
	c = table[major];
	if (!c || strcmp(c->name, name)) {
		pthread_mutex_unlock(&chr_lock);
		return -EINVAL;
	}
	if (c->open_files)
		printk(KERN_WARNING "unregister_chrdev: %s still has %d open files\n", name,
		       c->open_files);
	table[major] = NULL;
	pthread_mutex_unlock(&chr_lock);
	kfree(c);
	return 0;
}

int kh_chrdev_registered(unsigned int major, const char **name)
{
	int r = 0;

	pthread_mutex_lock(&chr_lock);
	if (major < MAX_CHRDEV && table[major]) {
		r = 1;
		if (name)
			*name = table[major]->name;
	}
	pthread_mutex_unlock(&chr_lock);
	return r;
}

struct file *kh_chrdev_open(unsigned int major, unsigned int flags, int *err)
{
	struct chrdev *c;
	struct file *f;
	struct inode *ino;
	int rc = 0;

	pthread_mutex_lock(&chr_lock);
	c = major < MAX_CHRDEV ? table[major] : NULL;
	/* Counted under the same lock as the lookup and before the driver's open runs; a failing open
	   takes it back below. */
	if (c)
		c->open_files++;
	pthread_mutex_unlock(&chr_lock);
	if (!c) {
		if (err)
			*err = -ENODEV;
		return NULL;
	}
	f = calloc(1, sizeof(*f));
	ino = calloc(1, sizeof(*ino));
	if (!f || !ino)
		abort();
	ino->i_rdev = MKDEV(major, 0);
	/* Octal 0020000 is the character device file type, 0600 read and write for the owner. */
	ino->i_mode = 0020000 | 0600;
	f->f_inode = ino;
	f->f_op = c->fops;
	f->f_flags = flags;
	if (c->fops->open)
		rc = c->fops->open(ino, f);
	/* Any nonzero result counts as failure: the pair is freed without calling release, and *err
	   gets the driver's own code. */
	if (rc) {
		pthread_mutex_lock(&chr_lock);
		c->open_files--;
		pthread_mutex_unlock(&chr_lock);
		free(ino);
		free(f);
		if (err)
			*err = rc;
		return NULL;
	}
	if (err)
		*err = 0;
	return f;
}

long kh_chrdev_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	if (!file->f_op->ioctl)
		return -ENOTTY;
	return file->f_op->ioctl(file->f_inode, file, cmd, arg);
}

/* The driver's release result is passed on but does not stop the teardown, so the file is gone
   after this call either way. */
int kh_chrdev_close(struct file *file)
{
	unsigned int major = MAJOR(file->f_inode->i_rdev);
	int rc = 0;

	if (file->f_op->release)
		rc = file->f_op->release(file->f_inode, file);
	pthread_mutex_lock(&chr_lock);
	if (major < MAX_CHRDEV && table[major])
		table[major]->open_files--;
	pthread_mutex_unlock(&chr_lock);
	free(file->f_inode);
	free(file);
	return rc;
}
