/* The code from 0x00008000, behind a bootloader; the calibration table in
 * its own sector at 0x000C0000, above the version record at 0x000AAFE0. */
ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00008000, LENGTH = 0x00080000
  CALIB (r)   : ORIGIN = 0x000C0000, LENGTH = 0x00001000
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 0x00010000
}

_estack = ORIGIN(RAM) + LENGTH(RAM);

SECTIONS
{
  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH
  .text : { *(.text*) *(.rodata*) . = ALIGN(4); } > FLASH
  .calib : { KEEP(*(.calib)) } > CALIB
  _sidata = LOADADDR(.data);
  .data : { _sdata = .; *(.data*) . = ALIGN(4); _edata = .; } > RAM AT > FLASH
  .bss (NOLOAD) : { _sbss = .; *(.bss*) *(COMMON) . = ALIGN(4); _ebss = .; } > RAM
}
