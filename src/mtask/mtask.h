/*
 * mtask.h - multitasker detection and time-slice release.
 */
#ifndef MTASK_MTASK_H
#define MTASK_MTASK_H

#include <stdint.h>

typedef uint16_t MtHost;
/* Each host's value is its mt_probe_table index plus one and also indexes mt_release_table, so
   reorder all three together. */
enum {
	MT_NONE = 0,
	MT_DESQVIEW = 1,
	MT_WINDOWS = 2,
	MT_OS2_20 = 3,
	MT_OS2_21 = 4,
};

extern MtHost mt_host;

void mt_reset(void);
MtHost mt_detect(void);
void mt_release_slice(void);

#endif
