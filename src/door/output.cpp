/*
 * Door output. For now only the colour reaches the local screen.
 */
#include "../screen/screen.h"
#include "door.h"
#include "output.h"

void
door_set_color(int16_t fg, int16_t bg)
{
	if (!door_ctx.ansi_enabled)
		return;
	scr_state.text_fg = (uint16_t)fg;
	scr_state.text_bg = (uint16_t)bg;
}
