/*
 * fossil.h - the host PC's FOSSIL driver: int 14h, with its signature
 * 1954h at offset 6 of the handler, over the caller's line (line.h),
 * so the door's port layer runs unchanged.
 *
 * Which line a port is: --comN LINE for COM N; else, on COM1, the
 * handle DOOR32.SYS gave (0 and 1 mean standard I/O; one that is not
 * open is a start-up error); else stdio. A drop
 * file's port 0 (made remote by --com0/--remote) is COM0's line. The
 * line opens when the door initialises the port for a remote call;
 * a local call never opens it.
 *
 * Output is gathered and written when the door next waits (an idle,
 * a receive that waits, deinitialise, exit) or when the buffer fills.
 * Input is read into a buffer of RX_MAX bytes when the door waits;
 * while it is full the line is not read (the connection holds the
 * rest back).
 */
#ifndef HOST_FOSSIL_H
#define HOST_FOSSIL_H

#include <cstdint>
#include <string>

#include "charset.h"

namespace host {

struct FossilOptions {
	std::string lines[5];		/* --comN LINE, by N; empty: not given */
	bool telnet = false;		/* --telnet */
	Charset charset = Charset::CP437;
	/* A message for the sysop (never onto the line). */
	void (*say)(const std::string &text) = nullptr;
};

void fossil_install(const FossilOptions &o);
/* The descriptor to wait on for input: -1 when there is no line or its
 * buffer is full. */
int fossil_wait_fd();
/* poll() found it ready (data, end, error): true when something came. */
bool fossil_readable();
/* Input the door has not taken yet, and how much it has taken. */
bool fossil_rx_waiting();
uint64_t fossil_rx_taken();
void fossil_flush();
/* Bytes of the machine's own for the caller (code page 437), sent as
 * the door's are, while the carrier lasts. */
void fossil_send(const std::string &text);
/* Flush, and put the line's descriptors back as found. */
void fossil_shutdown();
/* A line is open; it uses descriptor `fd`. */
bool fossil_line_open();
bool fossil_line_uses(int fd);
/* `fd` reaches the line, whatever its number (a BBS may hand the
 * caller over on standard error too). */
bool fossil_line_reaches(int fd);

}  // namespace host

#endif
