# Compile flags of the freestanding library code: the frame, and the kernels of each processor
# variant. Shared by jobcore itself, its Mach-O cross-build and the frame's test probe.
set(JOBCORE_COMMON_FLAGS
  -O2 -fPIC -ffreestanding -nostdinc++ -fno-exceptions -fno-rtti -fno-stack-protector
  -fno-math-errno -ffp-contract=off -fvisibility=hidden -fvisibility-inlines-hidden
  -funwind-tables -fno-threadsafe-statics -fno-plt
  -Wall -Wextra -Wno-unused-parameter)
set(JOBCORE_BASELINE_FLAGS -march=x86-64 -mtune=generic)
set(JOBCORE_AVX2_FLAGS -march=x86-64 -mavx2 -mfma -mf16c -msse4.2 -mpopcnt -mtune=generic
  -DJC_VARIANT_AVX2)
set(JOBCORE_SSE2_FLAGS ${JOBCORE_BASELINE_FLAGS} -DJC_VARIANT_SSE2)
# Link flags of a freestanding shared library: no C or C++ runtime.
set(JOBCORE_LINK_FLAGS -nostdlib -fuse-ld=lld -Wl,-z,now)
