/* Exports a function from a shared simulator. Simulators are built with
 * hidden visibility like the library, so only what is marked here is visible
 * to dlsym: the functions the library calls, and the sim_<name>_* control
 * interface that a test drives. */
#ifndef QUEM_SIM_EXPORT_H
#define QUEM_SIM_EXPORT_H

#ifdef __cplusplus
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define SIM_EXPORT __attribute__((visibility("default")))
#endif

#endif
