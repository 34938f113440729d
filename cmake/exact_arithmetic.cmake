# wahkern_build_settings: what every target this project builds compiles with, linked
# privately so that nothing of it reaches users of the installed package. Exact IEEE
# arithmetic: one operation at a time in the written order, no fused multiply-add, no
# fast-math, and on 32-bit x86 SSE2 in place of the x87 unit (whose 80-bit registers
# would round twice). And the warnings.
add_library(wahkern_build_settings INTERFACE)
target_compile_options(wahkern_build_settings INTERFACE
    -ffp-contract=off -fno-fast-math -Wall -Wextra
    # GCC's C front end only: clang has no such switch (the fuzz preset's x86-64 SSE
    # arithmetic has no excess precision to remove).
    $<$<AND:$<COMPILE_LANGUAGE:C>,$<C_COMPILER_ID:GNU>>:-fexcess-precision=standard>)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # A target whose processor has SSE but not SSE2 sets WAHKERN_X87_DOUBLES: its doubles
  # then run on the x87 unit (the older release's ATHLON4).
  target_compile_options(wahkern_build_settings INTERFACE
      "$<IF:$<BOOL:$<TARGET_PROPERTY:WAHKERN_X87_DOUBLES>>,-msse;-mno-sse2;-mfpmath=387,-msse2;-mfpmath=sse>")
endif()
