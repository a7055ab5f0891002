/*
 * The sysop's status line (rows 24-25, never sent to the caller) and
 * the sysop's hot keys on the local keyboard.
 *
 *   F6 / F7   take / give five minutes
 *   F9        end the door (exit status 0, exit handlers run)
 *   F10       chat with the caller
 *   Alt-D     DOS shell: both screens are put back afterwards
 *   Home      status line: summary <-> help page
 *
 * Every other key is handed back as the caller's input.
 */
#include "../pc/sys.h"
#include "../screen/screen.h"
#include "chat.h"
#include "door.h"
#include "input.h"
#include "output.h"
#include "status.h"
#include "str.h"

#define STATUS_ATTR	112	/* black on light grey */
#define SHELL_SAVE_SIZE	(80 * 25 * 2)
#define STATUS_CELLS	(2 * 80)
/* F6 and F7 have no bounds of their own; these only keep the minutes
 * left from wrapping round in 16 bits. */
#define TIME_LIMIT_MIN	(-30000)
#define TIME_LIMIT_MAX	30000

typedef struct StatusState {
	uint8_t shell_screen_save[SHELL_SAVE_SIZE];	/* the local screen during a DOS shell */
} StatusState;

static StatusState status;

static int
mem_equal(const uint8_t *a, const uint8_t *b, unsigned n)
{
	for (unsigned i = 0; i < n; i++)
		if (a[i] != b[i])
			return 0;
	return 1;
}

void
status_reset(void)
{
	for (unsigned i = 0; i < sizeof status.shell_screen_save; i++)
		status.shell_screen_save[i] = 0;
}

/* Column from which a text of length n is centred on `centre`. A title
 * of 80 characters would start at column 0, inside the caller's
 * window, so it starts at column 1 instead. */
static int16_t
centred(int16_t centre, const char *s)
{
	int16_t col = (int16_t)(centre - (int16_t)str_len(s) / 2);

	return col < 1 ? 1 : col;
}

/* The two rows as they are to look, composed before they are shown. */
typedef struct StatusRows {
	uint8_t cell[STATUS_CELLS * 2];
} StatusRows;

/* Text into the composed rows from (row, col), cut at the end of its
 * row (an 80-character name never runs into row 25). */
static void
put(StatusRows *t, int16_t row, int16_t col, const char *s)
{
	int16_t i = (int16_t)((row - 24) * 80 + col - 1);
	int16_t end = (int16_t)((row - 23) * 80);

	for (; *s && i < end; s++, i++)
		t->cell[i * 2] = (uint8_t)*s;
}

static void
draw_summary(StatusRows *t)
{
	DoorContext *d = &door_ctx;
	char text[DOOR_NAME_SIZE];
	int16_t on = door_minutes_on();

	put(t, 24, 2, d->user_name);
	put(t, 24, centred(40, d->program_name), d->program_name);
	str_format(text, sizeof text, "Time On  : %3d", on);
	put(t, 24, 66, text);
	str_format(text, sizeof text, "Security Level: %d", d->security_level);
	put(t, 25, 2, text);
	put(t, 25, 33, "[HOME] For Help");
	if (d->baud_rate != 0)
		str_format(text, sizeof text, "(%ld%s)", (long)d->baud_rate, d->fossil_present ? "F" : "");
	else
		str_copy(text, "(LOCAL)", sizeof text);
	put(t, 25, centred(55, text), text);
	str_format(text, sizeof text, "Time Left: %3d", d->time_limit - on);
	put(t, 25, 66, text);
}

static void
draw_help(StatusRows *t)
{
	put(t, 24, 2, "[F6] Take 5 Minutes");
	put(t, 24, 30, "[ALT]+[D] Drop To DOS");
	put(t, 24, 65, "[F9] Quit Door");
	put(t, 25, 2, "[F7] Give 5 Minutes");
	put(t, 25, 30, "[F10] Chat Mode");
}

/* Composed, then compared with what the screen shows: painted (with
 * the cursor hidden meanwhile) only when a cell differs. */
void
status_line_draw(void)
{
	StatusRows want, shown;
	int16_t row, col;

	scr_save(24, 1, 25, 80, shown.cell);
	for (int16_t i = 0; i < STATUS_CELLS; i++) {
		want.cell[i * 2] = ' ';
		want.cell[i * 2 + 1] = STATUS_ATTR;
	}
	if (door_ctx.status_help_shown)
		draw_help(&want);
	else
		draw_summary(&want);
	if (mem_equal(want.cell, shown.cell, sizeof want.cell))
		return;
	scr_cursor_off();
	scr_cursor_where(&row, &col);
	scr_restore(24, 1, 25, 80, want.cell);
	scr_cursor_move(row, col);
	scr_cursor_on();
}

/*
 * The DOS shell. The caller is told and waits; the sysop gets a clean
 * screen and COMMAND.COM. Afterwards the local screen comes back from
 * the save buffer and the caller's screen is repainted cell by cell
 * from the same buffer, colours sent only where they change. Row 23
 * stops at column 78 so the caller's terminal never writes the bottom
 * right corner and scrolls.
 */
static void
dos_shell(void)
{
	static const char exit_hint[] = "Type EXIT to return to the door.....\n";
	uint8_t *save = status.shell_screen_save;
	int16_t fg = (int16_t)scr_state.text_fg;
	int16_t bg = (int16_t)scr_state.text_bg;
	int16_t col = scr_cursor_col();
	int16_t row = scr_cursor_row();
	/* the directory read is kept only when it fitted */
	char dir[DOOR_LINE_SIZE];
	int have_dir;
	int drive;

	scr_save(1, 1, 25, 80, save);
	door_set_color(14, 0);
	door_printf("\nYour sysop has dropped to DOS.....\n");
	drive = sys_get_drive();
	have_dir = sys_getcwd(dir, sizeof dir) == 0;
	scr_fill(1, 1, 25, 80, ' ', 7);
	scr_cursor_move(1, 1);
	sys_con_write(exit_hint, (int)str_len(exit_hint));
	sys_run("COMMAND.COM");
	sys_set_drive(drive);
	if (have_dir)
		sys_chdir(dir);
	scr_restore(1, 1, 25, 80, save);
	scr_cursor_move(row, col);
	door_clear_screen();
	door_repaint(save, 23, 78);
	door_set_color(fg, bg);
	door_printf(" \b");
	door_goto_xy(col, row);
}

uint16_t
sysop_key(void)
{
	DoorContext *d = &door_ctx;
	KeyCode k = scr_get_key();

	if (k < 256)
		return k;
	switch (k) {
	case KEY_ALT_D:
		dos_shell();
		return 0;
	case KEY_F6:
		if (d->time_limit - 5 >= TIME_LIMIT_MIN)
			d->time_limit = (int16_t)(d->time_limit - 5);
		status_line_draw();
		return 0;
	case KEY_F7:
		if (d->time_limit + 5 <= TIME_LIMIT_MAX)
			d->time_limit = (int16_t)(d->time_limit + 5);
		status_line_draw();
		return 0;
	case KEY_F9:
		sys_exit(0);
	case KEY_F10:
		if (!d->in_chat)
			chat_mode();
		return 0;
	case KEY_HOME:
		d->status_help_shown = !d->status_help_shown;
		status_line_draw();
		return 0;
	}
	return k;
}
