/* A small Cortex-M application as a firmware build makes one: a vector
 * table, start-up code that copies .data from flash and clears .bss, and a
 * calibration table that the linker places in its own flash sector far
 * from the code. The stamp tests build it with arm-none-eabi-gcc. */
#include <stdint.h>

extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss, _estack;

int main(void);
void Reset_Handler(void);
void Default_Handler(void);

__attribute__((section(".isr_vector"), used)) const void* const vector_table[] = {
    &_estack, Reset_Handler, Default_Handler, Default_Handler,
};

/* Gains and offsets of the measuring channels: written at the factory,
 * kept in a sector of its own. */
__attribute__((section(".calib"), used)) const int16_t calibration[8][2] = {
    {1024, -3}, {1021, 2}, {1030, 0}, {1018, -7}, {1024, 1}, {1025, 4}, {1019, -2}, {1027, 5},
};

static uint32_t ticks = 7;       /* .data */
static uint32_t samples[16];     /* .bss */

void Reset_Handler(void)
{
    uint32_t* src = &_sidata;
    for (uint32_t* dst = &_sdata; dst < &_edata;)
        *dst++ = *src++;
    for (uint32_t* dst = &_sbss; dst < &_ebss;)
        *dst++ = 0;
    main();
    for (;;) {
    }
}

void Default_Handler(void)
{
    for (;;) {
    }
}

int main(void)
{
    volatile uint32_t* const gpio = (volatile uint32_t*)0x40020014u;
    for (unsigned i = 0; i < 16; ++i) {
        samples[i] = ticks * (uint32_t)calibration[i % 8][0] + (uint32_t)calibration[i % 8][1];
        *gpio ^= 1u << (samples[i] & 15u);
        ++ticks;
    }
    return 0;
}
