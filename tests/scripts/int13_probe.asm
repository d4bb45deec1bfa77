; Boot code for the MBR of a test disk: asks the BIOS for the geometry of drive 80h (INT 13h
; AH=08h), writes the answer to the debug console port 402h as one line, and ends QEMU
; through the debug-exit port 501h.  The line: "int13-08 cf=C ax=AAAA cx=CCCC dx=DDDD"
bits 16
org 0x7C00

debugcon equ 0x402
exitport equ 0x501

start:
  cli
  xor ax, ax
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov sp, 0x7C00
  sti
  mov ah, 0x08
  mov dl, 0x80
  xor di, di               ; ES:DI 0:0, as some BIOSes want for this call
  int 0x13
  push dx                  ; pushes leave the flags of the call as they are
  push cx
  push ax
  pushf
  mov si, text_head
  call put_text
  popf                     ; the flags of the call: the carry alone is printed
  mov al, '0'
  adc al, 0
  call put_char
  mov si, text_ax
  call put_text
  pop ax
  call put_word
  mov si, text_cx
  call put_text
  pop ax
  call put_word
  mov si, text_dx
  call put_text
  pop ax
  call put_word
  mov al, 10
  call put_char
  mov dx, exitport
  xor al, al
  out dx, al
halt:
  hlt
  jmp halt

put_text:                  ; DS:SI, NUL-terminated
  lodsb
  test al, al
  jz .done
  call put_char
  jmp put_text
.done:
  ret

put_char:
  push dx
  mov dx, debugcon
  out dx, al
  pop dx
  ret

put_word:                  ; AX as four hex digits
  mov cx, 4
.next:
  rol ax, 4
  push ax
  and al, 0x0F
  add al, '0'
  cmp al, '9'
  jbe .digit
  add al, 'a' - '9' - 1
.digit:
  call put_char
  pop ax
  loop .next
  ret

text_head db "int13-08 cf=", 0
text_ax db " ax=", 0
text_cx db " cx=", 0
text_dx db " dx=", 0

times 440 - ($ - $$) db 0
