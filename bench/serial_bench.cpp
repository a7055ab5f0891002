/*
 * serial-bench: the serial line at 115200 bit/s in virtual time, over
 * the door's own UART driver and over a FOSSIL driver. The line's
 * limit is 11520 bytes a second (10 bits a byte); goal: at least 99%
 * of it both ways with no byte lost. Also the interrupts the UART
 * driver takes per received kilobyte with the FIFO at 8.
 *
 *   serial-bench [BYTES]     (default 65536)
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <filesystem>
#include <unistd.h>

#include "../sim/line.h"
#include "../sim/machine.h"
#include "../sim/scenario.h"
#include "../src/comm/port.h"
#include "../src/door/door.h"
#include "../src/pc/sys.h"

namespace {

constexpr double LINE_LIMIT = 115200.0 / 10;
constexpr uint64_t CHAR_NS = 10000000000ull / 115200;	/* 86805 ns */

long bytes = 65536;
uint64_t first_us, last_us;
long counted;

int
send_body(int argc, char **argv)
{
	door_startup((int16_t)argc, argv);
	for (long i = 0; i < bytes; i++)
		com_putc((int16_t)('A' + i % 26));
	sys_delay_ms(1000);	/* what is buffered drains */
	return 0;
}

int
receive_body(int argc, char **argv)
{
	door_startup((int16_t)argc, argv);
	/* the caller's bytes, back to back at the line's own rate */
	uint64_t t0 = sim::pc.now() * 1000 + 1000000;
	for (long i = 0; i < bytes; i++)
		sim::line.rx.push_back({ (t0 + (uint64_t)(i + 1) * CHAR_NS + 999) / 1000, (uint8_t)('A' + i % 26) });
	first_us = sim::line.rx.front().due;
	uint64_t quiet_until = sim::line.rx.back().due + 1000000;
	while (sim::pc.now() < quiet_until) {
		if (com_char_waiting()) {
			com_getc();
			counted++;
			last_us = sim::pc.now();
		} else {
			sys_ticks();	/* nothing waiting: an idle poll */
		}
	}
	return 0;
}

struct Figures {
	double rate;		/* bytes a second */
	long moved;
	unsigned interrupts;
};

Figures
run(bool fossil, bool receive)
{
	char tmpl[] = "/tmp/serial-bench-XXXXXX";
	std::string dir = mkdtemp(tmpl);
	std::filesystem::create_directories(dir + "/BBS");
	std::ofstream(dir + "/door.cfg") << "GAP\r\nC:\\BBS\r\nBench BBS\r\nSam Sysop\r\n0\r\n\r\n\r\n";
	std::ofstream(dir + "/BBS/DOOR.SYS")
		<< "COM1:\r\n115200\r\n8\r\n1\r\nN\r\nY\r\nY\r\nY\r\nY\r\nSam Sysop\r\nDallas\r\n214\r\n214\r\nPW\r\n"
		   "110\r\n12\r\n07-03-88\r\n7940\r\n45\r\nGR\r\n";
	sim::Scenario sc;
	sc.dir = dir;
	sc.args = { "door.cfg" };
	sc.machine.fossil = fossil;
	first_us = last_us = 0;
	counted = 0;
	sc.setup = [receive] {
		sim::line.rate = 115200;	/* a FOSSIL driver loaded locked at 115200 */
		if (receive)
			return;
		auto told = sim::line.on_tx;
		sim::line.on_tx = [told](uint8_t b) {
			if (told)
				told(b);
			if (++counted == 1)
				first_us = sim::pc.now();
			if (counted <= bytes)
				last_us = sim::pc.now();
		};
	};
	sim::Result r = sim::run_entry(sc, receive ? receive_body : send_body);
	std::filesystem::remove_all(dir);
	if (r.status != 0)
		std::fprintf(stderr, "serial-bench: the door ended with %d %s\n", r.status, r.error.c_str());
	Figures f;
	long moved = receive ? counted : bytes;
	if (!receive)
		counted -= (long)(r.line_out.size() - (size_t)bytes);	/* the shutdown's colour */
	f.moved = counted;
	f.rate = last_us > first_us ? (double)(moved - 1) * 1e6 / (double)(last_us - first_us) : 0;
	f.interrupts = r.count.interrupts;
	return f;
}

}  // namespace

int
main(int argc, char **argv)
{
	if (argc > 1)
		bytes = std::atol(argv[1]);
	if (bytes < 2) {
		std::fprintf(stderr, "usage: serial-bench [BYTES]  (at least 2)\n");
		return 2;
	}
	std::printf("serial line at 115200 bit/s, %ld bytes each way (limit %.0f bytes/s)\n", bytes, LINE_LIMIT);
	int bad = 0;
	for (bool fossil : { false, true })
		for (bool receive : { false, true }) {
			Figures f = run(fossil, receive);
			double pct = 100.0 * f.rate / LINE_LIMIT;
			std::printf("  %-6s %-7s %8.1f bytes/s  %6.2f%%  %ld of %ld bytes", fossil ? "FOSSIL" : "UART",
				    receive ? "receive" : "send", f.rate, pct, f.moved, bytes);
			if (receive && !fossil)
				std::printf("  %.1f interrupts/KB", f.interrupts * 1024.0 / (double)bytes);
			std::printf("\n");
			if (pct < 99.0 || f.moved != bytes)
				bad = 1;
		}
	return bad;
}
