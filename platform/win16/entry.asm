; The library's side of the 16-bit Windows calling convention: the entry
; point, the 18 exports and the calls into Windows, around C code built with
; -m16 (32-bit C in a 16-bit segment, which assumes SS = DS = ES, a zero high
; word of ESP and 32-bit near calls).
;
; An export is a PASCAL far call on the caller's stack: the arguments lie
; above the return address, the last one nearest, and the export removes
; them. Each one switches to the library's data segment and to a stack inside
; it, passes the arguments to the C function, turns near pointers into far
; ones (DX:AX), leaves doubles in ST(0), and puts back the caller's DS, ES,
; FS, GS, SS and ESP (SI, DI and BP stay as the C code keeps them).

%include "ne.inc"

BITS 16

STACK_SIZE equ 8192
; Room below a call into Windows that is still running, for a call that
; comes in meanwhile (Windows builds its own frames on this stack first).
CALLOUT_ROOM equ 512

extern DLLFUNCTIONDIRECTORY, EA, NEA, EAD, NEAD, SA, NSA, SAD, NSAD, EB, NEB, SB, NSB
extern DETAIL, TITRE, PEAD, PSAD, WEP
extern Win16Initialise
extern __init_array_start, __init_array_end
global Win16CallImport, Win16DosTime, Win16InByte, Win16OutByte
global Win16DataSelector

; The instance header that Windows expects at the start of a data segment
; (pStackTop, pStackMin and pStackBot at 0Ah, 0Ch and 0Eh describe the stack
; that the library runs on), then that stack.
section .win16.header progbits alloc write align=16
  dw 0, 0, 0, 0, 0
  dw stack_low, stack_low, stack_top

section .win16.stack nobits alloc write align=16
stack_low: resb STACK_SIZE
stack_top:

section .bss
depth: resw 1          ; exports running; more than one only for a call made meanwhile
callout_esp: resd 1    ; ESP inside the latest call into Windows
psad_value: resq 1     ; the double that PSAD's far pointer points to, copied here
Win16DataSelector: resw 1

[section .ne_modules]
  db 'USER', 0
__SECT__

%define USER 1

section .text.win16.entry progbits alloc exec align=16

; On entry BP frames the caller's stack: [fs:bp+6] is the last argument.
%macro ENTER 0
  push bp
  mov bp, sp
  push ds
  push es
  push fs
  push gs
  mov cx, ss
  mov ebx, esp
  MOV_DATA_SELECTOR ax
  mov ds, ax
  mov es, ax
  mov fs, cx
  mov edx, stack_top
  cmp word [depth], 0
  je %%switch
  mov edx, [callout_esp]
%%switch:
  mov ss, ax
  mov esp, edx
  inc word [depth]
  push ecx
  push ebx
  push esi
  push edi
  cld
%endmacro

; Back to the caller, removing its argument bytes.
%macro LEAVE 1
  dec word [depth]
  pop edi
  pop esi
  pop ebx
  pop ecx
  mov ss, cx
  mov esp, ebx
  pop gs
  pop fs
  pop es
  pop ds
  pop bp
  retf %1
%endmacro

; A near pointer in EAX as the far pointer DX:AX; null stays 0:0.
%macro FAR_RESULT 0
  xor dx, dx
  test eax, eax
  jz %%null
  mov dx, ds
%%null:
%endmacro

; A 32-bit integer in EAX as DX:AX, high half in DX, where a far PASCAL
; function returns it. A 16-bit result stays in AX; DX then holds its sign.
%macro LONG_RESULT 0
  mov edx, eax
  shr edx, 16
%endmacro

; The int argument at [fs:bp+%1], sign-extended, for the C call.
%macro PUSH_INT 1
  movsx eax, word [fs:bp + %1]
  push eax
%endmacro

; Exports with one int argument: label, C function, result kind.
%macro ONE_INT 3
%1:
  ENTER
  PUSH_INT 6
  call dword %2
  add esp, 4
%ifidn %3, pointer
  FAR_RESULT
%endif
%ifidn %3, long
  LONG_RESULT
%endif
  LEAVE 2
%endmacro

; The entry point: once per load, with DS the data segment. Runs the C
; constructors, if any, and the library's initialisation; always succeeds.
LibEntry:
  ENTER
  mov [Win16DataSelector], ds
  mov esi, __init_array_start
.constructors:
  cmp esi, __init_array_end
  jae .initialise
  call dword [esi]
  add esi, 4
  jmp .constructors
.initialise:
  call dword Win16Initialise
  mov ax, 1
  LEAVE 0

; DLLFUNCTIONDIRECTORY(int): the C code fills the table with near pointers;
; the host gets far ones: the signature texts in this data segment, the
; functions at their exports in this code segment.
Directory16:
  ENTER
  PUSH_INT 6
  call dword DLLFUNCTIONDIRECTORY
  add esp, 4
  mov edi, eax
  xor ecx, ecx
.entry:
  mov [edi + ecx * 8 + 2], ds
  mov bx, [cs:directory_functions + ecx * 2]
  mov [edi + ecx * 8 + 4], bx
  mov [edi + ecx * 8 + 6], cs
  inc ecx
  cmp ecx, 14
  jb .entry
  FAR_RESULT
  LEAVE 2

directory_functions:
  dw EA16, NEA16, EAD16, NEAD16, SA16, NSA16, SAD16, NSAD16, EB16, NEB16, SB16, NSB16
  dw DETAIL16, TITRE16

; The TES2730's EA is 32 bits wide; the others' are 16 bits sign-extended.
ONE_INT EA16, EA, long
ONE_INT NEA16, NEA, pointer
ONE_INT EAD16, EAD, double
ONE_INT NEAD16, NEAD, pointer
ONE_INT NSA16, NSA, pointer
ONE_INT NSAD16, NSAD, pointer
ONE_INT EB16, EB, int
ONE_INT NEB16, NEB, pointer
ONE_INT NSB16, NSB, pointer
ONE_INT PEAD16, PEAD, pointer
ONE_INT WEP16, WEP, int

; SA(int channel, int value) and SB alike: value at +6, channel at +8.
%macro TWO_INTS 2
%1:
  ENTER
  PUSH_INT 6
  PUSH_INT 8
  call dword %2
  add esp, 8
  LEAVE 4
%endmacro
TWO_INTS SA16, SA
TWO_INTS SB16, SB

; SAD(int channel, double value): value at +6, channel at +14.
SAD16:
  ENTER
  push dword [fs:bp + 10]
  push dword [fs:bp + 6]
  PUSH_INT 14
  call dword SAD
  add esp, 12
  LEAVE 10

DETAIL16:
  ENTER
  call dword DETAIL
  FAR_RESULT
  LEAVE 0

TITRE16:
  ENTER
  call dword TITRE
  FAR_RESULT
  LEAVE 0

; PSAD(int channel, double far *value): the pointer at +6, channel at +10.
; The double is copied in, so the C code reads it as a near one; a null
; selector gives the C code a null pointer.
PSAD16:
  ENTER
  xor edx, edx
  mov ax, [fs:bp + 8]
  test ax, ax
  jz .call
  mov gs, ax
  movzx ebx, word [fs:bp + 6]
  mov eax, [gs:ebx]
  mov [psad_value], eax
  mov eax, [gs:ebx + 4]
  mov [psad_value + 4], eax
  mov edx, psad_value
.call:
  push edx
  PUSH_INT 10
  call dword PSAD
  add esp, 8
  FAR_RESULT
  LEAVE 6

; uint32_t Win16CallImport(const void* import, const uint16_t* words, uint32_t count)
; A PASCAL far call through one of the far pointers below, with the argument
; words pushed first to last; returns DX:AX. ES is this data segment again
; afterwards.
Win16CallImport:
  push ebp
  mov ebp, esp
  push esi
  push edi
  push ebx
  mov edi, [ebp + 8]
  mov esi, [ebp + 12]
  mov ecx, [ebp + 16]
.argument:
  jecxz .call
  push word [esi]
  add esi, 2
  dec ecx
  jmp .argument
.call:
  lea edx, [esp - CALLOUT_ROOM]
  mov [callout_esp], edx
  call far [cs:di]
  push ds
  pop es
  shl edx, 16
  movzx eax, ax
  or eax, edx
  lea esp, [ebp - 12]
  pop ebx
  pop edi
  pop esi
  pop ebp
  o32 ret

; The USER functions that the library calls, by ordinal: one far pointer
; each, Win16UserNNN, in a section of its own with its relocation record in
; another that only the pointer refers to. A library that never calls a
; function loses both at the link and does not import it.
%macro IMPORT 1
global Win16User%1
section .text.win16.import.%1 progbits alloc exec
Win16User%1:
  dw 0xFFFF, 0
  dw fixup_%1 ; keeps the record while the pointer is kept
section .ne_fixups.%1 progbits
fixup_%1:
  dw SEGMENT_CODE, Win16User%1
  db ADDRESS_FAR_POINTER, TARGET_IMPORT_ORDINAL
  dw USER, %1
section .text.win16.entry
%endmacro
IMPORT 15  ; GetCurrentTime
IMPORT 200 ; OpenComm
IMPORT 201 ; SetCommState
IMPORT 203 ; GetCommError
IMPORT 204 ; ReadComm
IMPORT 205 ; WriteComm
IMPORT 206 ; TransmitCommChar
IMPORT 207 ; CloseComm
IMPORT 213 ; BuildCommDCB

; void Win16DosTime(uint8_t* out): interrupt 21h function 2Ch, as hour,
; minute, second, hundredths.
Win16DosTime:
  push ebp
  mov ebp, esp
  push ebx
  mov ah, 0x2C
  int 0x21
  push ds
  pop es
  mov ebx, [ebp + 8]
  mov [ebx], ch
  mov [ebx + 1], cl
  mov [ebx + 2], dh
  mov [ebx + 3], dl
  pop ebx
  pop ebp
  o32 ret

; uint8_t Win16InByte(uint32_t port)
Win16InByte:
  mov edx, [esp + 4]
  xor eax, eax
  in al, dx
  o32 ret

; void Win16OutByte(uint32_t port, uint32_t value)
Win16OutByte:
  mov edx, [esp + 4]
  mov eax, [esp + 8]
  out dx, al
  o32 ret

EXPORT 0, LibEntry, 0, ''
EXPORT 1, Directory16, 0, 'DLLFUNCTIONDIRECTORY'
EXPORT 2, EA16, 0, 'EA'
EXPORT 3, NEA16, 0, 'NEA'
EXPORT 4, EAD16, 0, 'EAD'
EXPORT 5, NEAD16, 0, 'NEAD'
EXPORT 6, SA16, 0, 'SA'
EXPORT 7, NSA16, 0, 'NSA'
EXPORT 8, SAD16, 0, 'SAD'
EXPORT 9, NSAD16, 0, 'NSAD'
EXPORT 10, EB16, 0, 'EB'
EXPORT 11, NEB16, 0, 'NEB'
EXPORT 12, SB16, 0, 'SB'
EXPORT 13, NSB16, 0, 'NSB'
EXPORT 14, DETAIL16, 0, 'DETAIL'
EXPORT 15, TITRE16, 0, 'TITRE'
EXPORT 16, PEAD16, 0, 'PEAD'
EXPORT 17, PSAD16, 0, 'PSAD'
EXPORT 18, WEP16, 1, 'WEP'
section .note.GNU-stack noalloc noexec nowrite progbits
