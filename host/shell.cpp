/*
 * Running the sysop's shell: fork, the terminal on 0-2, exec, wait.
 * An exec failure comes back through a close-on-exec pipe, so a shell
 * that exits 127 is not mistaken for one that never ran.
 */
#include "shell.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

std::string
login_shell()
{
	const struct passwd *pw = ::getpwuid(::getuid());

	return pw && pw->pw_shell && pw->pw_shell[0] ? pw->pw_shell : "/bin/sh";
}

int
run_shell(const std::string &shell, int tty, const std::string &dir)
{
	std::string arg0 = shell.substr(shell.rfind('/') + 1);
	int errpipe[2];

	if (tty < 0 || ::pipe2(errpipe, O_CLOEXEC) != 0)
		return -1;

	/* As system() does: the shell's Ctrl-C and Ctrl-\ are not ours. */
	struct sigaction ign, old_int, old_quit;
	std::memset(&ign, 0, sizeof ign);
	ign.sa_handler = SIG_IGN;
	sigemptyset(&ign.sa_mask);
	::sigaction(SIGINT, &ign, &old_int);
	::sigaction(SIGQUIT, &ign, &old_quit);

	pid_t pid = ::fork();
	if (pid == 0) {
		struct sigaction dfl;
		std::memset(&dfl, 0, sizeof dfl);
		dfl.sa_handler = SIG_DFL;
		sigemptyset(&dfl.sa_mask);
		::sigaction(SIGINT, old_int.sa_handler == SIG_IGN ? &ign : &dfl, nullptr);
		::sigaction(SIGQUIT, old_quit.sa_handler == SIG_IGN ? &ign : &dfl, nullptr);
		for (int fd = 0; fd < 3; fd++)
			if (tty != fd)
				::dup2(tty, fd);
		if (::chdir(dir.c_str()) != 0) {
			/* the shell starts where it can */
		}
		::execl(shell.c_str(), arg0.c_str(), (char *)nullptr);
		int e = errno;
		ssize_t w = ::write(errpipe[1], &e, sizeof e);
		(void)w;
		::_exit(127);
	}
	::close(errpipe[1]);
	int status = -1;
	if (pid > 0) {
		int e, ws = 0;
		ssize_t r;
		while ((r = ::read(errpipe[0], &e, sizeof e)) < 0 && errno == EINTR) {
		}
		while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
		}
		if (r == (ssize_t)sizeof e)
			status = -1;	/* it never started */
		else if (WIFEXITED(ws))
			status = WEXITSTATUS(ws);
		else if (WIFSIGNALED(ws))
			status = 128 + WTERMSIG(ws);
	}
	::close(errpipe[0]);
	::sigaction(SIGINT, &old_int, nullptr);
	::sigaction(SIGQUIT, &old_quit, nullptr);

	/* A job-control shell may leave its own group in the foreground. */
	if (::tcgetpgrp(tty) != ::getpgrp()) {
		sigset_t set, old;
		sigemptyset(&set);
		sigaddset(&set, SIGTTOU);
		::sigprocmask(SIG_BLOCK, &set, &old);
		::tcsetpgrp(tty, ::getpgrp());
		::sigprocmask(SIG_SETMASK, &old, nullptr);
	}
	return status;
}

}  // namespace host
