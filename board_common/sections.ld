/* Output sections shared by the Cortex-M33 images. The including script defines the regions
 * FLASH (code and constants), RAM (everything the linker places in RAM) and RINGS (the two
 * sample rings, which the firmware reaches by address and the linker never touches). */
ENTRY(Reset_Handler)

KORVA_STACK_SIZE = 0xD800; /* 55296 bytes of main stack, its limit register at its bottom */

SECTIONS
{
    .vectors : ALIGN(128)
    {
        __vectors_start = .;
        KEEP(*(.vectors))
    } > FLASH

    .text :
    {
        *(.text .text.*)
        KEEP(*(.init))
        KEEP(*(.fini))
    } > FLASH

    .rodata : ALIGN(4)
    {
        *(.rodata .rodata.*)
    } > FLASH

    .ARM.exidx : ALIGN(4)
    {
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    } > FLASH

    .init_array : ALIGN(4)
    {
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > FLASH

    .data : ALIGN(4)
    {
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    } > RAM AT > FLASH
    __data_load = LOADADDR(.data);

    .bss (NOLOAD) : ALIGN(4)
    {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM

    /* No heap: nothing provides _sbrk, so a program that pulls in malloc does not link. */
    .stack (NOLOAD) : ALIGN(8)
    {
        __stack_limit = .;
        . = . + KORVA_STACK_SIZE;
        __stack_top = .;
    } > RAM
    __ram_end = __stack_top;

    /DISCARD/ :
    {
        *(.ARM.attributes.discard)
    }
}

ASSERT(__ram_end <= ORIGIN(RINGS), "RAM: data, zero-initialised data and stack overlap the sample rings")
ASSERT(ORIGIN(RINGS) == ORIGIN(RAM) + 0x10000, "the input ring starts 64 KiB above the SRAM start")
ASSERT(LENGTH(RINGS) == 2 * 57344 * 4, "the two rings fill 448 KiB")
ASSERT(__stack_limit % 8 == 0 && __stack_top - __stack_limit == 0xD800, "the main stack is 55296 bytes")
