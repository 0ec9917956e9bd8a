/*
 * /proc entries.  Names may hold a directory part ("driver/relay_stat"),
 * taken relative to the parent (proc_root when null).  Hosted, khost.h
 * reads and writes an entry through its file operations.
 */
#ifndef _LINUX_PROC_FS_H
#define _LINUX_PROC_FS_H

#include <linux/types.h>
#include <linux/fs.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int(read_proc_t)(char *page, char **start, off_t off, int count, int *eof, void *data);
typedef int(write_proc_t)(struct file *file, const char __user *buffer, unsigned long count,
			  void *data);

struct proc_dir_entry {
	char name[64];
	mode_t mode;
	unsigned long size;
	struct file_operations *proc_fops;
	read_proc_t *read_proc;
	write_proc_t *write_proc;
	void *data;
	struct proc_dir_entry *parent;
	struct proc_dir_entry *next; /* the layer's entry list */
};

extern struct proc_dir_entry proc_root;
extern struct proc_dir_entry *proc_net;

struct proc_dir_entry *create_proc_entry(const char *name, mode_t mode,
					 struct proc_dir_entry *parent);
void remove_proc_entry(const char *name, struct proc_dir_entry *parent);

static inline struct proc_dir_entry *PDE(const struct inode *inode)
{
	return (struct proc_dir_entry *)inode->u_generic_ip;
}

#ifdef __cplusplus
}
#endif

#endif
