/* Memory map of the RA6M5: 2 MiB code flash, 512 KiB SRAM at 0x20000000 of which the top
 * 448 KiB (0x20010000 .. 0x2007FFFF) hold the two sample rings. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 2M
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 0x10000
    RINGS (rw)  : ORIGIN = 0x20010000, LENGTH = 0x70000
}

INCLUDE sections.ld

ASSERT(ORIGIN(RINGS) == 0x20010000, "input ring at 0x20010000")
ASSERT(ORIGIN(RINGS) + 57344 * 4 == 0x20048000, "output ring at 0x20048000")
