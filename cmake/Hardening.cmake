# The hardening a distribution expects of the programs it ships, applied to every
# target of ours through quillfen_options:
#   - position-independent executables, so that address layout randomisation covers
#     the program's own code too;
#   - a stack protector on every function that keeps an array or takes an address
#     of a local;
#   - full RELRO with immediate binding: the relocation tables, the GOT included, are
#     made read-only before main() runs;
#   - _FORTIFY_SOURCE=2, the checked forms of memcpy, read and the like, in optimised
#     builds only: glibc warns and does nothing at -O0, and the sanitizers check the
#     same calls better on their own.
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

target_compile_options(quillfen_options INTERFACE -fstack-protector-strong)
target_link_options(quillfen_options INTERFACE -Wl,-z,relro,-z,now)
if(NOT QUILLFEN_SANITIZE AND NOT QUILLFEN_FUZZ)
  # -U first: a compiler that defines its own level would otherwise warn about the
  # redefinition.
  target_compile_options(quillfen_options INTERFACE
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
