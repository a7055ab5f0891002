/*
 * The DOS runtime (dos/sys_dos.cpp) built for the host over a fake DOS:
 * int 21h answered as the DOS interrupt reference describes each call,
 * with files in memory and a second node that holds HOURSTOR.DAT with
 * SHARE loaded, or holds its lock directory without. The bank layer
 * runs on top unchanged, so a transfer shows the wait end to end.
 *
 * The reference's answers are data here (the tables below), never the
 * runtime's own constants.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../../dos/dos.h"
#include "../../src/app/bank.h"
#include "../../src/pc/pc.h"
#include "../../src/pc/sys.h"

namespace {

/* DOS error codes (int 21h AH=59h, the extended error table). */
enum : uint16_t {
	E_INVALID_FUNCTION = 0x01,
	E_FILE_NOT_FOUND = 0x02,
	E_PATH_NOT_FOUND = 0x03,
	E_ACCESS_DENIED = 0x05,
	E_INVALID_HANDLE = 0x06,
	E_READ_FAULT = 0x1E,
	E_SHARING_VIOLATION = 0x20,
	E_LOCK_VIOLATION = 0x21,
	E_FAIL_ON_INT24 = 0x53,
	E_FILE_EXISTS = 0x50,
};

/* 3Dh AL: bits 0-2 access, bits 4-6 sharing mode. */
enum : uint8_t {
	ACCESS_READ = 0,
	ACCESS_WRITE = 1,
	ACCESS_READ_WRITE = 2,
	SHARE_COMPAT = 0x00,
	SHARE_DENY_ALL = 0x10,
	SHARE_DENY_WRITE = 0x20,
	SHARE_DENY_READ = 0x30,
	SHARE_DENY_NONE = 0x40,
};

struct Call {
	uint16_t ax, bx, cx;
	std::string path;	/* DS:DX as a name, for the calls that take one */
	bool carry_in;
};

struct Handle {
	std::string name;
	uint32_t pos = 0;
};

struct FakeDos {
	uint16_t version = 0x0500;	/* major << 8 | minor */
	bool share = true;
	std::map<std::string, std::string> files;	/* upper-case name -> bytes */
	std::map<std::string, uint32_t> stamps;		/* name -> second of the day it was written */
	std::map<std::string, uint32_t> sizes;		/* name -> a size past its bytes (a sparse file) */
	std::set<std::string> dirs;
	std::set<std::string> read_only;	/* attribute 01h: 41h refuses them */
	std::map<int, Handle> handles;
	std::vector<Call> calls;
	uint16_t extended = 0;		/* what 59h answers */
	uint16_t mkdir_over_file = E_ACCESS_DENIED;	/* 39h where a file has the name */
	/* a second node's deny-all hold on a file, until that tick */
	std::string held;
	uint32_t held_until = 0;
	uint16_t held_error = E_SHARING_VIOLATION;
	/* a read (3Fh) of this file fails with this error */
	std::string bad_read;
	uint16_t bad_read_error = E_READ_FAULT;
	uint32_t remote_drives = 0;	/* 4409h: bit n for drive n (1 = A:) a redirector serves */
	uint32_t ticks = 1000;		/* BIOS tick count */
	uint32_t clock_s = 12 * 3600;	/* time of day at tick 1000 */
	std::vector<uint8_t> mem = std::vector<uint8_t>(0x100000);
	std::vector<const void *> tokens;	/* dos_seg of a buffer of ours */
	std::string console;

	uint32_t now_s() const { return clock_s + (uint32_t)((ticks - 1000) * 10 / 182); }
	int free_handle() const
	{
		int h = 5;
		while (handles.count(h))
			h++;
		return h;
	}
	uint8_t *at(uint16_t seg, uint16_t off)
	{
		if (seg >= 0xC000)
			return (uint8_t *)tokens.at(seg - 0xC000) + off;
		return &mem[(uint32_t)seg * 16 + off];
	}
	std::string name_at(uint16_t seg, uint16_t off)
	{
		std::string s = (const char *)at(seg, off);
		for (char &c : s)
			c = (char)toupper((unsigned char)c);
		return s;
	}
	bool held_now() const { return !held.empty() && ticks < held_until; }
	/* a path through a file, as HOURSTOR.LCK\OWNER is when HOURSTOR.LCK is one */
	bool under_a_file(const std::string &name) const
	{
		size_t slash = name.rfind('\\');
		return slash != std::string::npos && files.count(name.substr(0, slash));
	}
	void int21(PcRegs *r);
};

FakeDos dos;

struct Quit {
	int status;
};

void
fail(PcRegs *r, uint16_t code)
{
	r->flags |= PC_FLAG_CARRY;
	r->ax = code;
	dos.extended = code;
}

void
FakeDos::int21(PcRegs *r)
{
	bool carry_in = r->flags & PC_FLAG_CARRY;
	uint8_t ah = PC_HI(r->ax), al = PC_LO(r->ax);
	Call c = { r->ax, r->bx, r->cx, "", carry_in };
	bool named = ah == 0x39 || ah == 0x3A || ah == 0x3C || ah == 0x3D || ah == 0x41 || ah == 0x43 ||
		     ah == 0x56 || ah == 0x5B;
	std::string name = named ? name_at(r->ds, r->dx) : "";
	c.path = name;
	calls.push_back(c);
	r->flags &= (uint16_t)~PC_FLAG_CARRY;
	switch (ah) {
	case 0x2A: {	/* get date: CX year, DH month, DL day */
		r->cx = 2026;
		r->dx = PC_WORD(12, 25);
		break;
	}
	case 0x2C: {	/* get time: CH hour, CL minute, DH second */
		uint32_t s = now_s();
		r->cx = PC_WORD(s / 3600, s / 60 % 60);
		r->dx = PC_WORD(s % 60, 0);
		break;
	}
	case 0x30:	/* version: AL major, AH minor */
		r->ax = PC_WORD(version & 0xFF, version >> 8);
		break;
	case 0x39:	/* mkdir: 05h when there; a file there, 05h or 03h (DOSBox) */
		if (dirs.count(name))
			return fail(r, E_ACCESS_DENIED);
		if (files.count(name))
			return fail(r, mkdir_over_file);
		dirs.insert(name);
		stamps[name] = now_s();
		break;
	case 0x3A:	/* rmdir: 05h when not empty, 03h when none */
		if (!dirs.count(name))
			return fail(r, E_PATH_NOT_FOUND);
		for (auto &f : files)
			if (f.first.compare(0, name.size() + 1, name + "\\") == 0)
				return fail(r, E_ACCESS_DENIED);
		dirs.erase(name);
		break;
	case 0x3C:	/* create or truncate */
	case 0x5B:	/* create new: 50h when it exists */
		if (ah == 0x5B && files.count(name))
			return fail(r, E_FILE_EXISTS);
		if (name.find('\\') != std::string::npos && !dirs.count(name.substr(0, name.rfind('\\'))))
			return fail(r, E_PATH_NOT_FOUND);
		files[name] = "";
		stamps[name] = now_s();
		r->ax = (uint16_t)free_handle();
		handles[r->ax] = Handle{ name, 0 };
		break;
	case 0x3D: {	/* open: AL access | sharing << 4 */
		if (!files.count(name)) {
			uint16_t e = dirs.count(name) ? E_ACCESS_DENIED : E_FILE_NOT_FOUND;
			return fail(r, under_a_file(name) ? E_PATH_NOT_FOUND : e);
		}
		if (share && name == held && held_now())
			/* what 3Dh says for a sharing violation; 59h tells */
			return fail(r, E_ACCESS_DENIED), (void)(extended = held_error);
		r->ax = (uint16_t)free_handle();
		handles[r->ax] = Handle{ name, 0 };
		break;
	}
	case 0x3E:	/* close */
		if (!handles.erase(r->bx))
			return fail(r, E_INVALID_HANDLE);
		break;
	case 0x3F: {	/* read: AX bytes read, 0 at the end */
		auto h = handles.find(r->bx);
		if (h == handles.end())
			return fail(r, E_INVALID_HANDLE);
		if (h->second.name == bad_read)
			return fail(r, E_FAIL_ON_INT24), (void)(extended = bad_read_error);
		std::string &f = files[h->second.name];
		uint32_t n = h->second.pos >= f.size() ? 0 : std::min<uint32_t>(r->cx, (uint32_t)f.size() - h->second.pos);
		std::memcpy(at(r->ds, r->dx), f.data() + h->second.pos, n);
		h->second.pos += n;
		r->ax = (uint16_t)n;
		break;
	}
	case 0x40: {	/* write; CX = 0 truncates at the pointer */
		if (r->bx == 1) {	/* standard output */
			console.append((const char *)at(r->ds, r->dx), r->cx);
			r->ax = r->cx;
			break;
		}
		auto h = handles.find(r->bx);
		if (h == handles.end())
			return fail(r, E_INVALID_HANDLE);
		std::string &f = files[h->second.name];
		if (r->cx == 0) {
			f.resize(h->second.pos);
		} else {
			if (f.size() < h->second.pos + r->cx)
				f.resize(h->second.pos + r->cx);
			std::memcpy(&f[h->second.pos], at(r->ds, r->dx), r->cx);
			h->second.pos += r->cx;
		}
		stamps[h->second.name] = now_s();
		r->ax = r->cx;
		break;
	}
	case 0x41:	/* delete: 05h for a read-only file */
		if (read_only.count(name))
			return fail(r, E_ACCESS_DENIED);
		if (!files.erase(name))
			return fail(r, E_FILE_NOT_FOUND);
		break;
	case 0x42: {	/* seek: AL origin, CX:DX offset; DX:AX the new position */
		auto h = handles.find(r->bx);
		if (h == handles.end())
			return fail(r, E_INVALID_HANDLE);
		if (al > 2)
			return fail(r, E_INVALID_FUNCTION);
		int32_t off = (int32_t)((uint32_t)r->cx << 16 | r->dx);
		const std::string &n = h->second.name;
		int64_t end = sizes.count(n) ? sizes[n] : (int64_t)files[n].size();
		int64_t base = al == 0 ? 0 : al == 1 ? h->second.pos : end;
		/* before the start is no error (the reference): DX:AX wraps */
		h->second.pos = (uint32_t)(base + off);
		r->ax = (uint16_t)h->second.pos;
		r->dx = (uint16_t)(h->second.pos >> 16);
		break;
	}
	case 0x43:	/* attributes: CX, 10h a directory, 20h archive */
		if (!files.count(name) && !dirs.count(name))
			return fail(r, under_a_file(name) ? E_PATH_NOT_FOUND : E_FILE_NOT_FOUND);
		r->cx = dirs.count(name) ? 0x10 : 0x20;
		break;
	case 0x45: {	/* duplicate handle */
		auto h = handles.find(r->bx);
		if (h == handles.end())
			return fail(r, E_INVALID_HANDLE);
		r->ax = (uint16_t)free_handle();
		handles[r->ax] = h->second;
		break;
	}
	case 0x44:	/* 09h: DX bit 12 for a remote drive, BL 0 the current one (C:) */
		if (al == 0x09) {
			r->dx = remote_drives >> (PC_LO(r->bx) ? PC_LO(r->bx) : 3) & 1 ? 0x1000 : 0x0040;
			break;
		}
		r->ax &= 0xFF00;
		if (carry_in)
			r->flags |= PC_FLAG_CARRY;
		break;
	case 0x4C:
		throw Quit{ al };
	case 0x56: {	/* rename DS:DX to ES:DI: 05h when the new name is taken, looked at first */
		std::string to = name_at(r->es, r->di);
		if (files.count(to) || dirs.count(to))
			return fail(r, E_ACCESS_DENIED);
		if (!files.count(name))
			return fail(r, under_a_file(name) ? E_PATH_NOT_FOUND : E_FILE_NOT_FOUND);
		files[to] = files[name];
		files.erase(name);
		break;
	}
	case 0x57: {	/* AL = 0: the file's time in CX, date in DX */
		auto h = handles.find(r->bx);
		if (h == handles.end())
			return fail(r, E_INVALID_HANDLE);
		uint32_t t = stamps[h->second.name];
		r->cx = (uint16_t)((t / 3600) << 11 | (t / 60 % 60) << 5 | (t % 60) / 2);
		r->dx = (uint16_t)((2026 - 1980) << 9 | 12 << 5 | 25);
		break;
	}
	case 0x59:	/* extended error; destroys CL DX SI DI BP DS ES */
		r->ax = extended;
		r->bx = 0x0D01;
		r->cx = 0x0200;
		r->dx = r->si = r->di = r->ds = r->es = 0xDEAD;
		break;
	case 0x68:	/* commit, DOS 3.30 on; before: unknown, AL = 0, carry kept */
		if (version < 0x031E) {
			r->ax &= 0xFF00;
			if (carry_in)
				r->flags |= PC_FLAG_CARRY;
			break;
		}
		if (!handles.count(r->bx))
			return fail(r, E_INVALID_HANDLE);
		break;
	default:
		r->ax &= 0xFF00;
		if (carry_in)
			r->flags |= PC_FLAG_CARRY;
		break;
	}
}

/* The tests' view of the calls made. */
std::vector<Call>
calls_of(uint8_t ah)
{
	std::vector<Call> out;
	for (const Call &c : dos.calls)
		if (PC_HI(c.ax) == ah)
			out.push_back(c);
	return out;
}

std::string
record(const std::string &name, int16_t balance)
{
	std::string r(83, '\0');
	r.replace(0, name.size(), name);
	r[81] = (char)(balance & 0xFF);
	r[82] = (char)((uint16_t)balance >> 8);
	return r;
}

int16_t
balance_of(const std::string &bank, const std::string &name)
{
	for (size_t i = 0; i + 83 <= bank.size(); i += 83)
		if (std::strcmp(bank.c_str() + i, name.c_str()) == 0)
			return (int16_t)((uint8_t)bank[i + 81] | (uint8_t)bank[i + 82] << 8);
	return -32768;
}

class DosRuntime : public ::testing::Test {
protected:
	void SetUp() override
	{
		dos = FakeDos();
		dos_file_seg = 0x2000;
	}
	/* The runtime as dos_start leaves it, over the DOS as set. */
	void start() { dos_init(); dos.calls.clear(); }
};

}  // namespace

/* ---- the machine under the runtime ---- */

void
pc_int(uint8_t vector, PcRegs *r)
{
	switch (vector) {
	case 0x21:
		dos.int21(r);
		break;
	case 0x2F:
		/* SHARE installed: AL = FFh; 1680h, no multitasker: AL stays 80h */
		if (r->ax == 0x1000)
			r->ax = dos.share ? 0x10FF : 0x1000;
		break;
	default:
		break;
	}
}

/* the heap the linker script gives the .COM: 1026 bytes */
__asm__(".bss\n.globl __heap_start\n.globl __heap_end\n__heap_start: .space 1026\n__heap_end:\n.text");

uint16_t dos_cs(void) { return 0x1000; }
uint16_t
dos_seg(const void *p)
{
	for (size_t i = 0; i < dos.tokens.size(); i++)
		if (dos.tokens[i] == p)
			return (uint16_t)(0xC000 + i);
	dos.tokens.push_back(p);
	return (uint16_t)(0xC000 + dos.tokens.size() - 1);
}
uint16_t dos_off(const void *) { return 0; }
/* HLT: the next timer tick, and the other node's hold may end then */
void dos_halt(void) { dos.ticks++; }
uint32_t dos_peekl(uint16_t seg, uint16_t off) { return seg == 0x40 && off == 0x6C ? dos.ticks : 0; }
void dos_restore_isr_vectors(void) {}
void dos_restore_isr_vectors_direct(void) {}
void dos_poke_vector(uint8_t, uint32_t) {}
extern "C" {
void dos_int(uint8_t vector, PcRegs *r) { pc_int(vector, r); }
void dos_isr_stub0(void) {}
void dos_isr_stub1(void) {}
void (*dos_isr_handler[2])(void);
void dos_break_handler(void) {}
void dos_critical_handler(void) {}
std::string exec_path;	/* what 4B00h was asked to run */
int
dos_exec(const char *path, void *)
{
	exec_path = path;
	return 0;
}
}
uint8_t pc_inb(uint16_t) { return 0xFF; }
void pc_outb(uint16_t, uint8_t) {}
void pc_cli(void) {}
void pc_sti(void) {}
uint32_t pc_getvect(uint8_t) { return 0; }
void pc_setvect(uint8_t, uint32_t) {}
void pc_setvect_isr(uint8_t, PcIsr) {}
void pc_os2_idle(void) {}
void pc_rest(uint32_t) {}
uint8_t pc_peekb(uint16_t seg, uint16_t off) { return *dos.at(seg, off); }
uint16_t pc_peekw(uint16_t seg, uint16_t off) { return (uint16_t)(pc_peekb(seg, off) | pc_peekb(seg, (uint16_t)(off + 1)) << 8); }
void pc_pokeb(uint16_t seg, uint16_t off, uint8_t v) { *dos.at(seg, off) = v; }
void pc_pokew(uint16_t seg, uint16_t off, uint16_t v) { pc_pokeb(seg, off, (uint8_t)v); pc_pokeb(seg, (uint16_t)(off + 1), (uint8_t)(v >> 8)); }
void pc_fillw(uint16_t, uint16_t, uint16_t, uint16_t) {}
void pc_movew(uint16_t, uint16_t, uint16_t, uint16_t) {}
void pc_putw(uint16_t, uint16_t, const uint8_t *, uint16_t) {}
void pc_getw(uint16_t, uint16_t, uint8_t *, uint16_t) {}

/* ---- the share byte of 3Dh ---- */

TEST_F(DosRuntime, OpenAsksDOSForTheShareModeTheBankNeeds)
{
	struct Case {
		const char *mode;
		int share;
		uint8_t al;	/* 3Dh AL, from the reference's bit layout */
	} cases[] = {
		{ "r+b", SYS_DENY_RW, SHARE_DENY_ALL | ACCESS_READ_WRITE },	/* HOURSTOR.DAT */
		{ "rb", SYS_DENY_RW, SHARE_DENY_ALL | ACCESS_READ_WRITE },
		{ "r", SYS_DENY_NONE, SHARE_DENY_NONE | ACCESS_READ },		/* HOURSTOR.CFG */
		{ "r+b", SYS_DENY_NONE, SHARE_DENY_NONE | ACCESS_READ_WRITE },
		{ "wb", SYS_DENY_NONE, SHARE_DENY_NONE | ACCESS_WRITE },		/* HOURSTOR.JNL */
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.mode);
		dos = FakeDos();
		dos.files["HOURSTOR.DAT"] = record("Sam Sysop", 120);
		start();
		int f = sys_open("HOURSTOR.DAT", c.mode, c.share, 0);
		ASSERT_GE(f, 0);
		sys_close(f);
		std::vector<Call> opens = calls_of(0x3D);
		ASSERT_EQ(opens.size(), 1u);
		EXPECT_EQ(PC_LO(opens[0].ax), c.al);
	}
}

/* ---- what a refused open means ---- */

TEST_F(DosRuntime, ARefusedOpenIsToldApartByTheExtendedError)
{
	struct Case {
		const char *what;
		uint16_t extended;	/* 59h's answer after 3Dh said 05h */
		int err;
	} cases[] = {
		{ "sharing violation: another node holds it", E_SHARING_VIOLATION, SYS_EBUSY },
		{ "lock violation", E_LOCK_VIOLATION, SYS_EBUSY },
		{ "access denied: a read-only file", E_ACCESS_DENIED, SYS_EACCES },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		dos = FakeDos();
		dos.files["HOURSTOR.DAT"] = record("Sam Sysop", 120);
		dos.held = "HOURSTOR.DAT";
		dos.held_until = 0xFFFFFFFF;
		dos.held_error = c.extended;
		start();
		int err = SYS_OK;
		EXPECT_LT(sys_open("HOURSTOR.DAT", "r+b", SYS_DENY_RW, &err), 0);
		EXPECT_EQ(err, c.err);
		EXPECT_EQ(calls_of(0x59).size(), 1u);
		EXPECT_EQ(calls_of(0x59)[0].bx, 0) << "BX = 0 asks for the DOS 3.x form";
	}
	dos = FakeDos();
	start();
	int err = SYS_OK;
	EXPECT_LT(sys_open("NONE.DAT", "rb", SYS_DENY_NONE, &err), 0);
	EXPECT_EQ(err, SYS_ENOENT);
}

/* ---- commit ---- */

TEST_F(DosRuntime, CommitIs68hFromDos33AndADuplicateClosedBefore)
{
	struct Case {
		uint16_t version;	/* major << 8 | minor */
		bool uses_68h;		/* the reference: 68h is DOS 3.30 and later */
	} cases[] = {
		{ 0x030A, false },	/* 3.10 */
		{ 0x0314, false },	/* 3.20 */
		{ 0x031E, true },	/* 3.30 */
		{ 0x0400, true },
		{ 0x0500, true },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.version);
		dos = FakeDos();
		dos.version = c.version;
		start();
		int f = sys_open("HOURSTOR.JNL", "wb", SYS_DENY_NONE, 0);
		ASSERT_GE(f, 0);
		ASSERT_EQ(sys_write(f, "jnl", 3), 3);
		size_t before = dos.calls.size();
		EXPECT_EQ(sys_sync(f), 0);
		std::vector<Call> made(dos.calls.begin() + (long)before, dos.calls.end());
		/* first a seek of 0 from here: DOSBox writes out its host
		 * layer's buffer on a seek, not on 68h */
		ASSERT_FALSE(made.empty());
		EXPECT_EQ(made[0].ax, 0x4201);
		EXPECT_EQ(made[0].cx, 0);
		made.erase(made.begin());
		if (c.uses_68h) {
			ASSERT_EQ(made.size(), 1u);
			EXPECT_EQ(made[0].ax, 0x6800);
			EXPECT_TRUE(made[0].carry_in) << "the carry goes in set, so an unknown call fails";
		} else {
			/* 45h then 3Eh of the handle 45h gave */
			ASSERT_EQ(made.size(), 2u);
			EXPECT_EQ(PC_HI(made[0].ax), 0x45);
			EXPECT_EQ(PC_HI(made[1].ax), 0x3E);
			EXPECT_NE(made[1].bx, made[0].bx);
		}
		EXPECT_EQ(sys_tell(f), 3) << "the seek moved nothing";
		EXPECT_EQ(sys_close(f), 0);
	}
}

TEST_F(DosRuntime, ACommitThatDosDoesNotKnowIsNotTakenForOne)
{
	/* 3.30 claimed, yet 68h answered as unknown (AL = 0, carry kept):
	 * the duplicate's close commits instead */
	dos.version = 0x031E;
	start();
	int f = sys_open("J.JNL", "wb", SYS_DENY_NONE, 0);
	ASSERT_GE(f, 0);
	dos.version = 0x0314;	/* the fake now answers 68h as 3.20 would */
	EXPECT_EQ(sys_sync(f), 0);
	EXPECT_EQ(calls_of(0x45).size(), 1u);
	sys_close(f);
}

/* Where the bank waits longer for another node: 4409h's remote bit. */
TEST_F(DosRuntime, ADriveIsRemoteWhen4409hSaysSo)
{
	struct {
		const char *path;
		uint32_t remote_drives;
		uint16_t bl;
		int remote;
	} cases[] = {
		{ "HOURSTOR.DAT", 1u << 3, 0, 1 },
		{ "HOURSTOR.DAT", 1u << 14, 0, 0 },
		{ "n:\\BBS\\HOURSTOR.DAT", 1u << 14, 14, 1 },
		{ "C:\\BBS\\HOURSTOR.DAT", 1u << 14, 3, 0 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.path);
		dos = FakeDos();
		dos.remote_drives = c.remote_drives;
		start();
		EXPECT_EQ(sys_remote(c.path), c.remote);
		auto asked = calls_of(0x44);
		ASSERT_EQ(asked.size(), 1u);
		EXPECT_EQ(asked[0].ax, 0x4409);
		EXPECT_EQ(PC_LO(asked[0].bx), c.bl);
	}
}

/* ---- reads ---- */

TEST_F(DosRuntime, AFailedReadIsAnErrorNeverAnEnd)
{
	struct Case {
		const char *mode;
		int32_t n;
	} cases[] = {
		{ "rb", 83 },		/* through the read-ahead */
		{ "rb", 4096 },		/* straight into the caller's buffer */
		{ "r", 10 },		/* text */
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.mode + std::to_string(c.n));
		dos = FakeDos();
		dos.files["HOURSTOR.DAT"] = record("Sam Sysop", 120) + record("Bob Baker", 250);
		start();
		int f = sys_open("HOURSTOR.DAT", c.mode, SYS_DENY_NONE, 0);
		ASSERT_GE(f, 0);
		std::vector<char> buf((size_t)c.n + 1);
		dos.bad_read = "HOURSTOR.DAT";
		EXPECT_EQ(sys_read(f, buf.data(), c.n), -1);
		EXPECT_FALSE(sys_eof(f));
		EXPECT_EQ(sys_gets(buf.data(), 10, f), 0);
		EXPECT_FALSE(sys_eof(f));
		/* the error goes: the same file reads again */
		dos.bad_read = "";
		ASSERT_EQ(sys_seek(f, 0, SYS_SEEK_SET), 0);
		EXPECT_EQ(sys_read(f, buf.data(), 5), 5);
		sys_close(f);
	}
	/* the end is a short read, not an error */
	dos = FakeDos();
	dos.files["HOURSTOR.DAT"] = record("Sam Sysop", 120);
	start();
	int f = sys_open("HOURSTOR.DAT", "rb", SYS_DENY_NONE, 0);
	char buf[200];
	EXPECT_EQ(sys_read(f, buf, 200), 83);
	EXPECT_TRUE(sys_eof(f));
	/* a seek leaves the end: a record is read again where it lies */
	ASSERT_EQ(sys_seek(f, 0, SYS_SEEK_SET), 0);
	EXPECT_FALSE(sys_eof(f));
	EXPECT_EQ(sys_read(f, buf, 83), 83);
	EXPECT_EQ(std::string(buf, 9), "Sam Sysop");
	sys_close(f);
}

TEST_F(DosRuntime, ALineCountsEveryByteReadANulAmongThem)
{
	struct Case {
		const char *mode;
		std::string file;
		int size;				/* the caller's buffer */
		std::vector<std::string> lines;		/* what each sys_gets gives, then 0 at the end */
	} cases[] = {
		{ "r", std::string("ab\0cd\r\nef\n\0\r\n", 13), 80,
		  { std::string("ab\0cd\n", 6), "ef\n", std::string("\0\n", 2) } },
		{ "rb", std::string("ab\0cd\r\n", 7), 80, { std::string("ab\0cd\r\n", 7) } },
		/* a line longer than the buffer comes in pieces */
		{ "r", std::string("ab\0cd\r\n", 7), 4, { std::string("ab\0", 3), "cd\n" } },
		/* a NUL alone is a line, not the end; ^Z ends the text */
		{ "r", std::string("\0", 1), 80, { std::string("\0", 1) } },
		{ "r", std::string("x\0\x1ay\r\n", 6), 80, { std::string("x\0", 2) } },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.lines.size()));
		dos = FakeDos();
		dos.files["DOOR.CFG"] = c.file;
		start();
		int f = sys_open("DOOR.CFG", c.mode, SYS_DENY_NONE, 0);
		ASSERT_GE(f, 0);
		char buf[80];
		for (const std::string &line : c.lines) {
			int n = sys_gets(buf, c.size, f);
			ASSERT_EQ(n, (int)line.size());
			EXPECT_EQ(std::string(buf, (size_t)n), line);
			EXPECT_EQ(buf[n], '\0');
			EXPECT_FALSE(sys_eof(f) && n == 0);
		}
		EXPECT_EQ(sys_gets(buf, c.size, f), 0);
		EXPECT_TRUE(sys_eof(f));
		sys_close(f);
	}
}

/* ---- offsets past 7FFFFFFFh ---- */

TEST_F(DosRuntime, AFileHeldExclusivelyOf2GBOrMoreIsRefusedBeforeAnyUse)
{
	struct Case {
		uint32_t size;	/* DX:AX of 42h from the end */
		bool share;	/* without it, the lock directory is taken first */
		int err;	/* SYS_OK: opened */
	} cases[] = {
		{ 0x7FFFFFFF, true, SYS_OK },
		{ 0x7FFFFFFF, false, SYS_OK },
		{ 0x80000000, true, SYS_EFBIG },
		{ 0x80000000, false, SYS_EFBIG },
		{ 0xFFFFFFFF, false, SYS_EFBIG },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.size) + (c.share ? " SHARE" : " lock directory"));
		dos = FakeDos();
		dos.share = c.share;
		dos.files["HOURSTOR.DAT"] = record("Sam Sysop", 120);
		dos.sizes["HOURSTOR.DAT"] = c.size;
		start();
		int err = -1;
		int f = sys_open("HOURSTOR.DAT", "r+b", SYS_DENY_RW, &err);
		EXPECT_EQ(err, c.err);
		std::vector<Call> seeks = calls_of(0x42);
		ASSERT_GE(seeks.size(), 1u);
		EXPECT_EQ(seeks[0].ax, 0x4202);
		EXPECT_EQ(seeks[0].cx, 0);
		if (c.err == SYS_OK) {
			ASSERT_GE(f, 0);
			ASSERT_EQ(seeks.size(), 2u) << "only the size and back to the start";
			EXPECT_EQ(seeks[1].ax, 0x4200);
			char buf[83];
			EXPECT_EQ(sys_tell(f), 0);
			EXPECT_EQ(sys_read(f, buf, 83), 83);
			EXPECT_EQ(std::string(buf, 83), record("Sam Sysop", 120));
			EXPECT_EQ(sys_close(f), 0);
		} else {
			EXPECT_LT(f, 0);
			EXPECT_TRUE(calls_of(0x3F).empty()) << "nothing read";
			EXPECT_EQ(dos.files["HOURSTOR.DAT"], record("Sam Sysop", 120));
		}
		EXPECT_TRUE(dos.handles.empty()) << "the refused file is closed";
		EXPECT_FALSE(dos.dirs.count("HOURSTOR.LCK")) << "the lock directory is let go";
		EXPECT_EQ(dos.files.count("HOURSTOR.LCK\\OWNER"), 0u);
	}
	/* opened for reading beside other nodes: no size asked, none refused */
	dos = FakeDos();
	dos.files["HOURSTOR.DAT"] = record("Sam Sysop", 120);
	dos.sizes["HOURSTOR.DAT"] = 0x80000000;
	start();
	int f = sys_open("HOURSTOR.DAT", "rb", SYS_DENY_NONE, 0);
	EXPECT_GE(f, 0);
	EXPECT_TRUE(calls_of(0x42).empty());
	sys_close(f);
}

TEST_F(DosRuntime, APositionPast7FFFFFFFhIsAnErrorAndMovesNothing)
{
	struct Case {
		const char *what;
		uint32_t size;
		int32_t offset;
		int whence;
		int64_t lands;	/* -1: refused, the file still at 83 */
	} cases[] = {
		{ "the last byte of 2 GB", 0x80000000, -1, SYS_SEEK_END, 0x7FFFFFFF },
		{ "the end of 2 GB", 0x80000000, 0, SYS_SEEK_END, -1 },
		{ "the end of 4 GB - 1", 0xFFFFFFFF, 0, SYS_SEEK_END, -1 },
		{ "the end of 2 GB - 1", 0x7FFFFFFF, 0, SYS_SEEK_END, 0x7FFFFFFF },
		{ "past the end of 2 GB - 1", 0x7FFFFFFF, 1, SYS_SEEK_END, -1 },
		{ "as far on as there is", 0x7FFFFFFF, 0x7FFFFFFF - 83, SYS_SEEK_CUR, 0x7FFFFFFF },
		{ "one past that", 0x7FFFFFFF, 0x7FFFFFFF - 82, SYS_SEEK_CUR, -1 },
		{ "the most forward from here", 0x7FFFFFFF, 0x7FFFFFFF, SYS_SEEK_CUR, -1 },
		{ "before the start from here", 100, -84, SYS_SEEK_CUR, -1 },
		/* DOS puts the pointer there without an error: DX:AX FFFFFFFFh */
		{ "before the start from the end", 100, -101, SYS_SEEK_END, -1 },
		{ "before the start", 100, -1, SYS_SEEK_SET, -1 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		dos = FakeDos();
		std::string bytes(166, 0);
		for (size_t i = 0; i < bytes.size(); i++)
			bytes[i] = (char)i;
		dos.files["BIG.DAT"] = bytes;
		dos.sizes["BIG.DAT"] = c.size;
		start();
		int f = sys_open("BIG.DAT", "rb", SYS_DENY_NONE, 0);
		ASSERT_GE(f, 0);
		char b;
		/* at 83, with the read-ahead holding the bytes after it */
		ASSERT_EQ(sys_seek(f, 82, SYS_SEEK_SET), 0);
		ASSERT_EQ(sys_read(f, &b, 1), 1);
		ASSERT_EQ(dos.handles.size(), 1u);
		const Handle &h = dos.handles.begin()->second;
		EXPECT_EQ(sys_seek(f, c.offset, c.whence), c.lands < 0 ? -1 : 0);
		if (c.lands < 0) {
			EXPECT_EQ(sys_tell(f), 83);
			ASSERT_EQ(sys_read(f, &b, 1), 1);
			EXPECT_EQ(b, 83) << "the next read goes on where the file stood";
		} else {
			EXPECT_EQ(sys_tell(f), c.lands);
			EXPECT_EQ(h.pos, c.lands);
		}
		sys_close(f);
	}
	/* a pointer DOS holds past 7FFFFFFFh is no position */
	dos = FakeDos();
	dos.files["BIG.DAT"] = "x";
	start();
	int f = sys_open("BIG.DAT", "rb", SYS_DENY_NONE, 0);
	dos.handles.begin()->second.pos = 0x80000000;
	EXPECT_EQ(sys_tell(f), -1);
	EXPECT_EQ(sys_seek(f, 0, SYS_SEEK_CUR), -1);
	sys_close(f);
}

/* ---- rename ---- */

TEST_F(DosRuntime, ARenameReplacesTheTargetOnlyWhenItCanBeMade)
{
	struct Case {
		const char *what;
		bool from;		/* HOURSTOR.JNL there */
		const char *to;		/* HOURSTOR.BAD's bytes; null none, "/" a directory */
		bool to_read_only;
		int result;
		std::vector<uint8_t> calls;	/* the int 21h functions asked, in order */
	} cases[] = {
		{ "no target", true, nullptr, false, 0, { 0x56 } },
		{ "an older target", true, "old", false, 0, { 0x56, 0x59, 0x43, 0x41, 0x56 } },
		{ "nothing to rename: the target kept", false, "old", false, -1, { 0x56, 0x59, 0x43 } },
		{ "nothing to rename, no target", false, nullptr, false, -1, { 0x56 } },
		{ "a read-only target", true, "old", true, -1, { 0x56, 0x59, 0x43, 0x41 } },
		{ "a directory in the way", true, "/", false, -1, { 0x56, 0x59, 0x43, 0x41 } },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		dos = FakeDos();
		if (c.from)
			dos.files["HOURSTOR.JNL"] = "jnl";
		if (c.to && std::string(c.to) == "/")
			dos.dirs.insert("HOURSTOR.BAD");
		else if (c.to)
			dos.files["HOURSTOR.BAD"] = c.to;
		if (c.to_read_only)
			dos.read_only.insert("HOURSTOR.BAD");
		start();
		EXPECT_EQ(sys_rename("HOURSTOR.JNL", "HOURSTOR.BAD"), c.result);
		std::vector<uint8_t> asked;
		for (const Call &k : dos.calls)
			asked.push_back(PC_HI(k.ax));
		EXPECT_EQ(asked, c.calls);
		if (c.result == 0) {
			EXPECT_EQ(dos.files["HOURSTOR.BAD"], "jnl");
			EXPECT_FALSE(dos.files.count("HOURSTOR.JNL"));
		} else {
			EXPECT_EQ(dos.files.count("HOURSTOR.JNL") == 1, c.from);
			if (c.to && std::string(c.to) != "/")
				EXPECT_EQ(dos.files["HOURSTOR.BAD"], c.to) << "a failed rename leaves the target";
		}
	}
}

/* ---- the bank over the runtime: a held file is waited for ---- */

namespace {

struct BankCase {
	const char *what;
	bool share;
	uint16_t held_error;	/* 59h's answer with SHARE */
};

void
run_transfer(const BankCase &c, uint32_t hold_ticks)
{
	dos = FakeDos();
	dos.share = c.share;
	dos.files["HOURSTOR.DAT"] = record("Sam Sysop", 120) + record("Alice Archer", 45) + record("Bob Baker", 250);
	if (c.share) {
		dos.held = "HOURSTOR.DAT";
		dos.held_error = c.held_error;
		dos.held_until = dos.ticks + hold_ticks;
	} else {
		/* another DOSBox node's lock directory, just made */
		dos.dirs.insert("HOURSTOR.LCK");
		dos.files["HOURSTOR.LCK\\OWNER"] = "node 00001234\r\n";
		dos.stamps["HOURSTOR.LCK\\OWNER"] = dos.now_s();
	}
	dos_init();
	bank_reset();
	std::strcpy(door_ctx.user_name, "Sam Sysop");
	bank_state.max_balance = 0;
}

}  // namespace

TEST_F(DosRuntime, ATransferWaitsForTheOtherNodeAndCompletes)
{
	BankCase cases[] = {
		{ "SHARE: sharing violation", true, E_SHARING_VIOLATION },
		{ "SHARE: lock violation", true, E_LOCK_VIOLATION },
	};
	for (const BankCase &c : cases) {
		SCOPED_TRACE(c.what);
		run_transfer(c, 40);	/* about 2 s: less than the bank's wait */
		EXPECT_EQ(bank_transfer("Bob Baker", 5), BANK_TRANSFERRED);
		EXPECT_EQ(balance_of(dos.files["HOURSTOR.DAT"], "Sam Sysop"), 115);
		EXPECT_EQ(balance_of(dos.files["HOURSTOR.DAT"], "Bob Baker"), 255);
		EXPECT_GE(dos.ticks, dos.held_until) << "it went in before the other node let go";
		EXPECT_GT(calls_of(0x3D).size(), 10u) << "it tried again while the file was held";
		EXPECT_TRUE(dos.handles.empty());
	}
}

TEST_F(DosRuntime, WithoutShareTheLockDirectoryIsHeldForTheOpenOnly)
{
	BankCase c = { "no SHARE", false, 0 };
	run_transfer(c, 0);
	/* held by another node: busy while it stands */
	int err = SYS_OK;
	EXPECT_LT(sys_open("HOURSTOR.DAT", "r+b", SYS_DENY_RW, &err), 0);
	EXPECT_EQ(err, SYS_EBUSY);
	for (const Call &c : calls_of(0x3D))
		EXPECT_NE(c.path, "HOURSTOR.DAT") << "the file is not opened while the lock is another's";
	/* the other node lets go: ours for the open, gone after the close */
	dos.files.erase("HOURSTOR.LCK\\OWNER");
	dos.dirs.erase("HOURSTOR.LCK");
	int f = sys_open("HOURSTOR.DAT", "r+b", SYS_DENY_RW, &err);
	ASSERT_GE(f, 0);
	EXPECT_TRUE(dos.dirs.count("HOURSTOR.LCK"));
	EXPECT_EQ(dos.files["HOURSTOR.LCK\\OWNER"].substr(0, 5), "node ");
	/* a deny-none open beside it takes nothing */
	int g = sys_open("HOURSTOR.CFG", "wb", SYS_DENY_NONE, 0);
	ASSERT_GE(g, 0);
	sys_close(g);
	EXPECT_TRUE(dos.dirs.count("HOURSTOR.LCK"));
	EXPECT_EQ(sys_close(f), 0);
	EXPECT_FALSE(dos.dirs.count("HOURSTOR.LCK"));
	EXPECT_FALSE(dos.files.count("HOURSTOR.LCK\\OWNER"));
	/* and the transfer goes through, leaving no lock */
	EXPECT_EQ(bank_transfer("Bob Baker", 5), BANK_TRANSFERRED);
	EXPECT_EQ(balance_of(dos.files["HOURSTOR.DAT"], "Bob Baker"), 255);
	EXPECT_FALSE(dos.dirs.count("HOURSTOR.LCK"));
	/* with SHARE loaded there is no lock directory */
	dos.share = true;
	dos_init();
	f = sys_open("HOURSTOR.DAT", "r+b", SYS_DENY_RW, &err);
	EXPECT_FALSE(dos.dirs.count("HOURSTOR.LCK"));
	sys_close(f);
}

TEST_F(DosRuntime, ALockOlderThanAMinuteIsBrokenAndSaid)
{
	struct Case {
		int32_t age_s;
		bool broken;
	} cases[] = {
		{ 10, false }, { 58, false }, { 62, true }, { 3600, true },
		/* written by a machine whose clock is ahead: held, not lost */
		{ -4, false },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.age_s);
		BankCase b = { "no SHARE", false, 0 };
		run_transfer(b, 0);
		dos.stamps["HOURSTOR.LCK\\OWNER"] = (uint32_t)((int32_t)dos.now_s() - c.age_s);
		int err = SYS_OK;
		int f = sys_open("HOURSTOR.DAT", "r+b", SYS_DENY_RW, &err);
		EXPECT_EQ(f >= 0, c.broken);
		if (f >= 0)
			sys_close(f);
		else
			EXPECT_EQ(err, SYS_EBUSY);
		EXPECT_EQ(dos.console.find("node 00001234") != std::string::npos, c.broken) << dos.console;
		EXPECT_EQ(dos.dirs.count("HOURSTOR.LCK") == 0, c.broken);
	}
}

TEST_F(DosRuntime, AFileWhereTheLockDirectoryGoesIsSaidOnceARunAndTheBankIsBusy)
{
	struct Case {
		const char *bank;	/* the path the door opens */
		const char *lock;	/* what stands beside it */
		bool file;		/* a plain file; else a lock directory being made, no OWNER yet */
		uint16_t mkdir_error;	/* 39h over a file: 05h, or 03h as DOSBox has it */
		const char *said;	/* the console's line each run */
	} cases[] = {
		{ "HOURSTOR.DAT", "HOURSTOR.LCK", true, E_ACCESS_DENIED,
		  "HOURSTOR.LCK: not a directory; remove it: until then no DOS node can use the bank\r\n" },
		{ "HOURSTOR.DAT", "HOURSTOR.LCK", true, E_PATH_NOT_FOUND,
		  "HOURSTOR.LCK: not a directory; remove it: until then no DOS node can use the bank\r\n" },
		{ "C:\\BANK\\HOURSTOR.DAT", "C:\\BANK\\HOURSTOR.LCK", true, E_ACCESS_DENIED,
		  "C:\\BANK\\HOURSTOR.LCK: not a directory; remove it: until then no DOS node can use the bank\r\n" },
		{ "HOURSTOR.DAT", "HOURSTOR.LCK", false, E_ACCESS_DENIED, "" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.lock) + (c.file ? " a file " : " a directory ") + std::to_string(c.mkdir_error));
		dos = FakeDos();
		dos.share = false;
		dos.mkdir_over_file = c.mkdir_error;
		dos.files[c.bank] = record("Sam Sysop", 120);
		if (c.file)
			dos.files[c.lock] = "planted\r\n";
		else
			dos.dirs.insert(c.lock);
		for (int run = 0; run < 2; run++) {
			start();
			dos.console.clear();
			/* as the bank tries while it waits */
			for (int i = 0; i < 3; i++) {
				int err = SYS_OK;
				int f = sys_open(c.bank, "r+b", SYS_DENY_RW, &err);
				EXPECT_LT(f, 0);
				EXPECT_EQ(err, SYS_EBUSY);
				if (f >= 0)
					sys_close(f);
			}
			EXPECT_EQ(dos.console, c.said);
			for (const Call &o : calls_of(0x3D))
				EXPECT_NE(o.path, c.bank) << "no node goes on without its lock";
			EXPECT_TRUE(calls_of(0x41).empty() && calls_of(0x3A).empty()) << "nothing removed";
		}
		if (c.file)
			EXPECT_EQ(dos.files[c.lock], "planted\r\n");
	}
}

TEST_F(DosRuntime, ABrokenLocksOwnerIsShownWithItsControlBytesMadeVisible)
{
	struct Case {
		std::string owner;	/* OWNER's bytes */
		std::string shown;	/* after "broken: " */
	} cases[] = {
		{ "node 00001234\r\n", "node 00001234" },
		{ "node native 4242\n", "node native 4242" },
		/* a window title, a bell, a clear screen, a forged second line */
		{ "\x1b]0;owned\x07\x1b[2J\r\nsshd[1]: Accepted\r\n", "\\x1B]0;owned\\x07\\x1B[2J" },
		/* 9Bh is a letter of code page 437: kept */
		{ "a\rb\tc\x7f\x9b" "d\r\n", "a\\x0Db\\x09c\\x7F\x9b" "d" },
		{ std::string("ab\0cd\r\n", 7), "ab\\x00cd" },
		{ "node\x1a\x1b[2J", "node" },
		/* no line end: a few dozen bytes, and the line ends all the same */
		{ std::string(300, 'A'), std::string(39, 'A') },
		{ "", "" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.shown);
		BankCase b = { "no SHARE", false, 0 };
		run_transfer(b, 0);
		dos.files["HOURSTOR.LCK\\OWNER"] = c.owner;
		dos.stamps["HOURSTOR.LCK\\OWNER"] = dos.now_s() - 120;
		int f = sys_open("HOURSTOR.DAT", "r+b", SYS_DENY_RW, 0);
		EXPECT_GE(f, 0);
		EXPECT_EQ(dos.console, "HOURSTOR.LCK: lock older than 60 s broken: " + c.shown + "\r\n");
		sys_close(f);
	}
}

/* ---- the DOS shell ---- */

TEST_F(DosRuntime, TheShellIsWhatComspecNames)
{
	struct Case {
		const char *env;	/* our environment block, NUL-separated */
		const char *runs;	/* what EXEC is given; "" none */
	} cases[] = {
		{ "COMSPEC=C:\\4DOS\\4DOS.COM|PATH=C:\\DOS|", "C:\\4DOS\\4DOS.COM" },
		{ "PATH=C:\\DOS|COMSPEC=D:\\NDOS.COM|", "D:\\NDOS.COM" },
		{ "COMSPEC=C:\\DOS\\COMMAND.COM|", "C:\\DOS\\COMMAND.COM" },
		/* none, or one that is not there: COMMAND.COM along PATH */
		{ "PATH=C:\\BIN;C:\\DOS|", "C:\\DOS\\COMMAND.COM" },
		{ "COMSPEC=C:\\GONE.COM|PATH=C:\\DOS|", "C:\\DOS\\COMMAND.COM" },
		{ "COMSPEC=C:\\GONE.COM|", "" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.env);
		dos = FakeDos();
		for (const char *f : { "C:\\4DOS\\4DOS.COM", "D:\\NDOS.COM", "C:\\DOS\\COMMAND.COM" })
			dos.files[f] = "";
		/* PSP:2Ch names the environment's segment */
		pc_pokew(dos_cs(), 0x2C, 0x3000);
		std::string env = c.env;
		for (size_t i = 0; i < env.size(); i++)
			pc_pokeb(0x3000, (uint16_t)i, env[i] == '|' ? 0 : (uint8_t)env[i]);
		pc_pokeb(0x3000, (uint16_t)env.size(), 0);
		start();
		exec_path.clear();
		EXPECT_EQ(sys_run("COMMAND.COM"), *c.runs ? 0 : -1);
		EXPECT_EQ(exec_path, c.runs);
	}
}
