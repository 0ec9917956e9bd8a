/*
 * /proc files of the board's form on this kernel (compat/proc.h).  Every
 * file made here has the same proc_ops; they find the module's record
 * through the file's data and call the operations the module put there.
 */

#include <linux/mutex.h>
#include "platform/kernel6/compat.h"

static LIST_HEAD(kb_entries); /* guarded by kb_entries_mutex */
static DEFINE_MUTEX(kb_entries_mutex);

static struct kb_proc_entry *kb_entry(const struct inode *inode)
{
	return pde_data(inode);
}

static int kb_proc_open(struct inode *inode, struct file *file)
{
	const struct kb_file_operations *f = READ_ONCE(kb_entry(inode)->proc_fops);

	return f && f->open ? f->open(inode, file) : 0;
}

static int kb_proc_release(struct inode *inode, struct file *file)
{
	const struct kb_file_operations *f = READ_ONCE(kb_entry(inode)->proc_fops);

	return f && f->release ? f->release(inode, file) : 0;
}

static ssize_t kb_proc_read(struct file *file, char __user *buf, size_t n, loff_t *pos)
{
	const struct kb_file_operations *f = READ_ONCE(kb_entry(file_inode(file))->proc_fops);

	return f && f->read ? f->read(file, buf, n, pos) : -EIO;
}

static ssize_t kb_proc_write(struct file *file, const char __user *buf, size_t n, loff_t *pos)
{
	struct kb_proc_entry *e = kb_entry(file_inode(file));
	const struct kb_file_operations *f = READ_ONCE(e->proc_fops);
	write_proc_t *w = READ_ONCE(e->write_proc);

	if (f && f->write)
		return f->write(file, buf, n, pos);
	if (w)
		return w(file, buf, (unsigned long)n, e->data);
	return -EIO;
}

static loff_t kb_proc_lseek(struct file *file, loff_t off, int whence)
{
	const struct kb_file_operations *f = READ_ONCE(kb_entry(file_inode(file))->proc_fops);

	return f && f->llseek ? f->llseek(file, off, whence) : noop_llseek(file, off, whence);
}

static const struct proc_ops kb_proc_ops = {
    .proc_open = kb_proc_open,
    .proc_release = kb_proc_release,
    .proc_read = kb_proc_read,
    .proc_write = kb_proc_write,
    .proc_lseek = kb_proc_lseek,
};

/* The path of the file under /proc: the parents' names, then this one. */
static int kb_path(char *out, size_t size, const char *name, const struct kb_proc_entry *parent)
{
	int n = parent ? snprintf(out, size, "%s/%s", parent->name, name)
		       : snprintf(out, size, "%s", name);

	return n < 0 || (size_t)n >= size ? -ENAMETOOLONG : 0;
}

struct kb_proc_entry *kb_create_proc_entry(const char *name, umode_t mode,
					   struct kb_proc_entry *parent)
{
	struct kb_proc_entry *e;

	if (!name)
		return NULL;
	e = kzalloc(sizeof(*e), GFP_KERNEL); /* freed by kb_remove_proc_entry */
	if (!e)
		return NULL;
	if (kb_path(e->name, sizeof(e->name), name, parent))
		goto fail;
	e->parent = parent;
	e->pde = proc_create_data(e->name, mode, NULL, &kb_proc_ops, e);
	if (!e->pde)
		goto fail;
	mutex_lock(&kb_entries_mutex);
	list_add_tail(&e->list, &kb_entries);
	mutex_unlock(&kb_entries_mutex);
	return e;

fail:
	kfree(e);
	return NULL;
}

void kb_remove_proc_entry(const char *name, struct kb_proc_entry *parent)
{
	struct kb_proc_entry *e, *found = NULL;
	char path[64];

	if (!name || kb_path(path, sizeof(path), name, parent))
		return;
	mutex_lock(&kb_entries_mutex);
	list_for_each_entry(e, &kb_entries, list) {
		if (!strcmp(e->name, path)) {
			list_del(&e->list);
			found = e;
			break;
		}
	}
	mutex_unlock(&kb_entries_mutex);
	if (!found)
		return;
	proc_remove(found->pde); /* waits for the file's users */
	kfree(found);
}
