/*
 * /proc files.  The board's create_proc_entry() hands back an entry whose
 * file operations (and write function) the caller fills in afterwards.
 *
 * SHIM: the entry is a record of the bridge; the file itself is made at
 * once with proc_ops that pass every open, read, write, seek and release
 * on to the operations the caller put in the record (the write function
 * when they have no write).  remove_proc_entry() removes the file, waits
 * for its users, and frees the record.
 */
#ifndef KB_COMPAT_PROC_H
#define KB_COMPAT_PROC_H

#include <linux/proc_fs.h>
#include <linux/types.h>

struct kb_file_operations;

typedef int(write_proc_t)(struct file *file, const char __user *buffer, unsigned long count,
			  void *data);

struct kb_proc_entry {
	const struct kb_file_operations *proc_fops;
	write_proc_t *write_proc;
	void *data;
	char name[64];
	struct proc_dir_entry *pde; /* the file this kernel made */
	struct kb_proc_entry *parent;
	struct list_head list;
};

struct kb_proc_entry *kb_create_proc_entry(const char *name, umode_t mode,
					   struct kb_proc_entry *parent);
void kb_remove_proc_entry(const char *name, struct kb_proc_entry *parent);

#ifndef KB_BRIDGE
#define proc_dir_entry kb_proc_entry
#define create_proc_entry kb_create_proc_entry
#define remove_proc_entry kb_remove_proc_entry
#endif

#endif
