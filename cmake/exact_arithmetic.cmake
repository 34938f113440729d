# Compiler settings for exact IEEE arithmetic, applied to everything we build: one
# operation at a time in the written order, no fused multiply-add, no fast-math, and on
# 32-bit x86 SSE2 in place of the x87 unit (whose 80-bit registers would round twice).
add_compile_options(-ffp-contract=off -fno-fast-math "$<$<COMPILE_LANGUAGE:C>:-fexcess-precision=standard>"
                    -Wall -Wextra)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_options(-msse2 -mfpmath=sse)
endif()
