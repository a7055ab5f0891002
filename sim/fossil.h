/*
 * fossil.h - a FOSSIL driver on the simulated PC, over the caller's
 * line: int 14h with its signature 1954h at offset 6 of the handler.
 */
#ifndef SIM_FOSSIL_H
#define SIM_FOSSIL_H

namespace sim {

/* Load the driver: points vector 14h at it and answers int 14h. */
void fossil_install();
/* The driver serves COM1 to COM `ports` (1-16; 4 as installed). */
void fossil_set_ports(int ports);

}  // namespace sim

#endif
