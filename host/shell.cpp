/*
 * Running the sysop's shell: fork, the terminal on 0-2, exec, wait.
 * An exec failure comes back through a close-on-exec pipe, so a shell
 * that exits 127 is not mistaken for one that never ran.
 *
 * The door tells the sysop to type EXIT, as COMMAND.COM takes it: the
 * shell gets an alias EXIT for exit from a start-up file of ours that
 * runs the sysop's own first (bash --rcfile, zsh ZDOTDIR, ENV for the
 * POSIX shells).
 */
#include "shell.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace host {

std::string
login_shell()
{
	const struct passwd *pw = ::getpwuid(::getuid());

	return pw && pw->pw_shell && pw->pw_shell[0] ? pw->pw_shell : "/bin/sh";
}

namespace {

std::string
quoted(const std::string &s)
{
	std::string q = "'";
	for (char c : s)
		q += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return q + "'";
}

/* The start-up file that makes EXIT work: its path in `dir` (made
 * here), the arguments and the environment the shell then needs. */
struct ExitAlias {
	std::string dir, file;
	std::vector<std::string> args;
	std::string env_name, env_value;

	explicit ExitAlias(const std::string &arg0)
	{
		const char *tmp = std::getenv("TMPDIR");
		std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/minutecourier-shell.XXXXXX";
		std::vector<char> buf(tmpl.begin(), tmpl.end());
		buf.push_back('\0');
		if (!::mkdtemp(buf.data()))
			return;
		dir = buf.data();
		std::string own;
		if (arg0 == "bash") {
			file = dir + "/bashrc";
			own = "[ -r ~/.bashrc ] && . ~/.bashrc\n";
			args = { "--rcfile", file, "-i" };
		} else if (arg0 == "zsh") {
			file = dir + "/.zshrc";
			own = "ZDOTDIR=$HOME\n[ -r ~/.zshrc ] && . ~/.zshrc\n";
			env_name = "ZDOTDIR";
			env_value = dir;
		} else {
			file = dir + "/shrc";
			const char *env = std::getenv("ENV");
			if (env && *env)
				own = ". " + quoted(env) + "\n";
			env_name = "ENV";
			env_value = file;
		}
		std::ofstream out(file);
		out << own << "alias EXIT=exit\n";
	}
	~ExitAlias()
	{
		if (!file.empty())
			::unlink(file.c_str());
		if (!dir.empty())
			::rmdir(dir.c_str());
	}
};

}  // namespace

int
run_shell(const std::string &shell, int tty, const std::string &dir)
{
	std::string arg0 = shell.substr(shell.rfind('/') + 1);
	int errpipe[2];

	if (tty < 0 || ::pipe2(errpipe, O_CLOEXEC) != 0)
		return -1;
	ExitAlias alias(arg0);
	std::vector<char *> argv = { (char *)arg0.c_str() };
	for (std::string &a : alias.args)
		argv.push_back((char *)a.c_str());
	argv.push_back(nullptr);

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
		if (!alias.env_name.empty())
			::setenv(alias.env_name.c_str(), alias.env_value.c_str(), 1);
		::execv(shell.c_str(), argv.data());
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
