/*
 * Status line: the caller's name and the door's title, black on light
 * grey in rows 24-25.
 */
#include "../screen/screen.h"
#include "door.h"
#include "status.h"
#include "str.h"

void
status_reset(void)
{
}

void
status_line_draw(void)
{
	DoorContext *d = &door_ctx;
	int16_t row, col;

	scr_cursor_off();
	col = scr_cursor_col();
	row = scr_cursor_row();
	scr_fill(24, 1, 25, 80, ' ', 112);
	scr_put_string(24, 2, d->user_name);
	scr_put_string(24, (int16_t)(40 - str_len(d->program_name) / 2), d->program_name);
	scr_put_string(25, 52, d->baud_rate ? "" : "(LOCAL)");
	scr_cursor_move(row, col);
	scr_cursor_on();
}
