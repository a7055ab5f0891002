/*
 * uart.h - the door's own driver for an 8250/16450/16550 UART behind
 * an 8259: interrupt-fed receive ring with RTS flow control, polled
 * transmit with CTS and XON/XOFF flow control.
 */
#ifndef COMM_UART_H
#define COMM_UART_H

#include <stdint.h>

#define UART_RX_SIZE	1024

typedef struct UartState {
	uint16_t uart_base;	/* I/O address of the first register */
	uint16_t int_vector;	/* where uart_isr is installed */
	uint16_t irq_mask_bit;	/* the IRQ's bit in its controller's mask */
	uint16_t pic_base;	/* 20h, or A0h for IRQ 8-15 */
	int16_t irq_on_slave;	/* acknowledge both controllers */
	uint32_t saved_vector;	/* the handler before uart_open */
	uint8_t saved_ier;	/* IER as uart_open found it */
	uint8_t saved_mcr;	/* MCR as found: its OUT2 goes back */
	uint8_t saved_imr;	/* the controller's mask as found: our bit goes back */
	uint8_t rx_buffer[UART_RX_SIZE];
	volatile uint16_t rx_head;	/* written by uart_isr only */
	volatile uint16_t rx_tail;	/* written by uart_getc only */
	volatile int16_t xoff_held;	/* the caller sent XOFF */
	/* NOTE: not the chip's: the ring passed three quarters, so RTS is
	 * down until uart_getc drains it to a quarter (and while it is
	 * full the receive interrupt is off, the bytes left in the UART). */
	volatile int16_t rx_held;
	/* NOTE: not the chip's: DSR was seen high, so its fall is a
	 * hang-up (null-modem cables and emulators keep DCD up). */
	int16_t dsr_seen;
	/* NOTE: the caller held the flow past the bound: the line is taken
	 * as hung up for the rest of the run, so nothing waits on it. */
	int16_t line_dead;
} UartState;

extern UartState uart_state;

void uart_reset(void);
void uart_open(int16_t port);
void uart_close(void);
void uart_set_baud(int32_t rate);
void uart_set_format(int16_t data_bits, int16_t parity, int16_t stop_bits);
void uart_set_fifo(int16_t level);
int16_t uart_getc(void);
int16_t uart_char_waiting(void);
void uart_putc(uint8_t ch);
int16_t uart_carrier(void);
void uart_isr(void);

#endif
