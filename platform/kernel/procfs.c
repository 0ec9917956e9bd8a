/*
 * /proc entries and sequence files.  An entry is found by its path from
 * the /proc root ("driver/relay_stat"); the host reads or writes it by
 * opening it with its file operations, as a process would.
 *
 * DESIGN: seq_read produces the whole text on the first read (growing the
 * buffer and running the show again when it overflows, as the kernel
 * does) and then hands it out from the file position.
 */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <linux/kernel.h>
#include <linux/fs.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <asm/param.h>
#include <asm/uaccess.h>

#include "platform/kernel/khost.h"

struct proc_dir_entry proc_root = {.name = "", .mode = S_IFDIR | 0555};
struct proc_dir_entry *proc_net;

static pthread_mutex_t proc_lock = PTHREAD_MUTEX_INITIALIZER;
static struct proc_dir_entry *entries;

static void full_path(char *out, size_t cap, const char *name, const struct proc_dir_entry *parent)
{
	size_t n = 0;

	out[0] = 0;
	if (parent && parent != &proc_root && parent->name[0]) {
		n = strnlen(parent->name, cap - 2);
		memcpy(out, parent->name, n);
		out[n++] = '/';
	}
	strncpy(out + n, name, cap - n - 1);
	out[cap - 1] = 0;
}

static struct proc_dir_entry *find(const char *path)
{
	struct proc_dir_entry *e;

	for (e = entries; e; e = e->next)
		if (!strcmp(e->name, path))
			return e;
	return NULL;
}

struct proc_dir_entry *create_proc_entry(const char *name, mode_t mode,
					 struct proc_dir_entry *parent)
{
	struct proc_dir_entry *e;
	char path[64];

	full_path(path, sizeof(path), name, parent);
	e = kmalloc(sizeof(*e), GFP_KERNEL);
	if (!e)
		return NULL;
	memset(e, 0, sizeof(*e));
	snprintf(e->name, sizeof(e->name), "%s", path);
	e->mode = (mode & S_IFMT) ? mode : (mode | S_IFREG);
	e->parent = parent ? parent : &proc_root;
	pthread_mutex_lock(&proc_lock);
	if (find(path)) {
		pthread_mutex_unlock(&proc_lock);
		kfree(e);
		return NULL;
	}
	e->next = entries;
	entries = e;
	pthread_mutex_unlock(&proc_lock);
	return e;
}

void remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
	struct proc_dir_entry **pp, *e = NULL;
	char path[64];

	full_path(path, sizeof(path), name, parent);
	pthread_mutex_lock(&proc_lock);
	for (pp = &entries; *pp; pp = &(*pp)->next) {
		if (!strcmp((*pp)->name, path)) {
			e = *pp;
			*pp = e->next;
			break;
		}
	}
	pthread_mutex_unlock(&proc_lock);
	kfree(e);
}

int kh_proc_exists(const char *path)
{
	int r;

	pthread_mutex_lock(&proc_lock);
	r = find(path) != NULL;
	pthread_mutex_unlock(&proc_lock);
	return r;
}

mode_t kh_proc_mode(const char *path)
{
	struct proc_dir_entry *e;
	mode_t m = 0;

	pthread_mutex_lock(&proc_lock);
	e = find(path);
	if (e)
		m = e->mode;
	pthread_mutex_unlock(&proc_lock);
	return m;
}

int kh_proc_count(void)
{
	struct proc_dir_entry *e;
	int n = 0;

	pthread_mutex_lock(&proc_lock);
	for (e = entries; e; e = e->next)
		n++;
	pthread_mutex_unlock(&proc_lock);
	return n;
}

static int proc_open(const char *path, struct file **fp, struct proc_dir_entry **ep)
{
	struct proc_dir_entry *e;
	struct file *f;
	struct inode *ino;
	int rc = 0;

	pthread_mutex_lock(&proc_lock);
	e = find(path);
	pthread_mutex_unlock(&proc_lock);
	if (!e)
		return -ENOENT;
	f = calloc(1, sizeof(*f));
	ino = calloc(1, sizeof(*ino));
	if (!f || !ino)
		abort();
	ino->i_mode = e->mode;
	ino->u_generic_ip = e;
	f->f_inode = ino;
	f->f_op = e->proc_fops;
	if (f->f_op && f->f_op->open)
		rc = f->f_op->open(ino, f);
	if (rc) {
		free(ino);
		free(f);
		return rc;
	}
	*fp = f;
	*ep = e;
	return 0;
}

static void proc_close(struct file *f)
{
	if (f->f_op && f->f_op->release)
		f->f_op->release(f->f_inode, f);
	free(f->f_inode);
	free(f);
}

ssize_t kh_proc_read(const char *path, char *buf, size_t cap)
{
	struct proc_dir_entry *e;
	struct file *f;
	size_t done = 0;
	int rc;

	if (!cap)
		return -EINVAL;
	rc = proc_open(path, &f, &e);
	if (rc)
		return rc;
	if (f->f_op && f->f_op->read) {
		while (done < cap - 1) {
			ssize_t n = f->f_op->read(f, buf + done, cap - 1 - done, &f->f_pos);

			if (n < 0) {
				proc_close(f);
				return n;
			}
			if (n == 0)
				break;
			done += (size_t)n;
		}
	} else if (e->read_proc) {
		char *page = malloc(PAGE_SIZE);
		char *start = NULL;
		int eof = 0, n;

		if (!page)
			abort();
		n = e->read_proc(page, &start, 0, PAGE_SIZE, &eof, e->data);
		if (n > 0) {
			done = min_t(size_t, (size_t)n, cap - 1);
			memcpy(buf, start ? start : page, done);
		}
		free(page);
	} else {
		proc_close(f);
		return -EIO;
	}
	buf[done] = 0;
	proc_close(f);
	return (ssize_t)done;
}

ssize_t kh_proc_write(const char *path, const char *text, size_t len)
{
	struct proc_dir_entry *e;
	struct file *f;
	ssize_t n;
	int rc;

	rc = proc_open(path, &f, &e);
	if (rc)
		return rc;
	if (f->f_op && f->f_op->write)
		n = f->f_op->write(f, text, len, &f->f_pos);
	else if (e->write_proc)
		n = e->write_proc(f, text, len, e->data);
	else
		n = -EIO;
	proc_close(f);
	return n;
}

/* ---- sequence files ---- */

int seq_open(struct file *file, struct seq_operations *op)
{
	struct seq_file *p = kmalloc(sizeof(*p), GFP_KERNEL);

	if (!p)
		return -ENOMEM;
	memset(p, 0, sizeof(*p));
	p->op = op;
	file->private_data = p;
	return 0;
}

static int seq_fill(struct seq_file *m)
{
	for (;;) {
		loff_t pos = 0;
		void *v;
		int err = 0;

		if (!m->buf) {
			m->size = PAGE_SIZE;
			m->buf = kmalloc(m->size, GFP_KERNEL);
			if (!m->buf)
				return -ENOMEM;
		}
		m->count = 0;
		v = m->op->start(m, &pos);
		while (v) {
			err = m->op->show(m, v);
			if (err < 0 || m->count >= m->size)
				break;
			v = m->op->next(m, v, &pos);
		}
		m->op->stop(m, v);
		if (err < 0)
			return err;
		if (m->count < m->size)
			break;
		kfree(m->buf);
		m->size <<= 1;
		m->buf = kmalloc(m->size, GFP_KERNEL);
		if (!m->buf)
			return -ENOMEM;
	}
	m->done = 1;
	return 0;
}

ssize_t seq_read(struct file *file, char __user *buf, size_t size, loff_t *ppos)
{
	struct seq_file *m = file->private_data;
	size_t n;
	int err;

	if (!m->done) {
		err = seq_fill(m);
		if (err)
			return err;
	}
	if (*ppos < 0)
		return -EINVAL;
	if ((size_t)*ppos >= m->count)
		return 0;
	n = min_t(size_t, size, m->count - (size_t)*ppos);
	if (copy_to_user(buf, m->buf + *ppos, n))
		return -EFAULT;
	*ppos += (loff_t)n;
	return (ssize_t)n;
}

loff_t seq_lseek(struct file *file, loff_t offset, int origin)
{
	struct seq_file *m = file->private_data;
	loff_t pos;

	switch (origin) {
	case SEEK_SET:
		pos = offset;
		break;
	case SEEK_CUR:
		pos = file->f_pos + offset;
		break;
	default:
		return -EINVAL;
	}
	if (pos < 0)
		return -EINVAL;
	if (pos == 0)
		m->done = 0; /* a rewind shows afresh */
	file->f_pos = pos;
	return pos;
}

int seq_release(struct inode *inode, struct file *file)
{
	struct seq_file *m = file->private_data;

	(void)inode;
	kfree(m->buf);
	kfree(m);
	file->private_data = NULL;
	return 0;
}

int seq_printf(struct seq_file *m, const char *fmt, ...)
{
	va_list ap;
	int len;

	if (m->count < m->size) {
		va_start(ap, fmt);
		len = vsnprintf(m->buf + m->count, m->size - m->count, fmt, ap);
		va_end(ap);
		if (len >= 0 && m->count + (size_t)len < m->size) {
			m->count += (size_t)len;
			return 0;
		}
	}
	m->count = m->size;
	return -1;
}

int seq_puts(struct seq_file *m, const char *s)
{
	size_t len = strlen(s);

	if (m->count + len < m->size) {
		memcpy(m->buf + m->count, s, len);
		m->count += len;
		return 0;
	}
	m->count = m->size;
	return -1;
}

int seq_putc(struct seq_file *m, char c)
{
	if (m->count + 1 < m->size) {
		m->buf[m->count++] = c;
		return 0;
	}
	m->count = m->size;
	return -1;
}

/* single_open: one show call for the whole file. */
struct single {
	struct seq_operations op;
	int (*show)(struct seq_file *, void *);
};

static void *single_start(struct seq_file *m, loff_t *pos)
{
	(void)m;
	return *pos ? NULL : (void *)1;
}

static void *single_next(struct seq_file *m, void *v, loff_t *pos)
{
	(void)m;
	(void)v;
	++*pos;
	return NULL;
}

static void single_stop(struct seq_file *m, void *v)
{
	(void)m;
	(void)v;
}

static int single_show(struct seq_file *m, void *v)
{
	struct single *s = container_of(m->op, struct single, op);

	(void)v;
	return s->show(m, m->private);
}

int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data)
{
	struct single *s = kmalloc(sizeof(*s), GFP_KERNEL);
	int rc;

	if (!s)
		return -ENOMEM;
	s->op.start = single_start;
	s->op.next = single_next;
	s->op.stop = single_stop;
	s->op.show = single_show;
	s->show = show;
	rc = seq_open(file, &s->op);
	if (rc) {
		kfree(s);
		return rc;
	}
	((struct seq_file *)file->private_data)->private = data;
	return 0;
}

int single_release(struct inode *inode, struct file *file)
{
	struct seq_operations *op = ((struct seq_file *)file->private_data)->op;
	int rc = seq_release(inode, file);

	kfree(container_of(op, struct single, op));
	return rc;
}
