/*
 * shell.h - a program for the sysop on his own terminal.
 */
#ifndef HOST_SHELL_H
#define HOST_SHELL_H

#include <string>

namespace host {

/* The sysop's command interpreter: his login shell, else /bin/sh. */
std::string login_shell();

/* Run `shell` with the terminal `tty` as its standard input, output
 * and error, in `dir`, and wait for it. Its exit status, 128 + the
 * signal that ended it, or -1 when it could not be started. The
 * terminal's foreground belongs to us again afterwards. */
int run_shell(const std::string &shell, int tty, const std::string &dir);

}  // namespace host

#endif
