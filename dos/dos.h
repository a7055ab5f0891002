/*
 * What the DOS machine's own files share: crt0.S entry points and the
 * few helpers pc_dos.cpp and sys_dos.cpp both use.
 */
#ifndef DOS_H
#define DOS_H

#include <stdint.h>

extern "C" {
/* crt0.S */
struct PcRegs;
__attribute__((regparm(0))) void dos_int(uint8_t vector, struct PcRegs *r);
void dos_isr_stub0(void);
void dos_isr_stub1(void);
extern void (*dos_isr_handler[2])(void);
void dos_break_handler(void);
void dos_critical_handler(void);
/* sys_dos.cpp: from dos_critical_handler before it answers Abort */
void dos_critical_abort(void);
__attribute__((regparm(0))) int dos_exec(const char *path, void *param_block);
/* sys_dos.cpp: the C++ side of the start-up */
[[noreturn]] void dos_start(void);
}

uint16_t dos_cs(void);
/* Where DOS finds a buffer of ours: segment and offset. */
uint16_t dos_seg(const void *p);
uint16_t dos_off(const void *p);
/* Waits with interrupts on for the next one (HLT). */
void dos_halt(void);
/* A routine of ours as the far pointer the vector table holds. */
static inline uint32_t
dos_far(void (*f)(void))
{
	return ((uint32_t)dos_cs() << 16) | (uint16_t)(uintptr_t)f;
}
uint32_t dos_peekl(uint16_t seg, uint16_t off);
/* sys_dos.cpp: the runtime's state from DOS (version, SHARE, ticks)
 * and its vectors taken; the first step of dos_start. */
void dos_init(void);
extern "C" uint16_t dos_file_seg;	/* the files' read-ahead buffers */
/* What the interrupt entry slots took back into the vector table;
 * direct writes with interrupts off where DOS may not be called. */
void dos_restore_isr_vectors(void);
void dos_restore_isr_vectors_direct(void);
void dos_poke_vector(uint8_t vector, uint32_t farptr);

#endif
