/*
 * app.h - the program's entry, called by each machine's main.
 */
#ifndef APP_APP_H
#define APP_APP_H

#include <stdint.h>

int app_main(int argc, char **argv);
void app_reset(void);
/* Reads keys until one whose character, uppercased, is in set. */
int16_t app_wait_key(const char *set);
/* The farewell, registered as an exit handler once the dialogue starts. */
void app_exit_screen(void);

#endif
