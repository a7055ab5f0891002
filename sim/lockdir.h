/*
 * lockdir.h - the lock directory of the DOS program's nodes without
 * SHARE (DOSBox), honoured beside the OFD lock so that native and
 * DOSBox nodes can share a bank.
 *
 * A deny-all open of HOURSTOR.DAT holds HOURSTOR.LCK beside it (the
 * file's extension made .LCK, in capitals as DOS makes every name) for
 * as long as the file is open; mkdir
 * is the atomic step, as DOSBox's int 21h 39h is on the same host.
 * OWNER inside names the node; a lock whose OWNER (or, before OWNER
 * is written, whose directory) is older than LOCK_STALE_S is broken,
 * with a line on the console. One whose OWNER names a native door is
 * broken at once: a native door takes its directory after the OFD
 * lock and lets go of it before, so finding one while the OFD lock is
 * ours means that door died. So is one whose OWNER has been missing or
 * empty for LOCK_UNOWNED_S: its node died between making the
 * directory and writing OWNER, or between removing OWNER and the
 * directory.
 *
 * Anyone who may make files beside the bank may plant these names. A
 * HOURSTOR.LCK that is no directory is said once a run and the bank
 * used without it (no DOS node can take the lock while the name is
 * taken; native nodes keep each other out by the OFD lock). An OWNER
 * that is a FIFO, a device, a link, a directory or longer than any
 * node writes is no lock: it is broken with a line, or, where it
 * cannot be removed, said once and the bank used without it.
 */
#ifndef SIM_LOCKDIR_H
#define SIM_LOCKDIR_H

#include <string>

namespace sim {

/* After the OFD lock on the file at DOS path `dos`, found at host path
 * `file`: SYS_OK with *held the directory taken ("" when none can be
 * made there: a read-only directory), or SYS_EBUSY while another node
 * holds it. */
int lockdir_take(const char *dos, const std::string &file, std::string *held);
/* Lets go of what lockdir_take took; *held becomes "". */
void lockdir_release(std::string *held);
/* Forgets what was said once a run (DosFs::reset). */
void lockdir_reset();

}  // namespace sim

#endif
