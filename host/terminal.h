/*
 * terminal.h - the sysop's terminal: finding it, raw mode with the
 * alternate screen while the door paints, and the terminal as it was
 * found on every way out (exit, signals, a stop by job control).
 */
#ifndef HOST_TERMINAL_H
#define HOST_TERMINAL_H

#include <string>
#include <vector>

namespace host {

/* `a` and `b` reach the same socket, pipe, file or terminal. */
bool same_open_file(int a, int b);

/* A terminal is the sysop's only when it is not the caller's line and
 * no other door has it: /dev/tty's own device node, opened
 * close-on-exec and locked (flock) for as long as the door runs, when
 * standard input is a terminal (or is the caller's line) and none of
 * `line_fds` is the same device. fd -1 when there is none: the door
 * then runs headless; `busy` names the terminal when another door's
 * lock on it is the reason. */
struct SysopTerminal {
	int fd = -1;
	std::string busy;
};
SysopTerminal sysop_terminal(const std::vector<int> &line_fds, bool stdin_is_line = false);
/* `fd` is the terminal device `path`. */
bool on_terminal(int fd, const std::string &path);

/* The handlers that put back the terminal and the line's descriptors
 * on every way out (exit, fatal signals, a stop); a hang-up while a
 * line is open is the caller's, not ours. Once, at start. */
void term_install_handlers();
/* Take charge of `fd`. Its modes are changed only on entering, and
 * put back only when they were, to what entering found. */
void term_init(int fd);
/* Raw mode, alternate screen. */
void term_enter();
/* Default colours, cursor shown, normal screen, modes as found. */
void term_leave();
bool term_entered();
/* A resize or a continue after a stop: the screen must be painted
 * afresh (and, after a stop, entered again). Clears the request. */
bool term_repaint_due();
/* Write all of `s` to the terminal; false when it is gone. */
bool term_write(const std::string &s);
/* The same to any descriptor. */
bool term_write_fd(int fd, const std::string &s);

}  // namespace host

#endif
