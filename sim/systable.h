/*
 * systable.h - the sys.h entries as a table a test can replace, to
 * fail the Nth call of one of them. sys_table_default holds the real
 * implementations; the machine's reset puts them back.
 */
#ifndef SIM_SYSTABLE_H
#define SIM_SYSTABLE_H

#include "../src/pc/sys.h"

namespace sim {

struct SysTable {
	int (*open)(const char *path, const char *mode, int share, int *err);
	int (*close)(int f);
	int (*gets)(char *buf, int size, int f);
	int (*eof)(int f);
	int32_t (*read)(int f, void *buf, int32_t n);
	int32_t (*write)(int f, const void *buf, int32_t n);
	int (*seek)(int f, int32_t offset, int whence);
	int32_t (*tell)(int f);
	int (*exists)(const char *path);
	void (*time_of_day)(SysTime *t);
	uint32_t (*ticks)(void);
	void (*delay_ms)(uint16_t ms);
	void (*sleep)(uint16_t seconds);
	int (*atexit)(void (*handler)(void));
	int (*get_drive)(void);
	void (*set_drive)(int drive);
	int (*getcwd)(char *buf, int size);
	int (*chdir)(const char *path);
	int (*run)(const char *name);
	void (*con_write)(const char *s, int n);
	int (*con_gets)(char *buf, int size);
	void *(*malloc)(uint16_t n);
	void (*free)(void *p);
	void (*nap_ms)(uint16_t ms);
	int (*sync)(int f);
	int (*remove)(const char *path);
	int (*remote)(const char *path);
	int (*rename)(const char *from, const char *to);
	void (*owner)(const char *path, char *who, int size);
	int (*may_write)(int f, int of);
};

extern SysTable sys_table;
/* At the Nth kill point (1-based; 0 never) the process kills
 * itself with SIGKILL: before, half-way through and after each file
 * write, before and after each sync and remove. */
void set_kill_point(long n);
extern const SysTable sys_table_default;

}  // namespace sim

#endif
