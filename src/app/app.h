/*
 * app.h - the program's entry, called by each machine's main.
 */
#ifndef APP_APP_H
#define APP_APP_H

int app_main(int argc, char **argv);
void app_reset(void);

#endif
