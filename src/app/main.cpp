/*
 * The program's entry: bring the door up and hand the caller over.
 * The transfer dialogue takes over here; until it does, the local
 * logon ends at the sysop's next key.
 */
#include "../door/door.h"
#include "../pc/sys.h"
#include "../screen/screen.h"
#include "../door/str.h"
#include "../door/input.h"
#include "../door/status.h"
#include "../door/output.h"
#include "../door/render.h"
#include "../comm/port.h"
#include "../mtask/mtask.h"
#include "app.h"

/* Every module back to its state at program load, so one process can
 * run the door many times. */
void
app_reset(void)
{
	door_reset();
	scr_reset();
	mt_reset();
	com_reset();
	input_reset();
	status_reset();
	render_reset();
	output_reset();
}

int
app_main(int argc, char **argv)
{
	door_startup((int16_t)argc, argv);
	str_copy(door_ctx.program_name, "Minutecourier 1.0", sizeof door_ctx.program_name);
	scr_get_key();
	sys_exit(0);
}
