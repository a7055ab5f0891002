/*
 * Sysop chat, opened with F10 from inside door_getch.
 *
 * ANSI callers get split-screen chat; the others line-mode chat:
 *
 *   rows 1-10   sysop window, colour 15     a row counter reaching 11
 *   row 11      title bar, 14 (title 10)    (or 22) clears the window
 *   rows 12-21  caller window, colour 11    and re-types its last four
 *   rows 22-25  untouched                   rows at its top
 *
 * Line mode runs both sides' text on, carrying the word in progress
 * to a new line at column 80.
 *
 * Everything goes through the door's output, so the local screen is
 * the caller's; word wrap reads its columns back from the local screen.
 * Both sides' keys pass one filter first: only what moves the cursor
 * one cell right (a printable byte), BS and CR are echoed, so the
 * windows' row and column counters always match the cursor. ESC is the
 * sysop's command to end chat; from the caller it is dropped.
 *
 * The loops poll without waiting, as door_getch does. A turn that
 * finds nothing tells the machine that nothing falls due but a key
 * (chat has no time limits of its own): a machine that sleeps for
 * that wakes as seldom as at a prompt, and a key from either side, or
 * the line's end, still ends the rest at once.
 *
 * On ESC the caller's type-ahead is dropped and the screen before chat
 * is sent again: split-screen resends rows 1-23 with their colours up
 * to row 23, column 78; line mode resends the characters up to the
 * cell the cursor stood on.
 */
#include "../comm/port.h"
#include "../pc/pc.h"
#include "../pc/sys.h"
#include "../screen/screen.h"
#include "chat.h"
#include "door.h"
#include "input.h"
#include "output.h"
#include "str.h"

#define CHAT_SAVE_SIZE	(80 * 25 * 2)
#define CHAT_ROWS_SIZE	(4 * 80 * 2)	/* four rows kept by a scroll */
#define LINE_COLS	79	/* columns chat writes; 80 never */
#define TEXT_SIZE	256	/* a line or carry text and its NUL */
#define SYSOP_COLOR	15
#define CALLER_COLOR	11
#define KEY_ESC		27
#define REST_MS		60000L	/* a rest with nothing due: the machine wakes for input */

typedef struct ChatState {
	uint8_t chat_screen_save[CHAT_SAVE_SIZE];	/* the local screen as chat began */
	uint8_t chat_rows[CHAT_ROWS_SIZE];	/* rows kept by a scroll, or the row being wrapped */
} ChatState;

static ChatState chat;

/* One window of split-screen chat. */
typedef struct ChatSide {
	int16_t color;		/* SYSOP_COLOR or CALLER_COLOR */
	int16_t row, col;	/* where its next character goes */
	int16_t scroll_row;	/* the row counter reaching this scrolls */
	int16_t resume_row;	/* typing goes on here after a scroll */
} ChatSide;

typedef struct SplitChat {
	ChatSide sysop, caller;
	int16_t last_color;	/* side last written, 0 none */
	char line[TEXT_SIZE];
	char carry[TEXT_SIZE];
} SplitChat;

void
chat_reset(void)
{
	for (unsigned i = 0; i < sizeof chat.chat_screen_save; i++)
		chat.chat_screen_save[i] = 0;
	for (unsigned i = 0; i < sizeof chat.chat_rows; i++)
		chat.chat_rows[i] = 0;
}

/* A key chat shows: a printable byte, BS or CR. Control bytes and
 * sequences would move the cursor behind the counters. */
static int
chat_echoable(int16_t k)
{
	return k == 8 || k == 13 || (k >= 0x20 && k <= 0x7E) || (k >= 0x80 && k <= 0xFE);
}

/*
 * One turn of either loop: the carrier, then a key of the sysop's,
 * else a key of the caller's. The sysop's comes through door_getch,
 * for its hot keys; the caller's from his side alone, so a sysop key
 * that came meanwhile is not taken for his (a key sequence of his is
 * one key, and not shown). Returns the key, or -1
 * when there was none or it is not shown; *sysop tells whose it was.
 */
static int16_t
chat_poll(int *sysop)
{
	int16_t k;

	/* a caller who hung up frees the node now, not at the sysop's
	 * next key */
	if (door_ctx.baud_rate != 0 && !com_carrier())
		sys_exit(0);
	if (scr_key_waiting()) {
		k = door_getch();
		*sysop = 1;
	} else if (door_ctx.baud_rate != 0 && door_caller_waiting()) {
		k = door_caller_key();
		*sysop = 0;
	} else {
		pc_rest(REST_MS);
		return -1;
	}
	if (k == KEY_ESC && *sysop)
		return k;
	return chat_echoable(k) ? k : -1;
}

/* ---- split-screen chat ---- */

void
chat_scroll_window(int16_t color)
{
	int16_t top = color == SYSOP_COLOR ? 1 : 12;

	scr_save((int16_t)(top + 6), 1, (int16_t)(top + 9), 80, chat.chat_rows);
	door_goto_xy(1, top);
	for (int16_t i = 0; i < 10; i++)
		door_puts("\x1b[K\n");
	door_goto_xy(1, top);
	/* each row of 80 wraps by itself; attributes are not re-sent */
	door_set_color(color, 0);
	for (int16_t i = 0; i < CHAT_ROWS_SIZE; i += 2)
		door_putc(chat.chat_rows[i]);
}

void
chat_split_word(const char *line, char *carry, int16_t k)
{
	int16_t b = 0;	/* column of the last blank, 0 none */
	int16_t n = 0;

	carry[0] = '\0';
	if (k == ' ')
		return;
	for (int16_t c = LINE_COLS; c >= 1 && b == 0; c--)
		if (line[c - 1] == ' ')
			b = c;
	if (b == 0) {
		door_printf("\n");
	} else {
		for (int16_t c = b; c <= LINE_COLS; c++)
			door_puts("\b \b");
		for (int16_t c = (int16_t)(b + 1); c <= LINE_COLS; c++)
			carry[n++] = line[c - 1];
	}
	/* at most 78 carried and the new one: the column stays within 80 */
	carry[n++] = (char)k;
	carry[n] = '\0';
}

static void
side_new_line(ChatSide *s)
{
	s->row++;
	s->col = 1;
	if (s->row == s->scroll_row) {
		chat_scroll_window(s->color);
		s->row = s->resume_row;
	}
	door_goto_xy(1, s->row);
}

static void
side_word_wrap(SplitChat *sc, ChatSide *s, int16_t k)
{
	scr_save(s->row, 1, s->row, 80, chat.chat_rows);
	for (int16_t c = 0; c < LINE_COLS; c++)
		sc->line[c] = (char)chat.chat_rows[c * 2];
	sc->line[LINE_COLS] = '\0';
	chat_split_word(sc->line, sc->carry, k);
	side_new_line(s);
	door_puts(sc->carry);
	s->col = (int16_t)(str_len(sc->carry) + 1);
}

/* One key for one side's window; 1 when it was the sysop's ESC. */
static int
side_key(SplitChat *sc, ChatSide *s, int16_t k)
{
	if (sc->last_color != s->color) {
		sc->last_color = s->color;
		door_set_color(s->color, 0);
		door_goto_xy(s->col, s->row);
	}
	if (k == KEY_ESC)
		return 1;
	if (k == 13 || (k == ' ' && s->col == LINE_COLS)) {
		side_new_line(s);
	} else if (k == 8) {
		if (s->col != 1) {
			door_puts("\b \b");
			s->col--;
		}
	} else if (s->col != 80) {
		door_putc(k);
		s->col++;
	} else {
		side_word_wrap(sc, s, k);
	}
	return 0;
}

static void
side_init(ChatSide *s, int16_t color, int16_t top)
{
	s->color = color;
	s->row = top;
	s->col = 1;
	s->scroll_row = (int16_t)(top + 10);
	s->resume_row = (int16_t)(top + 4);
}

static void
split_chat(void)
{
	SplitChat sc;

	side_init(&sc.sysop, SYSOP_COLOR, 1);
	side_init(&sc.caller, CALLER_COLOR, 12);
	sc.last_color = 0;
	sc.line[0] = '\0';
	sc.carry[0] = '\0';

	/* the caller's terminal clears in the current colour, the local
	 * screen in 7: clear in 7 so the two agree. A terminal after the
	 * VT100 takes FF for a line feed: clear and home as ANSI does */
	door_set_color(7, 0);
	door_puts("\x1b[2J\x1b[H");
	door_goto_xy(1, 11);
	door_set_color(14, 0);
	for (int16_t i = 0; i < 80; i++)
		door_putc(205);
	door_goto_xy(33, 11);
	door_putc('[');
	door_set_color(10, 0);
	door_puts(" Chat Mode ");
	door_set_color(14, 0);
	door_putc(']');
	door_goto_xy(1, 1);
	door_set_color(SYSOP_COLOR, 0);

	for (;;) {
		int sysop;
		int16_t k = chat_poll(&sysop);

		if (k != -1 && side_key(&sc, sysop ? &sc.sysop : &sc.caller, k))
			return;
	}
}

/* ---- line-mode chat ---- */

void
chat_line_putc(int16_t k)
{
	if (scr_cursor_col() == 80) {
		int16_t row = scr_cursor_row();
		int16_t b = 0;

		scr_save(row, 1, row, LINE_COLS, chat.chat_rows);
		for (int16_t c = LINE_COLS; c >= 2 && b == 0; c--)
			if (chat.chat_rows[(c - 1) * 2] == ' ')
				b = c;
		if (b != 0) {
			for (int16_t c = (int16_t)(b + 1); c <= LINE_COLS; c++)
				door_puts("\b \b");
			door_printf(" \n");
			for (int16_t c = (int16_t)(b + 1); c <= LINE_COLS; c++)
				door_putc(chat.chat_rows[(c - 1) * 2]);
		}
	}
	door_putc(k);
}

static void
line_chat(void)
{
	door_printf("\nChat mode entered..........\n");
	for (;;) {
		int sysop;
		int16_t k = chat_poll(&sysop);

		if (k == KEY_ESC)
			return;
		if (k == 8)
			door_puts("\b \b");
		else if (k == 13)
			door_printf("\n\n");
		else if (k == ' ')
			door_putc(' ');
		else if (k != -1)
			chat_line_putc(k);
	}
}

/* ---- entry and end ---- */

void
chat_mode(void)
{
	DoorContext *d = &door_ctx;
	int16_t col, row, fg, bg;

	d->in_chat = 1;
	col = scr_cursor_col();
	row = scr_cursor_row();
	fg = door_get_foreground();
	bg = door_get_background();
	scr_save(1, 1, 25, 80, chat.chat_screen_save);
	if (d->ansi_enabled) {
		split_chat();
		d->in_chat = 0;
		/* what the caller typed after the sysop's ESC (his last
		 * line's Enter still on its way) belongs to chat, never to
		 * the prompt chat returns to */
		door_caller_drop();
		door_set_color(7, 0);	/* as at the start: both screens clear alike */
		door_clear_screen();
		door_repaint(chat.chat_screen_save, 23, 78);
		door_set_color(fg, bg);
		door_puts(" \b");
		door_goto_xy(col, row);
	} else {
		line_chat();
		d->in_chat = 0;
		door_printf("\nChat mode ended..........\n");
		sys_delay_ms(1000);
		door_caller_drop();
		door_clear_screen();
		if (door_repaint(chat.chat_screen_save, row, col))
			door_puts("\b \b");
	}
}
