/*
 * Character devices of the board's form on this kernel (compat/chrdev.h).
 * One table row per registered major holds the module's operations; the
 * operations registered with this kernel look the row up by the device's
 * major number.
 */

#include <linux/compat.h>
#include "platform/kernel6/compat.h"

#define KC_CHRDEVS 4

static struct {
	unsigned int major;
	const struct kc_file_operations *fops; /* NULL: row free */
} kc_chrdevs[KC_CHRDEVS]; /* written at load and unload only */

static const struct kc_file_operations *kc_fops(const struct inode *inode)
{
	unsigned int major = imajor(inode), i;

	for (i = 0; i < KC_CHRDEVS; i++)
		if (kc_chrdevs[i].fops && kc_chrdevs[i].major == major)
			return kc_chrdevs[i].fops;
	return NULL;
}

static int kc_open(struct inode *inode, struct file *file)
{
	const struct kc_file_operations *f = kc_fops(inode);

	if (!f)
		return -ENODEV;
	return f->open ? f->open(inode, file) : 0;
}

static int kc_release(struct inode *inode, struct file *file)
{
	const struct kc_file_operations *f = kc_fops(inode);

	return f && f->release ? f->release(inode, file) : 0;
}

static long kc_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct inode *inode = file_inode(file);
	const struct kc_file_operations *f = kc_fops(inode);

	if (!f || !f->ioctl)
		return -ENOTTY;
	return f->ioctl(inode, file, cmd, arg);
}

#ifdef CONFIG_COMPAT
static long kc_compat_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return kc_ioctl(file, cmd, (unsigned long)compat_ptr((compat_uptr_t)arg));
}
#endif

static ssize_t kc_read(struct file *file, char __user *buf, size_t n, loff_t *pos)
{
	const struct kc_file_operations *f = kc_fops(file_inode(file));

	return f && f->read ? f->read(file, buf, n, pos) : -EINVAL;
}

static ssize_t kc_write(struct file *file, const char __user *buf, size_t n, loff_t *pos)
{
	const struct kc_file_operations *f = kc_fops(file_inode(file));

	return f && f->write ? f->write(file, buf, n, pos) : -EINVAL;
}

static const struct file_operations kc_chrdev_fops = {
    .owner = THIS_MODULE,
    .open = kc_open,
    .release = kc_release,
    .unlocked_ioctl = kc_ioctl,
#ifdef CONFIG_COMPAT
    .compat_ioctl = kc_compat_ioctl,
#endif
    .read = kc_read,
    .write = kc_write,
    .llseek = noop_llseek,
};

int kc_register_chrdev(unsigned int major, const char *name, const struct kc_file_operations *fops)
{
	unsigned int i;
	int rc;

	if (!fops)
		return -EINVAL;
	for (i = 0; i < KC_CHRDEVS && kc_chrdevs[i].fops; i++)
		;
	if (i == KC_CHRDEVS)
		return -EBUSY;
	kc_chrdevs[i].major = major;
	WRITE_ONCE(kc_chrdevs[i].fops, fops);
	rc = register_chrdev(major, name, &kc_chrdev_fops);
	if (rc < 0) {
		WRITE_ONCE(kc_chrdevs[i].fops, NULL);
		return rc;
	}
	if (!major)
		kc_chrdevs[i].major = (unsigned int)rc;
	return rc;
}

int kc_unregister_chrdev(unsigned int major, const char *name)
{
	unsigned int i;

	for (i = 0; i < KC_CHRDEVS; i++) {
		if (kc_chrdevs[i].fops && kc_chrdevs[i].major == major) {
			unregister_chrdev(major, name);
			WRITE_ONCE(kc_chrdevs[i].fops, NULL);
			return 0;
		}
	}
	return -EINVAL;
}
