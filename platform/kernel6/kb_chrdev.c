/*
 * Character devices of the board's form on this kernel (compat/chrdev.h).
 * One table row per registered major holds the module's operations; the
 * operations registered with this kernel look the row up by the device's
 * major number.
 */

#include <linux/compat.h>
#include "platform/kernel6/compat.h"

#define KB_CHRDEVS 4

static struct {
	unsigned int major;
	const struct kb_file_operations *fops; /* NULL: row free */
} kb_chrdevs[KB_CHRDEVS]; /* written at load and unload only */

static const struct kb_file_operations *kb_fops(const struct inode *inode)
{
	unsigned int major = imajor(inode), i;

	for (i = 0; i < KB_CHRDEVS; i++)
		if (kb_chrdevs[i].fops && kb_chrdevs[i].major == major)
			return kb_chrdevs[i].fops;
	return NULL;
}

static int kb_open(struct inode *inode, struct file *file)
{
	const struct kb_file_operations *f = kb_fops(inode);

	if (!f)
		return -ENODEV;
	return f->open ? f->open(inode, file) : 0;
}

static int kb_release(struct inode *inode, struct file *file)
{
	const struct kb_file_operations *f = kb_fops(inode);

	return f && f->release ? f->release(inode, file) : 0;
}

static long kb_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct inode *inode = file_inode(file);
	const struct kb_file_operations *f = kb_fops(inode);

	if (!f || !f->ioctl)
		return -ENOTTY;
	return f->ioctl(inode, file, cmd, arg);
}

#ifdef CONFIG_COMPAT
static long kb_compat_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return kb_ioctl(file, cmd, (unsigned long)compat_ptr((compat_uptr_t)arg));
}
#endif

static ssize_t kb_read(struct file *file, char __user *buf, size_t n, loff_t *pos)
{
	const struct kb_file_operations *f = kb_fops(file_inode(file));

	return f && f->read ? f->read(file, buf, n, pos) : -EINVAL;
}

static ssize_t kb_write(struct file *file, const char __user *buf, size_t n, loff_t *pos)
{
	const struct kb_file_operations *f = kb_fops(file_inode(file));

	return f && f->write ? f->write(file, buf, n, pos) : -EINVAL;
}

static const struct file_operations kb_chrdev_fops = {
    .owner = THIS_MODULE,
    .open = kb_open,
    .release = kb_release,
    .unlocked_ioctl = kb_ioctl,
#ifdef CONFIG_COMPAT
    .compat_ioctl = kb_compat_ioctl,
#endif
    .read = kb_read,
    .write = kb_write,
    .llseek = noop_llseek,
};

int kb_register_chrdev(unsigned int major, const char *name, const struct kb_file_operations *fops)
{
	unsigned int i;
	int rc;

	if (!fops)
		return -EINVAL;
	for (i = 0; i < KB_CHRDEVS && kb_chrdevs[i].fops; i++)
		;
	if (i == KB_CHRDEVS)
		return -EBUSY;
	kb_chrdevs[i].major = major;
	WRITE_ONCE(kb_chrdevs[i].fops, fops);
	rc = register_chrdev(major, name, &kb_chrdev_fops);
	if (rc < 0) {
		WRITE_ONCE(kb_chrdevs[i].fops, NULL);
		return rc;
	}
	if (!major)
		kb_chrdevs[i].major = (unsigned int)rc;
	return rc;
}

int kb_unregister_chrdev(unsigned int major, const char *name)
{
	unsigned int i;

	for (i = 0; i < KB_CHRDEVS; i++) {
		if (kb_chrdevs[i].fops && kb_chrdevs[i].major == major) {
			unregister_chrdev(major, name);
			WRITE_ONCE(kb_chrdevs[i].fops, NULL);
			return 0;
		}
	}
	return -EINVAL;
}
