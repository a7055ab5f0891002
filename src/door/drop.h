/*
 * drop.h - the readers of the drop files BBS software writes. Each
 * fills the caller and port fields of door_ctx, or ends the program
 * with its console message and exit status 1.
 */
#ifndef DOOR_DROP_H
#define DOOR_DROP_H

void drop_read_doorsys(void);	/* DOOR.SYS */
void drop_read_dorinfo(void);	/* DORINFO1.DEF */
void drop_read_callinfo(void);	/* CALLINFO.BBS */
void drop_read_sfdoors(void);	/* SFDOORS.DAT */
void drop_read_pcboard(void);	/* PCBOARD.SYS and, when present, USERS */
void drop_read_chain(void);	/* CHAIN.TXT */
void drop_read_tribbs(void);	/* TRIBBS.SYS */
void drop_read_door32(void);	/* DOOR32.SYS */

/* The rate of a remote call whose drop file gives none. */
#define DROP_DEFAULT_RATE	38400L

/* Removes leading blanks, then trailing blanks while the text is
 * longer than one character. Only character 32 is a blank. */
void trim_spaces(char *s);

#endif
