/*
 * The UART and 8259 models against the datasheets, register by
 * register, so that a fault in a model is not taken for one in the
 * door's driver.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../sim/pic.h"
#include "../sim/uart.h"

namespace {

using namespace sim;

/* One step against the chip. */
struct Op {
	char kind;	/* w write, r read (expect), x receive, t char times pass, i INTR (expect),
			 * o bytes sent so far (expect) */
	uint8_t off;
	// What val means hangs on kind: the byte written or received, the value a read must return, a
	// number of character times, INTR as 0 or 1, or how many bytes must have gone out.
	int val;
};

struct ModelCase {
	const char *title;
	UartType type;
	std::vector<Op> ops;
};

// The chip decodes these offsets by direction: a write to RBR's offset goes to the transmitter and
// a write to IIR's offset goes to FCR, so a 'w' and an 'r' at one offset touch different
// registers.
constexpr uint8_t THR = UART_RBR, FCR = UART_IIR;

// Each case is a script run in order on a chip of its own. Hand-written cases and generated
// trigger cases share one loop, which puts the chip at 115200 bit/s, 8N1, before the first step.
TEST(UartModel, AgainstTheDatasheet)
{
	// Expected values are whole registers, so a stray bit fails too. In the 16450 overrun case LSR
	// reads 0x63: 0x60 for the idle transmitter, 0x02 for the overrun, 0x01 for data ready. That
	// read clears the overrun, so IIR falls from 0x06 (line status) to 0x04 (data).
	const ModelCase cases[] = {
		{ "reset", UartType::U16550A,
		  { { 'r', UART_IIR, 0x01 }, { 'r', UART_LSR, 0x60 }, { 'r', UART_IER, 0 }, { 'i', 0, 0 } } },
		{ "one byte, FIFO off: data ready and its interrupt", UartType::U16550A,
		  { { 'w', UART_IER, 0x01 }, { 'x', 0, 'A' }, { 'i', 0, 1 }, { 'r', UART_IIR, 0x04 },
		    { 'r', UART_LSR, 0x61 }, { 'r', UART_RBR, 'A' }, { 'r', UART_IIR, 0x01 }, { 'r', UART_LSR, 0x60 },
		    { 'i', 0, 0 } } },
		{ "line status outranks data; the 16450 overrun keeps the new byte", UartType::U16450,
		  { { 'w', UART_IER, 0x05 }, { 'x', 0, 'A' }, { 'x', 0, 'B' }, { 'r', UART_IIR, 0x06 },
		    { 'r', UART_LSR, 0x63 }, { 'r', UART_IIR, 0x04 }, { 'r', UART_RBR, 'B' }, { 'r', UART_LSR, 0x60 } } },
		{ "THRE: raised by enabling it, cleared by reading IIR", UartType::U16550A,
		  { { 'w', UART_IER, 0x02 }, { 'r', UART_IIR, 0x02 }, { 'r', UART_IIR, 0x01 } } },
		{ "data outranks THRE", UartType::U16550A,
		  { { 'w', UART_IER, 0x03 }, { 'x', 0, 'A' }, { 'r', UART_IIR, 0x04 }, { 'r', UART_RBR, 'A' },
		    { 'r', UART_IIR, 0x02 } } },
		{ "transmit: holding register, shift register, one character time each", UartType::U16550A,
		  { { 'w', UART_LCR, 0x03 }, { 'w', THR, 'a' }, { 'r', UART_LSR, 0x20 }, { 'w', THR, 'b' },
		    { 'r', UART_LSR, 0x00 }, { 't', 0, 1 }, { 'r', UART_LSR, 0x20 }, { 't', 0, 1 },
		    { 'r', UART_LSR, 0x60 } } },
		{ "FIFO trigger at 4", UartType::U16550A,
		  { { 'w', FCR, 0x41 }, { 'w', UART_IER, 0x01 }, { 'x', 0, '1' }, { 'x', 0, '2' }, { 'x', 0, '3' },
		    { 'r', UART_IIR, 0xC1 }, { 'x', 0, '4' }, { 'r', UART_IIR, 0xC4 }, { 'r', UART_RBR, '1' },
		    { 'r', UART_IIR, 0xC1 }, { 'r', UART_LSR, 0x61 } } },
		{ "FIFO trigger at 14", UartType::U16550A,
		  { { 'w', FCR, 0xC1 }, { 'w', UART_IER, 0x01 }, { 'x', 0, 'a' }, { 'x', 0, 'b' }, { 'x', 0, 'c' },
		    { 'x', 0, 'd' }, { 'x', 0, 'e' }, { 'x', 0, 'f' }, { 'x', 0, 'g' }, { 'x', 0, 'h' }, { 'x', 0, 'i' },
		    { 'x', 0, 'j' }, { 'x', 0, 'k' }, { 'x', 0, 'l' }, { 'x', 0, 'm' }, { 'i', 0, 0 }, { 'x', 0, 'n' },
		    { 'i', 0, 1 }, { 'r', UART_IIR, 0xC4 } } },
		{ "time-out: four quiet character times below the trigger, once armed", UartType::U16550A,
		  { { 'w', FCR, 0xC1 }, { 'w', UART_IER, 0x01 }, { 'x', 0, 'a' }, { 't', 0, 3 }, { 'r', UART_IIR, 0xC1 },
		    { 't', 0, 1 }, { 'r', UART_IIR, 0xCC }, { 'r', UART_RBR, 'a' }, { 'r', UART_IIR, 0xC1 } } },
		{ "time-out: IER written before the FIFO went on arms nothing", UartType::U16550A,
		  { { 'w', UART_IER, 0x01 }, { 'w', FCR, 0xC1 }, { 'x', 0, 'a' }, { 't', 0, 10 }, { 'r', UART_IIR, 0xC1 },
		    { 'w', UART_IER, 0x01 }, { 't', 0, 3 }, { 'r', UART_IIR, 0xC1 }, { 't', 0, 1 },
		    { 'r', UART_IIR, 0xCC } } },
		{ "FIFO overrun: the sixteen held stay, the new byte is lost", UartType::U16550A,
		  { { 'w', FCR, 0x01 }, { 'x', 0, 0 },  { 'x', 0, 1 },  { 'x', 0, 2 },  { 'x', 0, 3 },  { 'x', 0, 4 },
		    { 'x', 0, 5 },      { 'x', 0, 6 },  { 'x', 0, 7 },  { 'x', 0, 8 },  { 'x', 0, 9 },  { 'x', 0, 10 },
		    { 'x', 0, 11 },     { 'x', 0, 12 }, { 'x', 0, 13 }, { 'x', 0, 14 }, { 'x', 0, 15 }, { 'x', 0, 16 },
		    { 'r', UART_LSR, 0x63 }, { 'r', UART_RBR, 0 }, { 'r', UART_LSR, 0x61 } } },
		{ "the 16450 has no FIFO: FCR lands on IIR and does nothing", UartType::U16450,
		  { { 'w', FCR, 0xC1 }, { 'w', UART_IER, 0x01 }, { 'r', UART_IIR, 0x01 }, { 'x', 0, 'a' },
		    { 'r', UART_IIR, 0x04 } } },
		{ "modem status: deltas until read, interrupt lowest", UartType::U16550A,
		  { { 'w', UART_IER, 0x08 }, { 'x', 0x11, 0xB0 }, { 'r', UART_IIR, 0x00 }, { 'r', UART_MSR, 0xBB },
		    { 'r', UART_MSR, 0xB0 }, { 'r', UART_IIR, 0x01 }, { 'x', 0x11, 0x90 }, { 'r', UART_MSR, 0x92 } } },
		{ "divisor latch behind DLAB", UartType::U16550A,
		  { { 'w', UART_LCR, 0x83 }, { 'w', 0, 0x80 }, { 'w', 1, 0x01 }, { 'r', 0, 0x80 }, { 'r', 1, 0x01 },
		    { 'w', UART_LCR, 0x03 }, { 'r', UART_IER, 0x00 } } },
		{ "the 8250 has no scratch register", UartType::U8250,
		  { { 'w', UART_SCR, 0x55 }, { 'r', UART_SCR, 0xFF } } },
		/* FIFO identification: IIR bits 7-6 with FCR bit 0 set read
		 * 00b with no FIFO, 10b on the 16550, 11b on the 16550A */
		{ "identification: the 8250", UartType::U8250,
		  { { 'w', FCR, 0x01 }, { 'r', UART_IIR, 0x01 }, { 'w', FCR, 0x00 }, { 'r', UART_IIR, 0x01 } } },
		{ "identification: the 16450", UartType::U16450,
		  { { 'w', FCR, 0x01 }, { 'r', UART_IIR, 0x01 }, { 'w', FCR, 0x00 }, { 'r', UART_IIR, 0x01 } } },
		{ "identification: the 16550", UartType::U16550,
		  { { 'w', FCR, 0x01 }, { 'r', UART_IIR, 0x81 }, { 'w', FCR, 0x00 }, { 'r', UART_IIR, 0x01 } } },
		{ "identification: the 16550A", UartType::U16550A,
		  { { 'w', FCR, 0x01 }, { 'r', UART_IIR, 0xC1 }, { 'w', FCR, 0x00 }, { 'r', UART_IIR, 0x01 } } },
		{ "FCR bit 1 empties the receive FIFO, the FIFO stays on", UartType::U16550A,
		  { { 'w', FCR, 0x01 }, { 'x', 0, 'a' }, { 'x', 0, 'b' }, { 'r', UART_LSR, 0x61 }, { 'w', FCR, 0x03 },
		    { 'r', UART_LSR, 0x60 }, { 'r', UART_IIR, 0xC1 }, { 'x', 0, 'c' }, { 'r', UART_RBR, 'c' } } },
		{ "FCR bit 2 empties the transmit FIFO, not the shift register", UartType::U16550A,
		  { { 'w', UART_LCR, 0x03 }, { 'w', FCR, 0x01 }, { 'w', THR, 'a' }, { 'w', THR, 'b' }, { 'w', THR, 'c' },
		    { 'r', UART_LSR, 0x00 }, { 'w', FCR, 0x05 }, { 'r', UART_LSR, 0x20 }, { 't', 0, 1 },
		    { 'r', UART_LSR, 0x60 }, { 'o', 0, 1 }, { 't', 0, 5 }, { 'o', 0, 1 } } },
		{ "the FIFO going off empties both", UartType::U16550A,
		  { { 'w', FCR, 0x01 }, { 'x', 0, 'a' }, { 'w', FCR, 0x00 }, { 'r', UART_LSR, 0x60 } } },
	};
	// Copied into a vector so that the generated trigger cases can be appended and run by the same
	// loop.
	std::vector<ModelCase> all(std::begin(cases), std::end(cases));
	/* FCR bits 7-6: the receive trigger, 00b 1 byte, 01b 4, 10b 8, 11b 14 */
	const struct {
		const char *title;
		// Bit 0 turns the FIFO on, and the trigger sits above it: 0x81 is 10b in bits 7-6 plus the
		// enable, hence 8 bytes.
		uint8_t fcr;
		int level;
	} triggers[] = { { "trigger 1", 0x01, 1 }, { "trigger 4", 0x41, 4 }, { "trigger 8", 0x81, 8 },
			 { "trigger 14", 0xC1, 14 } };
	for (auto &t : triggers) {
		ModelCase c{ t.title, UartType::U16550A, { { 'w', FCR, t.fcr }, { 'w', UART_IER, 0x01 } } };
		// Queues level - 1 bytes, one short of the trigger. For level 4 these are 'b', 'c' and
		// 'd', and the 'z' below is the fourth; for level 1 the loop adds nothing and INTR is
		// checked on an empty FIFO.
		for (int i = 1; i < t.level; i++)
			c.ops.push_back({ 'x', 0, 'a' + i });
		c.ops.push_back({ 'i', 0, 0 });
		c.ops.push_back({ 'x', 0, 'z' });
		c.ops.push_back({ 'i', 0, 1 });
		// 0xC0 says the 16550A's FIFO is on, 0x04 that received data has reached the trigger. A
		// time-out would read 0xCC, but no time passes in these cases.
		c.ops.push_back({ 'r', UART_IIR, 0xC4 });
		all.push_back(c);
	}
	for (const ModelCase &c : all) {
		UartChip u;
		// Holds INTR as of the last callback, and starts low because a case may check it before
		// the chip has called back at all.
		bool intr = false;
		std::string sent;
		uart_reset(&u, c.type);
		// Takes u.intr and ignores the argument, which is the level after the OUT2 gate. No case
		// here sets MCR, so the gated level would stay low however many interrupts were pending.
		u.irq = [&](bool) { intr = u.intr; };
		u.transmit = [&](uint8_t b) { sent += (char)b; };
		// With DLAB set, offsets 0 and 1 are the divisor latch. LCR must go back to 0x03
		// afterwards, or the cases' writes to THR and IER would land in the divisor.
		uart_write(&u, UART_LCR, 0x80);
		uart_write(&u, 0, 1);	/* 115200 bit/s */
		uart_write(&u, 1, 0);
		uart_write(&u, UART_LCR, 0x03);
		int n = 0;
		for (const Op &op : c.ops) {
			n++;
			switch (op.kind) {
			case 'w':
				uart_write(&u, op.off, (uint8_t)op.val);
				break;
			case 'r':
				// The read is itself a step with side effects, such as taking a byte from RBR or
				// clearing THRE through IIR; EXPECT_EQ evaluates it once. A mismatch is recorded
				// and the script goes on, so later steps may fail in its wake.
				EXPECT_EQ(uart_read(&u, op.off), op.val) << c.title << ", step " << n;
				break;
			case 'x':
				// 0x11 lies beyond the chip's eight registers and merely marks the step. 0xB0
				// raises CTS, DSR and DCD and leaves RI low; MSR then reads 0xBB, the levels plus
				// three delta bits. Going on to 0x90 drops DSR alone, giving 0x92.
				if (op.off == 0x11)	/* modem inputs, as MSR's top nibble */
					uart_set_modem(&u, op.val & 0x10, op.val & 0x20, op.val & 0x40, op.val & 0x80);
				else
					uart_receive(&u, (uint8_t)op.val);
				break;
			case 't':
				// uart_advance takes an absolute time, so the step is added to the chip's clock.
				// The length of a character is asked for anew at each step, since a case may have
				// rewritten LCR: three at 8N1 come to 3 * 86806 = 260418 ns.
				uart_advance(&u, u.now_ns + (uint64_t)op.val * uart_char_ns(&u));
				break;
			case 'i':
				EXPECT_EQ(intr, op.val != 0) << c.title << ", step " << n;
				break;
			case 'o':
				// Counts bytes that have left the chip, not bytes written to it. In the FCR bit 2
				// case three are written, two are dropped from the FIFO, and the count stays at 1
				// even after five more character times.
				EXPECT_EQ(sent.size(), (size_t)op.val) << c.title << ", step " << n;
				break;
			}
		}
	}
}

TEST(UartModel, CharacterTimeFollowsTheRateAndFormat)
{
	UartChip u;
	uart_reset(&u, UartType::U16550A);
	uart_write(&u, UART_LCR, 0x83);
	// Just the low half of the divisor is written; the expected time below holds if the high half
	// is 0 after a reset.
	uart_write(&u, 0, 1);
	uart_write(&u, UART_LCR, 0x03);
	// One start, eight data and one stop bit: 10 / 115200 s is 86805.6 ns, which the model must
	// give as 86806.
	EXPECT_EQ(uart_char_ns(&u), 86806u);	/* 10 bits at 115200 */
	// Bits 0-1 select 8 data bits, bit 2 the second stop bit, bit 3 parity and bit 4 even parity.
	// 12 / 115200 s is 104166.7 ns, expected as 104167.
	uart_write(&u, UART_LCR, 0x1F);		/* 8 data, even parity, 2 stop: 12 bits */
	EXPECT_EQ(uart_char_ns(&u), 104167u);
}

/* With its FIFOs on (FCR bit 0), a 16550 takes sixteen bytes written
 * back to back into its transmit FIFO and sends them in the order
 * written, one character time apart; LSR's THRE comes back once the
 * FIFO is empty and TEMT once the last has left. */
TEST(UartModel, TheTransmitFifoSendsInOrder)
{
	UartChip u;
	uart_reset(&u, UartType::U16550A);
	std::string sent;
	u.transmit = [&](uint8_t b) { sent += (char)b; };
	uart_write(&u, 3, 0x83);		/* LCR: DLAB */
	uart_write(&u, 0, 1);			/* divisor 1: 115200 bit/s */
	uart_write(&u, 3, 0x03);		/* LCR: 8N1 */
	uart_write(&u, 2, 0x07);		/* FCR: FIFOs on, both cleared */
	const std::string text = "ABCDEFGHIJKLMNOP";
	for (char c : text)
		uart_write(&u, 0, (uint8_t)c);
	EXPECT_EQ(uart_read(&u, 5) & 0x60, 0);	/* LSR: THRE (20h), TEMT (40h) */
	const uint64_t ch = 86806;		/* 10 bits at 115200, in ns */
	uart_advance(&u, ch * 8 + ch / 2);
	EXPECT_EQ(sent, text.substr(0, 8));
	uart_advance(&u, ch * 17);
	EXPECT_EQ(sent, text);
	EXPECT_EQ(uart_read(&u, 5) & 0x60, 0x60);
}

// Tells the chip's own INTR from the line the PC sees: without OUT2 the interrupt is pending
// inside the chip but does not reach the callback as a high level.
TEST(UartModel, OutTwoGatesTheInterruptLine)
{
	UartChip u;
	bool line = false;
	uart_reset(&u, UartType::U16550A);
	u.irq = [&](bool level) { line = level; };
	uart_write(&u, UART_IER, 0x01);
	uart_receive(&u, 'a');
	EXPECT_TRUE(u.intr);
	EXPECT_FALSE(line);
	// OUT2 goes on while the byte is still unread, so the line must rise from the register write
	// alone, with no new byte to trigger it.
	uart_write(&u, UART_MCR, 0x08);
	EXPECT_TRUE(line);
	// Taking the one byte removes the cause of the interrupt, and the line must drop although OUT2
	// stays on.
	uart_read(&u, UART_RBR);
	EXPECT_FALSE(line);
}

/* One step against the AT's controller pair, by I/O port. */
struct PicOp {
	char kind;	/* w write, r read (expect), l input line level, a acknowledge (expect vector, -1 none) */
	// For port steps bit 7 picks the slave and bit 0 the chip's address line. An 'a' step does not
	// use it.
	int port;	/* 20h/21h/A0h/A1h; the IRQ for l */
	int val;
};

struct PicCase {
	const char *title;
	std::vector<PicOp> ops;
};

/* The AT BIOS's initialisation, as the 8259A data sheet has it:
 * ICW1 11h (edge, cascade, ICW4), ICW2 the vector base, ICW3 the
 * cascade (master: a slave on input 2; slave: its id 2), ICW4 01h
 * (8086 mode), then OCW1 masks. */
std::vector<PicOp>
at_init(uint8_t master_imr, uint8_t slave_imr)
{
	// After ICW1 a chip takes the next writes to its odd port as ICW2, ICW3 and ICW4, in that
	// order. The masks therefore come last: sent earlier, they would be taken for initialisation
	// words.
	return { { 'w', 0x20, 0x11 }, { 'w', 0x21, 0x08 }, { 'w', 0x21, 0x04 }, { 'w', 0x21, 0x01 },
		 { 'w', 0xA0, 0x11 }, { 'w', 0xA1, 0x70 }, { 'w', 0xA1, 0x02 }, { 'w', 0xA1, 0x01 },
		 { 'w', 0x21, master_imr }, { 'w', 0xA1, slave_imr } };
}

void
play(PicPair *p, const std::vector<PicOp> &ops, const char *title)
{
	int n = 0;
	for (const PicOp &op : ops) {
		Pic8259 *chip = op.port & 0x80 ? &p->slave : &p->master;
		n++;
		switch (op.kind) {
		case 'w':
			pic_write(chip, (uint8_t)(op.port & 1), (uint8_t)op.val);
			break;
		case 'r':
			EXPECT_EQ(pic_read(chip, (uint8_t)(op.port & 1)), op.val) << title << ", step " << n;
			break;
		case 'l':
			pic_set_irq(p, op.port, op.val != 0);
			break;
		case 'a':
			EXPECT_EQ(pic_acknowledge(p), op.val) << title << ", step " << n;
			break;
		}
	}
}

TEST(PicModel, AgainstTheDatasheet)
{
	const PicCase cases[] = {
		{ "ICW1 clears the mask; the vector is ICW2's base plus the input",
		  { { 'w', 0x20, 0x11 }, { 'w', 0x21, 0x50 }, { 'w', 0x21, 0x04 }, { 'w', 0x21, 0x01 },
		    { 'r', 0x21, 0x00 }, { 'l', 3, 1 }, { 'a', 0, 0x53 } } },
		{ "edge-triggered: a line held high requests once",
		  { { 'l', 3, 1 }, { 'a', 0, 0x0B }, { 'w', 0x20, 0x20 }, { 'a', 0, -1 }, { 'l', 3, 1 }, { 'a', 0, -1 },
		    { 'l', 3, 0 }, { 'a', 0, -1 }, { 'l', 3, 1 }, { 'a', 0, 0x0B } } },
		{ "after ICW1 a line already high must rise again",
		  { { 'l', 4, 1 }, { 'w', 0x20, 0x11 }, { 'w', 0x21, 0x08 }, { 'w', 0x21, 0x04 }, { 'w', 0x21, 0x01 },
		    { 'a', 0, -1 }, { 'l', 4, 0 }, { 'l', 4, 1 }, { 'a', 0, 0x0C } } },
		{ "a request whose line falls before the acknowledge is gone",
		  { { 'l', 3, 1 }, { 'w', 0x20, 0x0A }, { 'r', 0x20, 0x08 }, { 'l', 3, 0 }, { 'r', 0x20, 0x00 },
		    { 'a', 0, -1 } } },
		{ "IRR latches a masked line; unmasked, it is served",
		  { { 'w', 0x21, 0xFF }, { 'l', 4, 1 }, { 'w', 0x20, 0x0A }, { 'r', 0x20, 0x10 }, { 'a', 0, -1 },
		    { 'w', 0x21, 0xEF }, { 'a', 0, 0x0C }, { 'r', 0x20, 0x00 }, { 'w', 0x20, 0x0B },
		    { 'r', 0x20, 0x10 } } },
		{ "fixed priority: a lower line waits for the EOI, a higher one nests",
		  { { 'l', 4, 1 }, { 'a', 0, 0x0C }, { 'l', 5, 1 }, { 'a', 0, -1 }, { 'l', 3, 1 }, { 'a', 0, 0x0B },
		    { 'w', 0x20, 0x0B }, { 'r', 0x20, 0x18 }, { 'w', 0x20, 0x20 }, { 'r', 0x20, 0x10 },
		    { 'a', 0, -1 }, { 'w', 0x20, 0x20 }, { 'a', 0, 0x0D } } },
		{ "specific EOI (60h + level) ends that level",
		  { { 'l', 4, 1 }, { 'a', 0, 0x0C }, { 'l', 3, 1 }, { 'a', 0, 0x0B }, { 'w', 0x20, 0x64 },
		    { 'w', 0x20, 0x0B }, { 'r', 0x20, 0x08 } } },
		{ "the slave on input 2: vectors 70h-77h, in service on both until both EOIs",
		  { { 'w', 0xA1, 0xFD }, { 'l', 9, 1 }, { 'a', 0, 0x71 }, { 'w', 0x20, 0x0B }, { 'r', 0x20, 0x04 },
		    { 'w', 0xA0, 0x0B }, { 'r', 0xA0, 0x02 }, { 'l', 5, 1 }, { 'a', 0, -1 }, { 'l', 0, 1 },
		    { 'a', 0, 0x08 }, { 'w', 0x20, 0x20 }, { 'w', 0xA0, 0x20 }, { 'a', 0, -1 }, { 'w', 0x20, 0x20 },
		    { 'a', 0, 0x0D } } },
		{ "a masked cascade input holds every slave line",
		  { { 'w', 0xA1, 0xFD }, { 'w', 0x21, 0x04 }, { 'l', 9, 1 }, { 'a', 0, -1 }, { 'w', 0x21, 0x00 },
		    { 'a', 0, 0x71 } } },
	};
	for (const PicCase &c : cases) {
		PicPair p;
		pic_reset(&p, 0xFF, 0xFF);
		play(&p, at_init(0x00, 0xFF), "the BIOS's");
		play(&p, c.ops, c.title);
	}
}

/* A reset in the middle of an initialisation ends it: the data port's
 * next write is OCW1 again, and a new ICW1 starts afresh with the
 * data sheet's order (ICW2, ICW3 unless single, ICW4 when asked). */
TEST(PicModel, ResetEndsAnInitialisationHalfDone)
{
	/* ICW1 11h and ICW2 50h: ICW3 and ICW4 still awaited */
	const std::vector<PicOp> half = { { 'w', 0x20, 0x11 }, { 'w', 0x21, 0x50 } };
	const PicCase cases[] = {
		{ "the next data write is the mask, and the vectors are the BIOS's",
		  { { 'w', 0x21, 0xF7 }, { 'r', 0x21, 0xF7 }, { 'l', 3, 1 }, { 'a', 0, 0x0B }, { 'w', 0x20, 0x0B },
		    { 'r', 0x20, 0x08 } } },
		{ "a new cascade init: ICW2, ICW3, ICW4, then the mask",
		  { { 'w', 0x20, 0x11 }, { 'w', 0x21, 0x20 }, { 'w', 0x21, 0x04 }, { 'w', 0x21, 0x01 },
		    { 'w', 0x21, 0xEF }, { 'r', 0x21, 0xEF }, { 'l', 4, 1 }, { 'a', 0, 0x24 } } },
		{ "a new single init (ICW1 13h): no ICW3, so ICW4 (03h, auto EOI) follows ICW2",
		  { { 'w', 0x20, 0x13 }, { 'w', 0x21, 0x40 }, { 'w', 0x21, 0x03 }, { 'w', 0x21, 0xF7 },
		    { 'r', 0x21, 0xF7 }, { 'l', 3, 1 }, { 'a', 0, 0x43 }, { 'w', 0x20, 0x0B }, { 'r', 0x20, 0x00 } } },
		{ "a new init without ICW4 (ICW1 10h): running after ICW3, auto EOI off",
		  { { 'w', 0x20, 0x10 }, { 'w', 0x21, 0x60 }, { 'w', 0x21, 0x04 }, { 'w', 0x21, 0xFD },
		    { 'r', 0x21, 0xFD }, { 'l', 1, 1 }, { 'a', 0, 0x61 }, { 'w', 0x20, 0x0B }, { 'r', 0x20, 0x02 } } },
	};
	for (const PicCase &c : cases) {
		PicPair p;
		pic_reset(&p, 0xFF, 0xFF);
		play(&p, half, c.title);
		pic_reset(&p, 0xFF, 0xFF);
		play(&p, c.ops, c.title);
	}
	/* and a reset after a single, auto-EOI init puts back the BIOS's
	 * cascade with EOIs given by the handler */
	PicPair p;
	pic_reset(&p, 0xFF, 0xFF);
	play(&p, { { 'w', 0x20, 0x13 }, { 'w', 0x21, 0x40 }, { 'w', 0x21, 0x03 } }, "single, auto EOI");
	pic_reset(&p, 0xF7, 0xFF);
	play(&p,
	     { { 'r', 0x21, 0xF3 }, { 'l', 3, 1 }, { 'a', 0, 0x0B }, { 'w', 0x20, 0x0B }, { 'r', 0x20, 0x08 },
	       { 'w', 0xA1, 0xFE }, { 'l', 8, 1 }, { 'a', 0, 0x70 } },
	     "after the reset");
}

TEST(PicModel, EdgesMasksAndInService)
{
	PicPair p;
	// No ICWs follow, yet vectors such as 0x0C are expected below: pic_reset has to leave the pair
	// initialised, with the given masks. 0xB8 masks inputs 3, 4, 5 and 7.
	pic_reset(&p, 0xB8, 0xFF);
	EXPECT_EQ(pic_read(&p.master, 1), 0xB8);

	pic_set_irq(&p, 4, true);	/* masked: latched, not presented */
	EXPECT_EQ(pic_acknowledge(&p), -1);
	// 0xA8 is 0xB8 without bit 4. Input 4 opens and input 3 stays masked, as the check after the
	// next request needs.
	pic_write(&p.master, 1, 0xA8);
	EXPECT_EQ(pic_acknowledge(&p), 0x0C);
	EXPECT_EQ(p.master.isr, 0x10);
	pic_set_irq(&p, 3, true);	/* higher priority: may nest */
	EXPECT_EQ(pic_acknowledge(&p), -1) << "IRQ 3 is masked";
	pic_write(&p.master, 1, 0xA0);
	EXPECT_EQ(pic_acknowledge(&p), 0x0B);
	pic_write(&p.master, 0, 0x20);	/* non-specific EOI: the highest in service */
	EXPECT_EQ(p.master.isr, 0x10);
	pic_write(&p.master, 0, 0x20);
	EXPECT_EQ(p.master.isr, 0x00);
	/* the line stayed high: no edge, no new request */
	EXPECT_EQ(pic_acknowledge(&p), -1);
	// The line has to fall before it can rise: a second true on its own would be no edge and
	// request nothing.
	pic_set_irq(&p, 4, false);
	pic_set_irq(&p, 4, true);
	EXPECT_EQ(pic_acknowledge(&p), 0x0C);
	/* OCW3 selects what the command port reads */
	pic_write(&p.master, 0, 0x0B);
	EXPECT_EQ(pic_read(&p.master, 0), 0x10);
}

/* Fully nested mode: IR0 (the timer, priority 0) in service holds
 * off every other request until its EOI, as any level holds off those
 * below it. */
TEST(PicModel, TheTimerInServiceHoldsOffTheRest)
{
	PicPair p;
	pic_reset(&p, 0x00, 0xFF);
	pic_set_irq(&p, 0, true);
	EXPECT_EQ(pic_acknowledge(&p), 0x08);	/* vector base 08h + IR0 */
	EXPECT_EQ(p.master.isr, 0x01);
	pic_set_irq(&p, 3, true);
	pic_set_irq(&p, 4, true);
	EXPECT_EQ(pic_acknowledge(&p), -1) << "IR3 under IR0 in service";
	pic_write(&p.master, 0, 0x20);		/* non-specific EOI */
	EXPECT_EQ(pic_acknowledge(&p), 0x0B);
	EXPECT_EQ(pic_acknowledge(&p), -1) << "IR4 under IR3 in service";
	pic_write(&p.master, 0, 0x20);
	EXPECT_EQ(pic_acknowledge(&p), 0x0C);
}

TEST(PicModel, SlaveNeedsBothEois)
{
	PicPair p;
	pic_reset(&p, 0xB8, 0xFF);
	// 0xFB opens the slave's input 2, which is IRQ 8 + 2 and vector 0x70 + 2 = 0x72. The master's
	// cascade input is also number 2 and is open in 0xB8, so both in-service registers read 0x04.
	pic_write(&p.slave, 1, 0xFB);	/* IRQ 10 */
	pic_set_irq(&p, 10, true);
	EXPECT_EQ(pic_acknowledge(&p), 0x72);
	EXPECT_EQ(p.master.isr, 0x04);
	EXPECT_EQ(p.slave.isr, 0x04);
	// A fresh edge while IRQ 10 is in service leaves a second request waiting, so the acknowledges
	// below show which EOI lets it through.
	pic_set_irq(&p, 10, false);
	pic_set_irq(&p, 10, true);
	pic_write(&p.master, 0, 0x20);	/* the master's EOI alone */
	EXPECT_EQ(pic_acknowledge(&p), -1) << "the slave still has IRQ 10 in service";
	pic_write(&p.slave, 0, 0x20);
	EXPECT_EQ(pic_acknowledge(&p), 0x72);
}

}  // namespace
