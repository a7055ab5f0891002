/* A cross-built program as the tests start it: this launcher, built for
 * the build machine, runs PROGRAM under EMULATOR (its words split at
 * '|'), with the same arguments and argv[0]. It is static, so that a
 * library the test preloads for the program is not refused by this
 * launcher's loader, nor loaded into the emulator: it goes to the
 * program through the emulator's -E. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { MAX_WORDS = 16 };

int
main(int argc, char **argv)
{
	static char emulator[] = EMULATOR;
	char *av[MAX_WORDS + 6 + argc];
	int n = 0;
	for (char *w = strtok(emulator, "|"); w && n < MAX_WORDS; w = strtok(NULL, "|"))
		av[n++] = w;
	av[n++] = "-0";
	av[n++] = argv[0];
	const char *preload = getenv("LD_PRELOAD");
	char *set_preload = NULL;
	if (preload) {
		set_preload = malloc(strlen(preload) + sizeof "LD_PRELOAD=");
		if (!set_preload)
			return 127;
		strcpy(set_preload, "LD_PRELOAD=");
		strcat(set_preload, preload);
		av[n++] = "-E";
		av[n++] = set_preload;
		unsetenv("LD_PRELOAD");
	}
	av[n++] = PROGRAM;
	for (int i = 1; i < argc; i++)
		av[n++] = argv[i];
	av[n] = NULL;
	execvp(av[0], av);
	perror(av[0]);
	return 127;
}
