; CALL16, a 16-bit module for the Win16 host test: far-calls a PASCAL
; function with a block of argument bytes, as a 16-bit host would, and
; records what came back and how the function left the machine.
;
;   WORD PASCAL CALL16(FARPROC fn, const void FAR* args, WORD bytes,
;                      WORD isDouble, struct Result FAR* out)
;   struct Result { DWORD dxax; double st0; WORD flags; }
;
; args holds the bytes of the callee's stack, the last argument first. With
; isDouble, ST(0) is stored and popped. flags (also returned in AX):
;   1  the function removed exactly its argument bytes
;   2  the x87 stack is as deep as before the call
;   4  ESI, EDI and DS are as they were

%include "ne.inc"

BITS 16

section .text progbits alloc exec align=16

CALL16:
  push bp
  mov bp, sp
  push esi
  push edi
  push ds
  push es
  fnstsw ax
  push ax           ; [bp-14]: the x87 status before the call
  mov cx, [bp + 12] ; bytes
  sub sp, cx
  mov di, sp
  push ss
  pop es
  lds si, [bp + 14] ; args
  cld
  rep movsb
  mov esi, 0x12345A5A
  mov edi, 0x8765A5A5
  xor ax, ax
  mov ds, ax        ; null: the callee must load its own data segment
  call far [bp + 18]
  xor cx, cx
  lea bx, [bp - 14] ; where SP was before the arguments
  cmp sp, bx
  jne .stack_checked
  or cx, 1
.stack_checked:
  mov sp, bx
  cmp esi, 0x12345A5A
  jne .registers_checked
  cmp edi, 0x8765A5A5
  jne .registers_checked
  mov bx, ds
  test bx, bx
  jne .registers_checked
  or cx, 4
.registers_checked:
  les di, [bp + 6]  ; out
  mov [es:di], ax
  mov [es:di + 2], dx
  cmp word [bp + 10], 0
  je .no_double
  fstp qword [es:di + 4]
.no_double:
  fnstsw ax
  pop bx
  and ax, 0x3800    ; TOP
  and bx, 0x3800
  cmp ax, bx
  jne .fpu_checked
  or cx, 2
.fpu_checked:
  mov [es:di + 12], cx
  mov ax, cx
  pop es
  pop ds
  pop edi
  pop esi
  pop bp
  retf 16

EXPORT 1, CALL16, 0, 'CALL16'

section .note.GNU-stack noalloc noexec nowrite progbits
