/*
 * /proc files of the board's form on this kernel (compat/proc.h).  Every
 * file made here has the same proc_ops; they find the module's record
 * through the file's data and call the operations the module put there.
 */

#include <linux/mutex.h>
#include "platform/kernel6/compat.h"

static LIST_HEAD(kc_entries); /* guarded by kc_entries_mutex */
static DEFINE_MUTEX(kc_entries_mutex);

static struct kc_proc_entry *kc_entry(const struct inode *inode)
{
	return pde_data(inode);
}

static int kc_proc_open(struct inode *inode, struct file *file)
{
	const struct kc_file_operations *f = READ_ONCE(kc_entry(inode)->proc_fops);

	return f && f->open ? f->open(inode, file) : 0;
}

static int kc_proc_release(struct inode *inode, struct file *file)
{
	const struct kc_file_operations *f = READ_ONCE(kc_entry(inode)->proc_fops);

	return f && f->release ? f->release(inode, file) : 0;
}

static ssize_t kc_proc_read(struct file *file, char __user *buf, size_t n, loff_t *pos)
{
	const struct kc_file_operations *f = READ_ONCE(kc_entry(file_inode(file))->proc_fops);

	return f && f->read ? f->read(file, buf, n, pos) : -EIO;
}

static ssize_t kc_proc_write(struct file *file, const char __user *buf, size_t n, loff_t *pos)
{
	struct kc_proc_entry *e = kc_entry(file_inode(file));
	const struct kc_file_operations *f = READ_ONCE(e->proc_fops);
	write_proc_t *w = READ_ONCE(e->write_proc);

	if (f && f->write)
		return f->write(file, buf, n, pos);
	if (w)
		return w(file, buf, (unsigned long)n, e->data);
	return -EIO;
}

static loff_t kc_proc_lseek(struct file *file, loff_t off, int whence)
{
	const struct kc_file_operations *f = READ_ONCE(kc_entry(file_inode(file))->proc_fops);

	return f && f->llseek ? f->llseek(file, off, whence) : noop_llseek(file, off, whence);
}

static const struct proc_ops kc_proc_ops = {
    .proc_open = kc_proc_open,
    .proc_release = kc_proc_release,
    .proc_read = kc_proc_read,
    .proc_write = kc_proc_write,
    .proc_lseek = kc_proc_lseek,
};

/* The path of the file under /proc: the parents' names, then this one. */
static int kc_path(char *out, size_t size, const char *name, const struct kc_proc_entry *parent)
{
	int n = parent ? snprintf(out, size, "%s/%s", parent->name, name)
		       : snprintf(out, size, "%s", name);

	return n < 0 || (size_t)n >= size ? -ENAMETOOLONG : 0;
}

struct kc_proc_entry *kc_create_proc_entry(const char *name, umode_t mode,
					   struct kc_proc_entry *parent)
{
	struct kc_proc_entry *e;

	if (!name)
		return NULL;
	e = kzalloc(sizeof(*e), GFP_KERNEL); /* freed by kc_remove_proc_entry */
	if (!e)
		return NULL;
	if (kc_path(e->name, sizeof(e->name), name, parent))
		goto fail;
	e->parent = parent;
	e->pde = proc_create_data(e->name, mode, NULL, &kc_proc_ops, e);
	if (!e->pde)
		goto fail;
	mutex_lock(&kc_entries_mutex);
	list_add_tail(&e->list, &kc_entries);
	mutex_unlock(&kc_entries_mutex);
	return e;

fail:
	kfree(e);
	return NULL;
}

void kc_remove_proc_entry(const char *name, struct kc_proc_entry *parent)
{
	struct kc_proc_entry *e, *found = NULL;
	char path[64];

	if (!name || kc_path(path, sizeof(path), name, parent))
		return;
	mutex_lock(&kc_entries_mutex);
	list_for_each_entry(e, &kc_entries, list) {
		if (!strcmp(e->name, path)) {
			list_del(&e->list);
			found = e;
			break;
		}
	}
	mutex_unlock(&kc_entries_mutex);
	if (!found)
		return;
	proc_remove(found->pde); /* waits for the file's users */
	kfree(found);
}
