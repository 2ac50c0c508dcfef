# The 16-bit Windows build: gcc's -m16 code (32-bit C that runs in a 16-bit
# segment, on a 386 or later with an FPU), linked by ld into two segments
# and written as an NE module by the project's NE writer (built by the Linux
# build and named by METERLINK_NE_WRITER).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_NASM_COMPILER nasm)
set(CMAKE_ASM_NASM_OBJECT_FORMAT elf32)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(METERLINK_WIN16 ON CACHE BOOL "Build the 16-bit Windows libraries" FORCE)

# No position-independent code, no stack protector or unwind tables (none
# of their runtime is there), 4-byte stack alignment (the stack is small),
# and a bound on each function's stack so that the 8 KiB stack of the
# library is never outrun.
set(win16_flags "-m16 -march=i386 -fno-pic -fno-pie -fno-stack-protector \
-fno-asynchronous-unwind-tables -fno-unwind-tables -mpreferred-stack-boundary=2 \
-ffunction-sections -fdata-sections -Wstack-usage=512")
set(CMAKE_C_FLAGS_INIT "${win16_flags}")
set(CMAKE_CXX_FLAGS_INIT "${win16_flags} -fno-exceptions -fno-rtti -fno-threadsafe-statics")
