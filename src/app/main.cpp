/*
 * The program's entry and the transfer dialogue: the title screen
 * with the caller's balance, the destination's name, the amount, the
 * transfer, and the exit screen. Every screen comes in two
 * renderings: positioned and coloured for an ANSI terminal, plain and
 * scrolling for the others.
 */
#include "../door/door.h"
#include "../pc/sys.h"
#include "../screen/screen.h"
#include "../door/str.h"
#include "../door/input.h"
#include "../door/output.h"
#include "../door/render.h"
#include "../door/status.h"
#include "../door/chat.h"
#include "../comm/port.h"
#include "../mtask/mtask.h"
#include "app.h"
#include "bank.h"

#define ESC	"\x1B"

#define APP_NAME_SIZE	40	/* the typed name: 39 characters */
#define APP_AMOUNT_SIZE	10	/* the typed amount: 9 characters */

typedef struct AppState {
	int16_t displayed_balance;	/* the caller's balance as found at the start */
	char typed_name[APP_NAME_SIZE];
	char amount_text[APP_AMOUNT_SIZE];
	int16_t max_transfer;		/* the most that may go to this destination */
	int16_t done;
} AppState;

static AppState app_state;

static void
app_state_reset(void)
{
	AppState *a = &app_state;

	a->displayed_balance = 0;
	a->typed_name[0] = '\0';
	a->amount_text[0] = '\0';
	a->max_transfer = 0;
	a->done = 0;
}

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
	chat_reset();
	render_reset();
	output_reset();
	bank_reset();
	app_state_reset();
}

int16_t
app_wait_key(const char *set)
{
	for (;;) {
		int16_t k = door_getch();

		/* an extended key has no character code */
		if (k < 1 || k > 255)
			continue;
		char c = str_toupper((char)k);
		for (const char *p = set; *p; p++)
			if (*p == c)
				return c;
	}
}

void
app_exit_screen(void)
{
	DoorContext *d = &door_ctx;

	door_clear_screen();
	door_set_color(11, 0);
	door_printf("\n\nMinutecourier version 1.0 ");
	door_set_color(1, 0);
	door_printf("for Hourstore users");
	door_set_color(9, 0);
	door_printf("\n\nReturning to : ");
	door_set_color(11, 0);
	door_printf("%s\n", d->bbs_name);
	door_set_color(9, 0);
	door_printf("       Sysop : ");
	door_set_color(11, 0);
	door_printf("%s\n", d->sysop_name);
	/* after a hang-up nobody reads it, and the BBS ends a door that
	 * lingers */
	if (com_carrier())
		sys_sleep(3);
}

/* ---- screens ---- */

/* A piece of a positioned screen: at (col, row), in colour fg, set
 * after the move (before it where negative; 0: none), the text. The
 * callers' terminals get these bytes in this order, as ever. Tables,
 * not calls, for room in the DOS build's one segment. */
typedef struct Spot {
	uint8_t col, row;
	int8_t fg;
	const char *text;
} Spot;

static void
spots(const Spot *s, int16_t n)
{
	for (; n > 0; n--, s++) {
		if (s->fg < 0)
			door_set_color((int16_t)-s->fg, 0);
		door_goto_xy(s->col, s->row);
		if (s->fg > 0)
			door_set_color(s->fg, 0);
		door_puts(s->text);
	}
}

/* 46 blanks; its tails are the shorter runs */
static const char blanks[] = "                                              ";
static const char press_space[] = "       Press [SPACE]        ";

/* The title box: the box part of each row, and the text to its right. */
static const char *const box_rows[7][2] = {
	{ "\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xB2",
	  "Minutecourier has been" },
	{ 0, "designed to allow" },
	{ "\xDB\xDB  Minutecourier ver 1.0  \xB2\xB2", "ZEK Hourstore users" },
	{ "   Banked time courier   ", "to transfer time from" },
	{ "   for Hourstore users   ", "their OWN Hourstore" },
	{ 0, "account to another user's" },
	{ "\xDB\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2",
	  "Hourstore account!" },
};

static void
title_ansi(void)
{
	door_printf(ESC "[40m\n");
	for (int i = 0; i < 7; i++) {
		const char *box = box_rows[i][0];

		door_printf(ESC "[21C%s", i == 0 ? ESC "[0;1;36m" : ESC "[1m");
		if (!box)
			door_printf("\xDB\xDB" ESC "[25C\xB2\xB2");
		else if (i == 3 || i == 4)
			door_printf("\xDB\xDB" ESC "[0;36m%s" ESC "[1m\xB2\xB2", box);
		else
			door_printf("%s", box);
		door_printf("  " ESC "[0;36m%s\n", box_rows[i][1]);
	}
	static const Spot at[] = {
		{ 53, 10, 3, "Hourstore Balance" },
		{ 53, 11, 11, "" },
		{ 17, 22, 0, "Enter the name of the user to transfer time to" },
		{ 27, 23, 0, "or press [ENTER] to cancel." },
		{ 10, 14, 3, "Name: " },
	};

	door_printf("\n");
	spots(at, 2);
	door_printf("%d mins", app_state.displayed_balance);
	spots(at + 2, 3);
}

static void
title_plain(void)
{
	door_printf("\n\n");
	for (int i = 0; i < 7; i++) {
		const char *box = box_rows[i][0];

		door_printf("                     ");
		if (!box)
			door_printf("\xDB\xDB                         \xB2\xB2");
		else if (i == 3 || i == 4)
			door_printf("\xDB\xDB%s\xB2\xB2", box);
		else
			door_printf("%s", box);
		door_printf("  %s\n", box_rows[i][1]);
	}
	door_printf("\n\n");
	door_printf("\nSend some of your banked minutes to another caller.");
	door_printf("\n\nYour Hourstore Balance is : %d minutes.", app_state.displayed_balance);
	door_printf("\n\nEnter the name of the user to transfer time to");
	door_printf("\nor press [ENTER] to cancel.");
	door_printf("\n\nName: ");
}

static void
no_account_message(void)
{
	static const Spot at[] = {
		{ 17, 22, -11, blanks },
		{ 26, 23, 0, blanks + 18 },
		{ 34, 23, -11, "Press Any Key" },
	};
	char text[APP_NAME_SIZE + 32];

	spots(at, 2);
	/* the name is the caller's data: never a format */
	str_copy(text, app_state.typed_name, sizeof text);
	str_cat(text, " does not have an account.", sizeof text);
	door_goto_xy((int16_t)(40 - (int16_t)(str_len(text) / 2)), 22);
	door_set_color(12, 0);
	door_puts(text);
	spots(at + 2, 1);
}

static void
amount_prompt(void)
{
	static const Spot at[] = {
		{ 17, 22, -11, " Enter the amount of minutes that you wish to " },
		{ 26, 23, 0, "transfer from your Hourstore" },
		{ 53, 13, 3, "Maximum Balance" },
		{ 53, 14, -11, "" },
		{ 53, 16, 3, "Destination Balance" },
		{ 53, 17, 11, "" },
		{ 7, 15, 3, "" },
	};
	AppState *a = &app_state;
	BankState *b = &bank_state;

	if (!door_ctx.ansi_enabled) {
		door_printf("\n\nUser Found!  Enter the amount of minutes that you");
		door_printf("\nwish to tranfer from your Hourstore.");
		door_printf("\n\nMinutes: (0 to %d) ", a->max_transfer);
		return;
	}
	spots(at, 4);
	door_printf(b->max_balance <= 0 ? "NO LIMIT" : "%d mins", b->max_balance);
	spots(at + 4, 2);
	door_printf("%d mins", b->destination.balance);
	spots(at + 6, 1);
	door_printf("Minutes: (0 to %d) ", a->max_transfer);
}

static void
success_message(void)
{
	static const Spot at[] = {
		{ 53, 11, 0, blanks + 33 },
		{ 53, 11, 11, "" },
		{ 53, 17, 11, "" },
		{ 17, 22, -11, "             Transfer Successful!             " },
		{ 26, 23, 0, press_space },
	};
	BankState *b = &bank_state;
	char num[8];

	if (!door_ctx.ansi_enabled) {
		door_printf("\n\nThe transfer was successful!");
		door_printf("\n\nPress [SPACE]");
		return;
	}
	spots(at, 1);
	/* the caller's balance, then the destination's */
	for (int16_t i = 0; i < 2; i++) {
		spots(at + 1 + i, 1);
		str_format(num, sizeof num, "%d", i ? b->destination.balance : b->own.balance);
		door_printf("%s ", num);
		door_printf(" mins");
	}
	spots(at + 3, 2);
}

static void
cancel_message(void)
{
	static const Spot at[] = {
		{ 17, 22, -11, "            Transaction Cancelled!            " },
		{ 26, 23, 0, press_space },
	};

	if (!door_ctx.ansi_enabled) {
		door_printf("\n\nThe transaction is cancelled!");
		door_printf("\n\nPress [SPACE]");
		return;
	}
	spots(at, 2);
}

/* ---- the dialogue ---- */

/* One name typed: 1 when the dialogue is over. */
static int16_t
one_destination(void)
{
	AppState *a = &app_state;
	BankState *b = &bank_state;
	int16_t none;
	int32_t amount;

	door_gets(a->typed_name, sizeof a->typed_name);
	if ((signed char)a->typed_name[0] <= 33) {
		cancel_message();
		return 1;
	}
	none = bank_find_destination(a->typed_name);
	if (none) {
		no_account_message();
		door_getch();
	}
	bank_read_max_balance();
	if (none)
		return 0;
	a->max_transfer = bank_max_transfer(b->own.balance, b->destination.balance, b->max_balance);
	amount_prompt();
	door_gets(a->amount_text, sizeof a->amount_text);
	/* the whole number is checked: 65586 is not 50 */
	amount = str_to_long(a->amount_text);
	if (amount >= 1 && amount <= a->max_transfer &&
	    bank_transfer(a->typed_name, (int16_t)amount) == BANK_TRANSFERRED)
		success_message();
	else
		cancel_message();
	return 1;
}

int
app_main(int argc, char **argv)
{
	DoorContext *d = &door_ctx;
	AppState *a = &app_state;

	/* line 7 first: a directory that does not fit is a start-up error
	 * like the others, shown before the door takes the screen; so is
	 * a NUL byte in either configuration file */
	d->arg_count = (int16_t)argc;
	d->arg_vector = argv;
	bank_read_directory();
	if (!SYS_DOS_ONLY)
		d->program_checks = bank_check_directory;
	door_startup((int16_t)argc, argv);
	str_copy(d->program_name, "Minutecourier 1.0", sizeof d->program_name);
	while (door_key_waiting())
		door_getch();
	d->ansi_enabled = door_detect_ansi() ? 1 : 0;
	sys_atexit(app_exit_screen);
	door_clear_screen();
	door_set_color(3, 0);
	door_printf("Please wait!\nFinding your Bank Account...");
	bank_open_own_account();
	a->displayed_balance = bank_state.own.balance;
	a->done = 0;
	while (!a->done) {
		door_clear_screen();
		if (d->ansi_enabled)
			title_ansi();
		else
			title_plain();
		a->done = one_destination();
	}
	app_wait_key(" ");
	return 0;
}
