/*
 * line.h - the caller's line on the host: one small interface that the
 * host's FOSSIL driver uses, with one file per kind of line:
 *
 *   stdio              line_stdio.cpp    standard input and output
 *   fd:N               line_fd.cpp       a descriptor the BBS handed over
 *   tcp:HOST:PORT      line_tcp.cpp      a connection to the BBS's door port
 *   listen:PORT        line_listen.cpp   one caller on 127.0.0.1:PORT
 *   tty:DEVICE[:RATE]  line_tty.cpp      a serial device
 *
 * Carrier is the connection: end of file, a reset, EPIPE, EIO or a
 * hang-up drops it for good; a serial line also has DCD. Descriptors
 * that were the BBS's are never shut down or closed: their status flags
 * and terminal modes are put back on every way out (line_restore_all,
 * also from the signal handlers).
 */
#ifndef HOST_LINE_H
#define HOST_LINE_H

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace host {

class Line {
public:
	virtual ~Line();
	int in_fd() const { return in_; }
	int out_fd() const { return out_; }
	/* What is waiting, without blocking: > 0 bytes, 0 none; the carrier
	 * is gone when it returns -1. Call after poll() found in_fd ready. */
	ssize_t read(uint8_t *buf, size_t n);
	/* All of it, or false once the carrier is gone. */
	bool write(const uint8_t *p, size_t n);
	bool carrier() const { return !gone_; }
	/* Look at the modem lines again (a serial line's DCD). */
	virtual void check_carrier() {}
	/* A rate from the FOSSIL call: a serial line takes it. */
	virtual void set_rate(uint32_t rate) { (void)rate; }
	/* Only a serial line honours XON/XOFF; on others they are input
	 * noise, dropped (flow is the connection's). */
	virtual bool honours_xon_xoff() const { return false; }
	/* A socket the BBS handed over may carry telnet unasked. */
	bool inherited_socket() const { return inherited_socket_; }
	/* The line kind speaks telnet by itself (listen:). */
	bool speaks_telnet() const { return telnet_; }
	/* Is `fd` this line's (in or out)? */
	bool uses(int fd) const { return fd == in_ || fd == out_; }

protected:
	int in_ = -1, out_ = -1;
	bool gone_ = false;
	bool inherited_socket_ = false;
	bool telnet_ = false;
	void lost() { gone_ = true; }
};

/* Remember `fd`'s status flags and terminal modes as the BBS left them:
 * restored by line_restore_all. With `raw`, a terminal is put in raw
 * mode without echo (and `min1`: reads wait for one byte). */
void line_keep(int fd, bool raw);
/* Async-signal-safe. */
void line_restore_all();
/* Restore, then forget: the descriptors are closed or the BBS's again,
 * and a number reused later must not get those flags. */
void line_release_all();

/* A hang-up signal while a line is open (or opening) is a lost
 * carrier. */
extern volatile sig_atomic_t line_open_now;
extern volatile sig_atomic_t line_hangup;

/* A signal that ends the call wakes every wait: line_wake (async-
 * signal-safe) makes line_wake_fd readable for good. line_wake_init
 * first, before the handlers that call it. */
void line_wake_init();
void line_wake();
int line_wake_fd();
/* poll() for `events` on `fd`, but only until a signal ends the call:
 * 1 ready, 0 timed out, -1 ended (or poll failed). */
int line_wait(int fd, short events, int timeout_ms);

/* A --comN argument as the command line gives it; an error text on
 * failure. `announce` is told where listen: waits. */
std::unique_ptr<Line> line_open(const std::string &form, std::string *err,
				void (*announce)(const std::string &text));
/* A --comN argument's form alone, for the command line: empty when good. */
std::string line_form_error(const std::string &form);

/* First thing at start: a standard descriptor found closed gets
 * /dev/null, so that no file the door opens takes its number; the
 * stdio line is then refused. */
void line_stdio_guard();

/* The kinds. */
std::unique_ptr<Line> line_stdio(std::string *err);
std::unique_ptr<Line> line_fd(int fd, std::string *err);
std::unique_ptr<Line> line_tcp(const std::string &host, const std::string &port, std::string *err);
std::unique_ptr<Line> line_listen(const std::string &port, std::string *err,
				  void (*announce)(const std::string &text));
/* `rate` 0: the door's rate through set_rate, else the device's own;
 * any other is the sysop's and stays. */
std::unique_ptr<Line> line_tty(const std::string &device, uint32_t rate, std::string *err);
/* What line_tty sets on the device from the modes `found` there (a
 * pseudo-terminal forces some flags, so this is the whole set). */
struct termios line_tty_modes(struct termios found, uint32_t rate);

/* For the kinds: a line on descriptors the kind has set up; `owned`
 * ones are closed with it. */
std::unique_ptr<Line> line_make(int in, int out, bool inherited_socket, bool telnet, bool owned);

}  // namespace host

#endif
