# Debian's hardening for everything we build and ship (dpkg-buildflags with
# hardening=+all is the reference), set once here for every target: a
# messenger parses what strangers send.
#
# Immediate binding matters beyond the loader's tables: a lazily bound call
# runs the dynamic linker's resolver, which saves the vector registers on the
# caller's stack while they may still hold key bytes of the copy just made,
# and nothing overwrites that stack afterwards. Binding everything at load
# time keeps those copies from being made (velmo_key_residue_test checks it).
#
# Sanitizer and fuzz builds keep their own flags: their runtimes instrument
# the stack and the libc calls themselves.
set(VELMO_HARDENED OFF)
if(VELMO_SANITIZE STREQUAL "" AND NOT VELMO_FUZZ)
  set(VELMO_HARDENED ON)
endif()

# velmo_protect_every_frame(<target>...): a canary in every function, not
# only in those that keep a buffer or an address-taken local on the stack.
# For the stand-ins, whose one or two functions keep neither, so that every
# library we ship carries the stack protector.
function(velmo_protect_every_frame)
  if(VELMO_HARDENED)
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE -fstack-protector-all)
    endforeach()
  endif()
endfunction()

if(NOT VELMO_HARDENED)
  return()
endif()

add_compile_options(
  -fstack-protector-strong
  -fstack-clash-protection
  -fcf-protection
  # glibc's checked functions need the optimiser; a Debug build only warns.
  $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
add_link_options(LINKER:-z,relro,-z,now)
