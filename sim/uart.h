/*
 * uart.h - the 8250/16450/16550A UART as a register file.
 *
 * The chip alone: registers by offset, the receive and transmit paths
 * with their FIFOs, the character time-out, the modem inputs, and one
 * function that decides the interrupt line. Where it sits on the bus,
 * which 8259 input it drives and what is on the far end of the line is
 * the board's business (comports.cpp).
 *
 * Time is the board's: it tells the chip the moment of each received
 * byte and of every access, in nanoseconds, so a byte takes its bit
 * times at the programmed rate whatever the board's clock grain.
 */
#ifndef SIM_UART_H
#define SIM_UART_H

#include <cstdint>
#include <functional>

namespace sim {

/* The 16550 (no A) has the FIFO control register, but its FIFO is
 * unreliable: it reads 10b in IIR bits 7-6 with the FIFO on, the
 * 16550A 11b, so a driver can tell them apart and leave it off. */
enum class UartType { U8250, U16450, U16550, U16550A };

/* Register offsets. */
enum : uint8_t {
	UART_RBR = 0,	/* receive buffer (read); THR transmit holding (write); DLL with DLAB */
	UART_IER = 1,	/* interrupt enable; DLM with DLAB */
	UART_IIR = 2,	/* interrupt identification (read); FCR FIFO control (write) */
	UART_LCR = 3,	/* line control */
	UART_MCR = 4,	/* modem control */
	UART_LSR = 5,	/* line status */
	UART_MSR = 6,	/* modem status */
	UART_SCR = 7,	/* scratch */
};

/* IER */
constexpr uint8_t UART_IER_RDI = 0x01;	/* received data available (and time-out) */
constexpr uint8_t UART_IER_THRI = 0x02;	/* transmit holding register empty */
constexpr uint8_t UART_IER_RLSI = 0x04;	/* receiver line status */
constexpr uint8_t UART_IER_MSI = 0x08;	/* modem status */

/* IIR: bit 0 clear while an interrupt is pending; bits 1-3 say which */
constexpr uint8_t UART_IIR_NO_INT = 0x01;
constexpr uint8_t UART_IIR_MSI = 0x00;	/* modem status: lowest */
constexpr uint8_t UART_IIR_THRI = 0x02;	/* transmit holding empty */
constexpr uint8_t UART_IIR_RDI = 0x04;	/* received data at the trigger level */
constexpr uint8_t UART_IIR_RLSI = 0x06;	/* line status: highest */
constexpr uint8_t UART_IIR_CTI = 0x0C;	/* character time-out (16550, FIFO on) */
constexpr uint8_t UART_IIR_FIFO = 0xC0;	/* FIFO enabled: 11b on the 16550A */
constexpr uint8_t UART_IIR_FIFO_16550 = 0x80;	/* 10b: the 16550's FIFO, on */

/* FCR */
constexpr uint8_t UART_FCR_ENABLE = 0x01;
constexpr uint8_t UART_FCR_CLEAR_RX = 0x02;
constexpr uint8_t UART_FCR_CLEAR_TX = 0x04;
constexpr uint8_t UART_FCR_TRIGGER = 0xC0;	/* 00 1 byte, 40 4, 80 8, C0 14 */

/* LCR */
constexpr uint8_t UART_LCR_WLEN = 0x03;	/* word length - 5 */
constexpr uint8_t UART_LCR_STOP = 0x04;	/* two stop bits */
constexpr uint8_t UART_LCR_PARITY = 0x08;
constexpr uint8_t UART_LCR_DLAB = 0x80;	/* offsets 0 and 1 are the divisor latch */

/* MCR */
constexpr uint8_t UART_MCR_DTR = 0x01;
constexpr uint8_t UART_MCR_RTS = 0x02;
constexpr uint8_t UART_MCR_OUT1 = 0x04;
constexpr uint8_t UART_MCR_OUT2 = 0x08;	/* on a PC: gates INTR onto the bus */
constexpr uint8_t UART_MCR_LOOP = 0x10;

/* LSR */
constexpr uint8_t UART_LSR_DR = 0x01;	/* data ready */
constexpr uint8_t UART_LSR_OE = 0x02;	/* overrun: a byte was lost */
constexpr uint8_t UART_LSR_PE = 0x04;
constexpr uint8_t UART_LSR_FE = 0x08;
constexpr uint8_t UART_LSR_BI = 0x10;
constexpr uint8_t UART_LSR_THRE = 0x20;	/* transmit holding register (FIFO) empty */
constexpr uint8_t UART_LSR_TEMT = 0x40;	/* holding and shift register both empty */
constexpr uint8_t UART_LSR_ERRORS = 0x1E;

/* MSR: deltas in the low nibble, the inputs in the high one */
constexpr uint8_t UART_MSR_DCTS = 0x01;
constexpr uint8_t UART_MSR_DDSR = 0x02;
constexpr uint8_t UART_MSR_TERI = 0x04;	/* ring indicator went off */
constexpr uint8_t UART_MSR_DDCD = 0x08;
constexpr uint8_t UART_MSR_CTS = 0x10;
constexpr uint8_t UART_MSR_DSR = 0x20;
constexpr uint8_t UART_MSR_RI = 0x40;
constexpr uint8_t UART_MSR_DCD = 0x80;
constexpr uint8_t UART_MSR_DELTAS = 0x0F;

constexpr int UART_FIFO_SIZE = 16;
constexpr uint32_t UART_CLOCK_HZ = 1843200;	/* the PC's crystal: 16 x 115200 */

struct UartChip {
	UartType type;
	uint8_t ier;		/* interrupt enable */
	uint8_t iir;		/* interrupt identification, as last decided */
	uint8_t fcr;		/* FIFO control as written (16550, 16550A) */
	uint8_t lcr;		/* line control */
	uint8_t mcr;		/* modem control */
	uint8_t lsr;		/* line status */
	uint8_t msr;		/* modem status */
	uint8_t scr;		/* scratch (none on the 8250) */
	uint16_t divider;	/* divisor latch DLM:DLL */

	/* Receive buffer: one byte deep (RBR) with the FIFO off. */
	uint8_t rx_fifo[UART_FIFO_SIZE];
	int rx_head, rx_count;
	/* Transmit holding register: one byte deep with the FIFO off. */
	uint8_t tx_fifo[UART_FIFO_SIZE];
	int tx_head, tx_count;
	uint8_t tsr;		/* transmit shift register */
	bool tsr_busy;
	uint64_t tsr_done_ns;	/* when the byte in the shift register has left */

	/* NOTE: the THRE interrupt is an event, not a level: it stands from
	 * the moment the holding register empties (or IER enables it with
	 * the register empty) until IIR reports it or THR is written. */
	bool thri_pending;
	/* NOTE: not in the datasheet. Common parts and emulators start the
	 * character time-out only on an IER write made with the FIFO on; a
	 * driver that turns the FIFO on after writing IER gets none until
	 * it writes IER again. Cleared when the FIFO goes off. */
	bool timeout_armed;
	bool timeout_pending;	/* four character times passed, FIFO below trigger */
	uint64_t rx_event_ns;	/* last byte received or taken: the time-out runs from here */

	uint64_t now_ns;	/* the board's clock at the last call */
	bool intr;		/* the INTR pin, before the board's OUT2 gate */
	uint32_t changes;	/* counts every change of state, reads included */

	/* Board wiring. */
	std::function<void(bool level)> irq;	/* INTR gated by OUT2 */
	std::function<void(uint8_t)> transmit;	/* a byte left the shift register */
	std::function<void(const char *what, uint8_t off, uint8_t val)> trace;
};

void uart_reset(UartChip *u, UartType type);
uint8_t uart_read(UartChip *u, uint8_t off);
void uart_write(UartChip *u, uint8_t off, uint8_t val);
/* Let the chip's own time run to `now_ns`: bytes leave the shift
 * register, the character time-out falls due. */
void uart_advance(UartChip *u, uint64_t now_ns);
/* A byte has fully arrived on the receive line at the chip's now. */
void uart_receive(UartChip *u, uint8_t byte);
/* The modem's lines as they are now. */
void uart_set_modem(UartChip *u, bool cts, bool dsr, bool ri, bool dcd);
/* The next moment the chip changes by itself; 0 when nothing is due. */
uint64_t uart_next_event(const UartChip *u);
/* One character time at the programmed rate and format. */
uint64_t uart_char_ns(const UartChip *u);
/* The receive FIFO's trigger level (1 with the FIFO off). */
int uart_trigger(const UartChip *u);

}  // namespace sim

#endif
