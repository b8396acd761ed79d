/* Memory map of the emulated board (QEMU mps2-an505, secure aliases): code and constants in
 * the 4 MiB SSRAM at 0x10000000 (the flash), a 512 KiB block of the SSRAM at 0x38000000 that
 * stands for the chip's SRAM (__korva_sram_alias: the firmware's RAM in its first 64 KiB, the
 * rings above it, as on the chip), and the hardware models' own state in the 128 KiB
 * internal SRAM at 0x30000000, outside the chip's map. */
MEMORY
{
    FLASH   (rx)  : ORIGIN = 0x10000000, LENGTH = 4M
    RAM     (rwx) : ORIGIN = 0x38000000, LENGTH = 0x10000
    RINGS   (rw)  : ORIGIN = 0x38010000, LENGTH = 0x70000
    EMU_RAM (rw)  : ORIGIN = 0x30000000, LENGTH = 128K
}

__korva_sram_alias = ORIGIN(RAM);

INCLUDE sections.ld

SECTIONS
{
    .emu_bss (NOLOAD) : ALIGN(4)
    {
        __emu_bss_start = .;
        *(.emu_bss .emu_bss.*)
        . = ALIGN(4);
        __emu_bss_end = .;
    } > EMU_RAM
}
