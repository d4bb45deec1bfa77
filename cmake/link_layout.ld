/* Layout for few pages touched per run. The code a run of the status report goes through
   comes first in the program's text and side by side: the kernel maps the text 64 KiB at a
   time as it is first touched, and every window counts in the run's memory and start-up
   time. Everything else (terminal, JSON, image formats, backups and restores) follows in the
   usual .text. Unmatched names only leave their code where it would have been. */
SECTIONS
{
  .text.first :
  {
    /* the start: the program's entry and every static initialiser */
    *crt1.o(.text .text.*)
    *crtbegin*.o(.text .text.*)
    *(.text.startup .text.startup.*)
    /* what the start enters outside valgrind, under which the list below was made */
    *libc.a:dl-object.o(.text .text.*)
    *libc.a:dl-setup_hash.o(.text .text.*)
    *libc.a:dl-lookup.o(.text .text.*)
    *libc.a:pthread_mutex_lock.o(.text .text.*)
    *libc.a:pthread_mutex_unlock.o(.text .text.*)
    /* then every function a status report enters, side by side (bench/hot_text.py) */
    INCLUDE hot_text.ld
    *libpivlorn_core.a:*(.text .text.[!u]*)
    *main.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:roads.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:attach.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:drive_origin.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:detach.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:open_disk.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:operation_target.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:options.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:write_session.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:file_disk.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:file_io.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:image_disk.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:block_device.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:backup_disk.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:streams.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:interrupt.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:program_run.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:backup.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:image_metadata.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:vhd.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:vmdk.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:vdi.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:nbd_disk.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:nbd_client.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:terminal.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:logical_chain.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:closing_lines.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:drive_name.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:nbd_handover.cpp.o(.text .text.[!u]*)
    *libpivlorn_host*.a:backup_folder.cpp.o(.text .text.[!u]*)
    *libstdc++.a:new_op*.o(.text .text.[!u]*)
    *libstdc++.a:del_op*.o(.text .text.[!u]*)
    *libstdc++.a:guard.o(.text .text.[!u]*)
    *libstdc++.a:dyncast.o(.text .text.[!u]*)
    *libstdc++.a:*class_type_info.o(.text .text.[!u]*)
    *libc_nonshared.a:*(.text .text.[!u]*)
    /* what of the C library every start runs, found scattered over its text otherwise: its
       start-up, the selectors of string functions that the relocation calls, malloc, and
       strlen as processors with AVX-512 run it (the others find theirs where it lies) */
    *libc.a:libc-start.o(.text .text.*)
    *libc.a:dl-support.o(.text .text.*)
    *libc.a:ctype-info.o(.text .text.*)
    *libc.a:getrandom.o(.text .text.*)
    *libc.a:malloc.o(.text .text.*)
    *libc.a:mempcpy.o(.text .text.*)
    *libc.a:wcslen.o(.text .text.*)
    *libc.a:wcschr.o(.text .text.*)
    *libc.a:strncase_l.o(.text .text.*)
    *libc.a:wmemset.o(.text .text.*)
    *libc.a:strlen-evex.o(.text .text.*)
  }
}
INSERT BEFORE .text;

/* Zero-initialised variables, each in its own section (-fdata-sections): the page-aligned
   emulated memory, then the large buffers, then all the small variables side by side. Each
   page is a fault at its first touch; the small ones, touched at start-up, then share a few
   pages instead of lying between the buffers. */
SECTIONS
{
  .bss.first (NOLOAD) :
  {
    *(.bss._ZN2pc6MemoryE)
    *(.bss._ZN4host12_GLOBAL__N_14sinkE .bss._ZN4host12_GLOBAL__N_15tableE .bss._ZZN4host12_GLOBAL__N_11REvE8renderer)
    *(SORT_BY_ALIGNMENT(.bss.*))
  }
}
INSERT BEFORE .bss;
